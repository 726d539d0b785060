/*
 * Drives libvorbis and libogg through one encoding pass from float frames to pages in a byte
 * vector, and reads such bytes back to find their peak. Encoding goes in a strict order: settings,
 * analysis state, three header packets, blocks of audio, then an end mark. After each block
 * drainBlocks moves whatever is finished from analysis to packets to pages, and appendPage copies
 * the pages out. Decoding runs libvorbisfile over a MemoryReader, whose position the read, seek
 * and tell callbacks share.
 */
#include "ogg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

namespace zora6 {

namespace {

constexpr long kBlockFrames = 1024; // frames handed to the encoder per call

// Owns the library state for one encode, so an early return still releases it. The constructor
// sets up only info and comment; dspReady tells the destructor whether the other three were
// initialised too, since clearing them before that would work on garbage.
struct Encoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool dspReady = false;
    Encoder() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~Encoder() {
        if (dspReady) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

void appendPage(const ogg_page& page, std::vector<unsigned char>& out) {
    // The page points into memory that libogg reuses on later calls, so header and body are copied
    // at once.
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Runs the analysis on whatever the encoder has been given and writes the finished pages.
void drainBlocks(Encoder& e, std::vector<unsigned char>& out) {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
        // With no packet passed here, the result goes through the bitrate engine: addblock hands
        // the block in and flushpacket takes packets out.
        vorbis_analysis(&e.block, nullptr);
        vorbis_bitrate_addblock(&e.block);
        while (vorbis_bitrate_flushpacket(&e.dsp, &packet)) {
            ogg_stream_packetin(&e.stream, &packet);
            while (ogg_stream_pageout(&e.stream, &page))
                appendPage(page, out);
        }
    }
}

// Reading position in a byte buffer, for libvorbisfile's callbacks.
struct MemoryReader {
    const std::vector<unsigned char>* bytes;
    std::size_t at;
};

std::size_t readMemory(void* to, std::size_t size, std::size_t count, void* source) {
    auto* reader = static_cast<MemoryReader*>(source);
    const std::size_t left = reader->bytes->size() - reader->at;
    // Only whole items are copied, as fread does, and a size of 0 must not reach the division.
    // With 10 bytes left, size 4 and count 5, n is 2 and 8 bytes are copied.
    const std::size_t n = size == 0 ? 0 : std::min(count, left / size);
    std::memcpy(to, reader->bytes->data() + reader->at, n * size);
    reader->at += n * size;
    return n;
}

int seekMemory(void* source, ogg_int64_t offset, int whence) {
    auto* reader = static_cast<MemoryReader*>(source);
    const auto size = static_cast<ogg_int64_t>(reader->bytes->size());
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(reader->at);
    else if (whence == SEEK_END)
        base = size;
    const ogg_int64_t to = base + offset;
    // A target equal to size is allowed, because seeking to the end and asking for the position is
    // how the length is found. A refused seek leaves the position unchanged.
    if (to < 0 || to > size)
        return -1;
    reader->at = static_cast<std::size_t>(to);
    return 0;
}

long tellMemory(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->at); }

} // namespace

bool decodedPeak(const std::vector<unsigned char>& ogg, double& peak) {
    MemoryReader reader{&ogg, 0};
    // The null entry is the close callback: the bytes belong to the caller, so ov_clear has
    // nothing to close.
    const ov_callbacks callbacks{readMemory, seekMemory, nullptr, tellMemory};
    OggVorbis_File file;
    if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0)
        return false;
    peak = 0.0;
    int link = 0;
    float** pcm = nullptr;
    long frames = 0;
    while ((frames = ov_read_float(&file, &pcm, 4096, &link)) > 0) {
        // A chained stream may change its channel count from link to link, so it is looked up for
        // each chunk.
        const int channels = ov_info(&file, link)->channels;
        for (int c = 0; c < channels; ++c)
            for (long i = 0; i < frames; ++i)
                peak = std::max(peak, static_cast<double>(std::fabs(pcm[c][i])));
    }
    ov_clear(&file);
    // ov_read_float gives 0 at the end and a negative value on an error. In the second case peak
    // holds only the maximum up to there.
    return frames == 0;
}

bool encodeOggVorbis(const std::vector<float>& stereo, int rate, float quality,
                     std::vector<unsigned char>& out) {
    Encoder e;
    if (vorbis_encode_init_vbr(&e.info, 2, rate, quality) != 0)
        return false;
    vorbis_comment_add_tag(&e.comment, "TITLE", "zora6");
    vorbis_analysis_init(&e.dsp, &e.info);
    vorbis_block_init(&e.dsp, &e.block);
    ogg_stream_init(&e.stream, kOggSerial);
    e.dspReady = true;

    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&e.stream, &header);
    ogg_stream_packetin(&e.stream, &commentPacket);
    ogg_stream_packetin(&e.stream, &codebooks);
    ogg_page page;
    // The headers end on a page of their own, so audio starts on a fresh page.
    while (ogg_stream_flush(&e.stream, &page))
        appendPage(page, out);

    const long frames = static_cast<long>(stereo.size() / 2);
    for (long at = 0; at < frames; at += kBlockFrames) {
        // The last call may be shorter: 2500 frames go in as 1024, 1024 and 452.
        const long n = std::min(kBlockFrames, frames - at);
        float** buffer = vorbis_analysis_buffer(&e.dsp, static_cast<int>(n));
        for (long i = 0; i < n; ++i) {
            buffer[0][i] = stereo[2 * (at + i)];
            buffer[1][i] = stereo[2 * (at + i) + 1];
        }
        vorbis_analysis_wrote(&e.dsp, static_cast<int>(n));
        drainBlocks(e, out);
    }
    vorbis_analysis_wrote(&e.dsp, 0); // end of stream
    drainBlocks(e, out);
    // pageout holds packets back until a page is worth sending, so flush forces out any remainder.
    while (ogg_stream_flush(&e.stream, &page))
        appendPage(page, out);
    return true;
}

} // namespace zora6
