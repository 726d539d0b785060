/*
 * Demuxes an Ogg file into its Vorbis packets, works out which samples each packet yields without
 * decoding any, and can later decode from a chosen packet. Reading gathers the packets, their
 * block sizes and the page granule positions, then places the packets on the time line in one pass
 * at the end. Finding a cut, lacing the headers and decoding need only the filled track, not the
 * file. Decoding relies on the computed spans to trim the output, so those spans and the packet
 * order must stay in step.
 */
#include "vorbis_track.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zora6 {
namespace {

// Appends to bytes, so the caller passes an empty string.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it has to be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        why = path + ": read error";
    return !failed;
}

// The packet borrows the string's memory, so bytes must outlive it. The const_cast is there
// because libogg's field is not const. Number 0 is marked as beginning of stream, which libvorbis
// demands of the identification header; granule position -1 means unknown.
ogg_packet asOggPacket(const std::string& bytes, long number) {
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = number == 0;
    packet.granulepos = -1;
    packet.packetno = number;
    return packet;
}

// libvorbis's header state, cleared on every path out.
struct VorbisSetup {
    vorbis_info info;
    vorbis_comment comment;
    VorbisSetup() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisSetup() {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    // A copy would share libvorbis's allocations and clear them twice.
    VorbisSetup(const VorbisSetup&) = delete;
    VorbisSetup& operator=(const VorbisSetup&) = delete;

    bool takeHeaders(const std::string (&headers)[3]) {
        for (long i = 0; i < 3; ++i) {
            ogg_packet packet = asOggPacket(headers[i], i);
            if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0)
                return false;
        }
        return true;
    }
};

// Writes a length as a run of 255s and a final byte below 255: 600 becomes 255, 255, 90, and 255
// becomes 255, 0. The final byte is needed even when it is 0, since it ends the number.
void appendLacing(std::string& out, std::size_t length) {
    out.append(length / 255, '\xff');
    out.push_back(static_cast<char>(length % 255));
}

// Places the packets on the time line. Each packet after the first gives a quarter of the
// previous block and a quarter of its own (the overlapping halves of the two windows).
// `granules` holds (packet index, granule position) for every page that ends a packet.
void placePackets(VorbisTrack& track, const std::vector<long>& blocks,
                  const std::vector<std::pair<std::size_t, std::int64_t>>& granules) {
    // Blocks of 256, 2048 and 2048 give ends 0, 576 and 1600: (256 + 2048) / 4 = 576, then 1024
    // more.
    std::vector<std::int64_t> ends(blocks.size(), 0);
    for (std::size_t n = 1; n < blocks.size(); ++n)
        ends[n] = ends[n - 1] + (blocks[n - 1] + blocks[n]) / 4;
    // A first page whose granule position is below its packets' output drops the difference
    // from the start; one above it is a stream cut from a longer one, played from its start.
    std::int64_t offset = 0;
    // If the first page's granule position is 1500 where the sum says 1600, the offset is -100 and
    // the earliest packets lie below sample 0.
    if (!granules.empty())
        offset = std::min<std::int64_t>(0, granules.front().second - ends[granules.front().first]);
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        track.packets[n].end = ends[n] + offset;
        track.packets[n].start = n == 0 ? track.packets[n].end : track.packets[n - 1].end;
    }
    // A last page ending before its packets' output cuts the last packet short.
    if (!granules.empty() && granules.back().first + 1 == track.packets.size()) {
        VorbisPacket& last = track.packets.back();
        // The clamp keeps the span from turning negative and ignores a granule position beyond
        // what the packet can give.
        last.end = std::clamp(granules.back().second, last.start, last.end);
    }
    track.samples = track.packets.empty() ? 0 : std::max<std::int64_t>(0, track.packets.back().end);
}

} // namespace

