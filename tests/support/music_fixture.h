// Music fixtures for the sound tests: a small Ogg Vorbis file of detuned sines made here, the
// decoded bytes it should play as, and comparisons of recorded or written samples with them.
#pragma once

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/music.h"
#include "platform/time.h"

namespace zora6::test {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

inline fs::path scratchDir() {
    fs::path dir = fs::temp_directory_path() / ("zora6-music-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

inline void writePages(std::FILE* out, ogg_stream_state& stream, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
        std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), out);
        std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), out);
    }
}

// Encodes `frames` frames of two detuned sines (a different one per channel, of peak amplitude
// `peak`, full scale 1) as Ogg Vorbis, its one logical stream numbered serial (the links of a
// chained file differ in it).
inline void writeTestOgg(const fs::path& path, int frames, int channels, int rate, int serial = 6,
                         float peak = 0.4f) {
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    vorbis_info info;
    vorbis_info_init(&info);
    ASSERT_EQ(vorbis_encode_init_vbr(&info, channels, rate, 0.3f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    writePages(out, stream, true);

    constexpr int kChunk = 1024;
    int done = 0;
    bool ended = false;
    while (!ended) {
        const int count = std::min(kChunk, frames - done);
        if (count <= 0) {
            vorbis_analysis_wrote(&dsp, 0); // end of stream
            ended = true;
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    buffer[c][i] = peak * std::sin(static_cast<float>(done + i) *
                                                   (0.031f + 0.017f * static_cast<float>(c)));
            vorbis_analysis_wrote(&dsp, count);
            done += count;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                writePages(out, stream, true); // a page per packet: a cut loses little
            }
        }
    }
    writePages(out, stream, true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    std::fclose(out);
}

// The whole file as libvorbisfile decodes it: 16-bit little-endian signed interleaved.
inline Bytes decodeOgg(const fs::path& path) {
    OggVorbis_File file;
    Bytes pcm;
    if (ov_fopen(path.string().c_str(), &file) != 0)
        return pcm;
    char chunk[4096];
    int link = 0;
    long got;
    while ((got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &link)) > 0)
        pcm.insert(pcm.end(), chunk, chunk + got);
    ov_clear(&file);
    return pcm;
}

inline Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool isSilent(const Bytes& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

inline bool matchesAt(const Bytes& device, std::size_t at, const Bytes& pcm, std::size_t length) {
    return at + length <= device.size() &&
           std::equal(pcm.begin(), pcm.begin() + static_cast<long>(length),
                      device.begin() + static_cast<long>(at));
}

inline bool anyNoteContains(const std::string& text) {
    for (const std::string& note : soundNotes())
        if (note.find(text) != std::string::npos)
            return true;
    return false;
}

// Plays until the position of stream (a MusicStream, or a sound output) reaches ms, checking
// that it never goes back.
template <typename Playing>
void playUntil(Playing& stream, std::uint32_t ms) {
    std::uint32_t last = 0;
    const std::uint64_t giveUp = monotonicMicros() + 20000000u;
    while (last < ms && monotonicMicros() < giveUp) {
        const std::uint32_t now = stream.positionMs();
        ASSERT_GE(now, last);
        last = now;
        sleepMillis(1);
    }
    ASSERT_GE(last, ms);
}

// A 16-bit sample of the interleaved bytes.
inline int sampleAt(const Bytes& bytes, std::size_t frame, int channel) {
    const std::size_t i = frame * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
}

// Whether `frames` frames of the device from frame `at` are the track's frames from `from`,
// each scaled by the ramp's factor num(k) / den (rounded toward zero), k counting from 0.
template <typename Ramp>
bool rampedAt(const Bytes& device, std::size_t at, const Bytes& pcm, std::size_t from, int frames,
              Ramp num, int den) {
    if ((at + static_cast<std::size_t>(frames)) * 4 > device.size() ||
        (from + static_cast<std::size_t>(frames)) * 4 > pcm.size())
        return false;
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c)
            if (sampleAt(device, at + static_cast<std::size_t>(k), c) !=
                sampleAt(pcm, from + static_cast<std::size_t>(k), c) * num(k) / den)
                return false;
    return true;
}

} // namespace zora6::test
