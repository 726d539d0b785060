// The soundtrack as its Vorbis packets, each with the samples it gives when decoded, so that a
// video can carry the packets themselves and cut them at a tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zora6 {

struct VorbisPacket {
    std::string bytes;
    // The samples (per channel) a decoder gives for this packet: [start, end) on the track's
    // time line, sample 0 being the first sound. The first packet gives none (its window has
    // no left neighbour to overlap), so its start equals its end.
    std::int64_t start = 0, end = 0;
};

struct VorbisTrack {
    std::string headers[3]; // identification, comment, setup
    int channels = 0;
    int sampleRate = 0;
    long nominalBitrate = 0;
    std::vector<VorbisPacket> packets; // the audio packets in order, headers excluded
    std::int64_t samples = 0;          // the track's length: the last packet's end
};

// Reads the first logical Vorbis stream of the Ogg file at path. The packets' sample
// positions follow from their block sizes, placed on the time line by the granule positions:
// a first page ending earlier than its packets would trims the start, a last page ending
// earlier trims the end. False with why (one line) when the file cannot be read as Vorbis.
bool readVorbisTrack(const std::string& path, VorbisTrack& track, std::string& why);

// The headers in Xiph lacing (0x02, the first two lengths, the three headers), the form
// Matroska and FFmpeg keep a Vorbis stream's set-up in.
std::string xiphLacedHeaders(const VorbisTrack& track);

// The first packet to copy so that a copy from there gives the track's sound from sample
// `from` on: the packet before the first one whose output starts at or after `from` (a
// decoder drops the first packet's output, and needs it only for the overlap). The sound
// then starts at packets[result + 1].start, less than one packet after `from`. Returns
// packets.size() when no packet starts that late.
std::size_t firstPacketFrom(const VorbisTrack& track, std::int64_t from);

// Decodes packets [first, packets.size()) with libvorbis, calling sink(planes, count, start)
// with `count` samples per channel (planar floats) beginning at track sample `start`, until
// sink returns false or the packets run out. False with why when a packet does not decode.
using PcmSink = std::function<bool(const float* const* planes, int count, std::int64_t start)>;
bool decodeVorbis(const VorbisTrack& track, std::size_t first, const PcmSink& sink,
                  std::string& why);

} // namespace zora6