// Expects an empty track, since packets are appended and their indices taken from its size. On
// failure the track may be partly filled.
bool readVorbisTrack(const std::string& path, VorbisTrack& track, std::string& why) {
    std::string file;
    if (!readWholeFile(path, file, why))
        return false;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));

    ogg_stream_state stream{};
    bool haveStream = false, ended = false, ok = true;
    int headerCount = 0;
    VorbisSetup setup;
    std::vector<long> blocks;
    std::vector<std::pair<std::size_t, std::int64_t>> granules;
    ogg_page page;
    while (ok && !ended && ogg_sync_pageout(&sync, &page) == 1) {
        if (!haveStream) {
            if (!ogg_page_bos(&page))
                continue;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0)
            continue; // another logical stream's page
        // Set only after the page was accepted, so the end of another stream does not stop the
        // reading. The packets of this last page are still drained below.
        ended = ogg_page_eos(&page) != 0;
        ogg_packet packet;
        int got = 0;
        while (ok && (got = ogg_stream_packetout(&stream, &packet)) != 0) {
            if (got < 0) {
                why = path + ": damaged Ogg stream (a page is missing)";
                ok = false;
                break;
            }
            // Copied because packet.packet points into libogg's own buffer, which later calls
            // reuse.
            const std::string bytes(reinterpret_cast<const char*>(packet.packet),
                                    static_cast<std::size_t>(packet.bytes));
            if (headerCount < 3) {
                if (vorbis_synthesis_headerin(&setup.info, &setup.comment, &packet) != 0) {
                    why = path + ": not a Vorbis stream";
                    ok = false;
                    break;
                }
                track.headers[headerCount++] = bytes;
                continue;
            }
            // Reads the size from the packet's mode without decoding it; this needs the setup
            // header already in setup.info.
            const long block = vorbis_packet_blocksize(&setup.info, &packet);
            if (block <= 0) {
                why = path + ": damaged Vorbis packet " + std::to_string(track.packets.size());
                ok = false;
                break;
            }
            // Only the last packet completed on a page carries a granule position, the others have
            // -1. The index is taken before the push below, so it names this packet.
            if (packet.granulepos >= 0)
                granules.emplace_back(track.packets.size(), packet.granulepos);
            blocks.push_back(block);
            track.packets.push_back(VorbisPacket{bytes, 0, 0});
        }
    }
    if (haveStream)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    if (!ok)
        return false;
    if (headerCount < 3 || track.packets.empty()) {
        why = path + ": not a Vorbis stream";
        return false;
    }
    track.channels = setup.info.channels;
    track.sampleRate = static_cast<int>(setup.info.rate);
    track.nominalBitrate = setup.info.bitrate_nominal;
    placePackets(track, blocks, granules);
    return true;
}

// The third length is not written: a reader gets it as what remains after the first two headers.
std::string xiphLacedHeaders(const VorbisTrack& track) {
    std::string out(1, '\x02');
    appendLacing(out, track.headers[0].size());
    appendLacing(out, track.headers[1].size());
    for (const std::string& header : track.headers)
        out += header;
    return out;
}

// Starting at 1 keeps i - 1 valid. With packet starts 0, 0, 576 and 1600, from = 600 stops at
// packet 3 and returns 2, whose output is dropped, so the sound begins at 1600.
std::size_t firstPacketFrom(const VorbisTrack& track, std::int64_t from) {
    for (std::size_t i = 1; i < track.packets.size(); ++i)
        if (track.packets[i].start >= from)
            return i - 1;
    return track.packets.size();
}

bool decodeVorbis(const VorbisTrack& track, std::size_t first, const PcmSink& sink,
                  std::string& why) {
    VorbisSetup setup;
    if (!setup.takeHeaders(track.headers)) {
        why = "not a Vorbis stream";
        return false;
    }
    vorbis_dsp_state dsp;
    if (vorbis_synthesis_init(&dsp, &setup.info) != 0) {
        why = "the Vorbis decoder does not start";
        return false;
    }
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    bool ok = true, wanted = true;
    for (std::size_t n = first; ok && wanted && n < track.packets.size(); ++n) {
        const VorbisPacket& p = track.packets[n];
        // Audio packets are numbered after the three headers, hence n + 3.
        ogg_packet packet = asOggPacket(p.bytes, static_cast<long>(n + 3));
        if (vorbis_synthesis(&block, &packet) != 0 || vorbis_synthesis_blockin(&dsp, &block) != 0) {
            why = "damaged Vorbis packet " + std::to_string(n);
            ok = false;
            break;
        }
        float** pcm = nullptr;
        const int count = vorbis_synthesis_pcmout(&dsp, &pcm);
        // The first packet decoded gives nothing; every later one gives its own span.
        const int expected = static_cast<int>(p.end - p.start);
        // Taking the smaller count applies the cut of the last packet, which libvorbis cannot know
        // of as it gets no granule position. A sink returning false ends the loop but still counts
        // as success.
        if (count > 0 && n > first)
            wanted = sink(pcm, std::min(count, expected), p.start);
        // Consumes the samples so that the next packet's output starts afresh. The sink has to use
        // or copy the planes before it returns, as they belong to the decoder.
        vorbis_synthesis_read(&dsp, count);
    }
    // The block goes before the decoder state it was made from, and setup, whose info the decoder
    // uses, is cleared last by its destructor.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    return ok;
}

} // namespace zora6
