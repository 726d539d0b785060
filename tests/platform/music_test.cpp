// The music layer against SDL's disk driver (the "speakers" are a file) and without a device.
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/music.h"
#include "platform/time.h"
#include "support/environment.h"

namespace zora6 {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

fs::path scratchDir() {
    fs::path dir = fs::temp_directory_path() /
                   ("zora6-music-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void writePages(std::FILE* out, ogg_stream_state& stream, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
        std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), out);
        std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), out);
    }
}

// Encodes `frames` frames of two detuned sines (a different one per channel) as Ogg Vorbis.
void writeTestOgg(const fs::path& path, int frames, int channels, int rate) {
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
    ogg_stream_init(&stream, 6);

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
                    buffer[c][i] = 0.4f * std::sin(static_cast<float>(done + i) *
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
                writePages(out, stream, false);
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
Bytes decodeOgg(const fs::path& path) {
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

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool isSilent(const Bytes& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool matchesAt(const Bytes& device, std::size_t at, const Bytes& pcm, std::size_t length) {
    return at + length <= device.size() &&
           std::equal(pcm.begin(), pcm.begin() + static_cast<long>(length),
                      device.begin() + static_cast<long>(at));
}

bool anyNoteContains(const std::string& text) {
    for (const std::string& note : soundNotes())
        if (note.find(text) != std::string::npos)
            return true;
    return false;
}

// Plays until the stream's position reaches ms, checking that it never goes back.
void playUntil(MusicStream& stream, std::uint32_t ms) {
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

class DiskDevice : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratchDir();
        deviceFile = dir / "device.raw";
        track = dir / "track.ogg";
        test::setEnvironment("SDL_AUDIODRIVER", "disk");
        test::setEnvironment("SDL_DISKAUDIOFILE", deviceFile.string());
#ifndef _WIN32
        // Unpaced. (On Windows SDL 2.26 hands out every getenv() in one shared buffer, so the
        // driver would read this into its file name; there it writes at its own pace.)
        test::setEnvironment("SDL_DISKAUDIODELAY", "0");
#endif
    }
    void TearDown() override {
        closeSound();
        test::clearEnvironment("SDL_AUDIODRIVER");
        test::clearEnvironment("SDL_DISKAUDIOFILE");
        test::clearEnvironment("SDL_DISKAUDIODELAY");
        fs::remove_all(dir);
    }
    fs::path dir, deviceFile, track;
};

constexpr std::size_t kDeviceBufferBytes = kDeviceBufferFrames * 4;

// The disk driver writes silence in whole device buffers until the stream plays; where the
// track starts in the device's bytes is the first buffer boundary at which it matches.
std::size_t findTrackStart(const Bytes& device, const Bytes& pcm, std::size_t probe) {
    for (std::size_t at = 0; at + probe <= device.size(); at += kDeviceBufferBytes)
        if (isSilent(device, 0, at) && matchesAt(device, at, pcm, probe))
            return at;
    return std::string::npos;
}

TEST_F(DiskDevice, DeviceGetsTheDecodedTrackThenSilenceAndThePositionRunsOn) {
    constexpr int kFrames = 22050; // half a second
    writeTestOgg(track, kFrames, 2, kMixRate);
    const Bytes pcm = decodeOgg(track);
    ASSERT_EQ(pcm.size(), static_cast<std::size_t>(kFrames) * 4);

    ASSERT_TRUE(initSound());
    auto stream = openMusic(track.string());
    stream->play();
    playUntil(*stream, 900); // well past the end of the track
    closeSound();
    stream.reset();

    const Bytes device = readAll(deviceFile);
    const std::size_t start = findTrackStart(device, pcm, pcm.size());
    ASSERT_NE(start, std::string::npos) << "the device never received the decoded track";
    const std::size_t end = start + pcm.size();
    EXPECT_GE(device.size(), end + kDeviceBufferBytes);
    EXPECT_TRUE(isSilent(device, end, device.size()));
    EXPECT_TRUE(anyNoteContains("track.ogg: the track ends before the show does"));
}

// A 16-bit sample of the interleaved bytes.
int sampleAt(const Bytes& bytes, std::size_t frame, int channel) {
    const std::size_t i = frame * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
}

// Whether `frames` frames of the device from frame `at` are the track's frames from `from`,
// each scaled by the ramp's factor num(k) / den (rounded toward zero), k counting from 0.
template <typename Ramp>
bool rampedAt(const Bytes& device, std::size_t at, const Bytes& pcm, std::size_t from, int frames, Ramp num,
              int den) {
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

TEST_F(DiskDevice, RewindFadesTheOldPositionOutAndTheStartInWithoutAJump) {
    // The disk driver at delay 0 is not paced by a clock, so a busy machine can let it run far
    // past the 300 ms asked for before the rewind: the track is long enough that it cannot run
    // out, and what follows the rewind is checked for half a second.
    constexpr int kFrames = 10 * 44100;
    constexpr std::size_t kCheckedAfterRewind = 44100 / 2 * 4;
    constexpr int kFade = 44100 * 5 / 1000; // 5 ms at the mix rate
    writeTestOgg(track, kFrames, 2, kMixRate);
    const Bytes pcm = decodeOgg(track);
    ASSERT_EQ(pcm.size(), static_cast<std::size_t>(kFrames) * 4);

    ASSERT_TRUE(initSound());
    auto stream = openMusic(track.string());
    stream->play();
    playUntil(*stream, 300);
    stream->rewind();
    EXPECT_LT(stream->positionMs(), 40u);
    // Past the half second checked below, by more than a buffer: the last buffer handed to the
    // disk driver may not reach its file before the device closes.
    playUntil(*stream, 700);
    closeSound();
    stream.reset();

    const Bytes device = readAll(deviceFile);
    const std::size_t start = findTrackStart(device, pcm, kDeviceBufferBytes);
    ASSERT_NE(start, std::string::npos);
    // The first play runs up to a buffer boundary; the next 5 ms of the track follow, falling
    // to silence; then the track from its first sample, rising from silence over 5 ms, and on
    // unchanged.
    bool restarted = false;
    std::size_t rewoundAt = 0;
    for (std::size_t played = kDeviceBufferBytes; played < pcm.size() && !restarted;
         played += kDeviceBufferBytes) {
        if (!matchesAt(device, start, pcm, played))
            continue;
        const std::size_t at = (start + played) / 4;
        restarted = rampedAt(device, at, pcm, played / 4, kFade, [](int k) { return kFade - k; }, kFade) &&
                    rampedAt(device, at + kFade, pcm, 0, kFade, [](int k) { return k; }, kFade) &&
                    std::equal(pcm.begin() + kFade * 4, pcm.begin() + kFade * 4 + kCheckedAfterRewind,
                               device.begin() + static_cast<long>((at + 2 * kFade) * 4));
        rewoundAt = at;
    }
    ASSERT_TRUE(restarted) << "no faded restart of the track from its first sample after the seek to 0";
    // No step between neighbouring samples around the rewind is larger than the tone's own
    // (0.4 of full scale at 0.048 rad per sample: 630) and the ramp's: a seek that jumped
    // from the old position to the start would step by up to 26000.
    int largest = 0;
    for (std::size_t f = rewoundAt - 100; f < rewoundAt + 3 * kFade; ++f)
        for (int c = 0; c < 2; ++c)
            largest = std::max(largest, std::abs(sampleAt(device, f + 1, c) - sampleAt(device, f, c)));
    EXPECT_LE(largest, 800);
}

TEST_F(DiskDevice, OpeningTheDevicePrintsNothingIntoTheTerminal) {
    // The disk driver announces itself on stderr as it opens; so do real drivers' libraries
    // when they find no card. None of it may reach the screen the show is drawn on.
    const fs::path errors = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* capture = std::fopen(errors.string().c_str(), "wb");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), STDERR_FILENO);
    const bool opened = initSound();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(capture);
    EXPECT_TRUE(opened);
    const Bytes printed = readAll(errors);
    EXPECT_TRUE(printed.empty()) << std::string(printed.begin(), printed.end());
}

TEST(MusicFallback, WithoutADeviceTheClockStreamRunsAndSaysSo) {
    test::setEnvironment("SDL_AUDIODRIVER", "no-such-driver");
    EXPECT_FALSE(initSound());
    test::clearEnvironment("SDL_AUDIODRIVER");
    auto stream = openMusic("/nonexistent/zora6.ogg");
    EXPECT_EQ(stream->positionMs(), 0u) << "the position must wait for play()";
    stream->play();
    sleepMillis(60);
    const std::uint32_t first = stream->positionMs();
    EXPECT_GE(first, 50u);
    EXPECT_LT(first, 5000u);
    stream->rewind();
    EXPECT_LT(stream->positionMs(), first);
    sleepMillis(45);
    EXPECT_GE(stream->positionMs(), 40u) << "the clock must keep running after a rewind";
    closeSound();
    EXPECT_TRUE(anyNoteContains("zora6: no audio device: "));
    EXPECT_TRUE(anyNoteContains("zora6: zora6.ogg: No such file or directory: playing silent"));
}

TEST(MusicFallback, FilesThatAreNotPlayableGiveAClockStreamAndANote) {
    const fs::path dir = scratchDir();
    struct Case {
        const char* name;
        std::string contents;
        const char* note;
    };
    const Case cases[] = {
        {"empty.ogg", "", "empty.ogg: "},
        {"text.ogg", "this is no Ogg stream at all, just text", "text.ogg: "},
        {"pagebad.ogg", std::string("OggS\0\x02", 6) + std::string(60, '\x55'), "pagebad.ogg: "},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        std::ofstream(path, std::ios::binary) << c.contents;
        auto stream = openMusic(path.string());
        ASSERT_NE(stream, nullptr);
        stream->play();
        EXPECT_TRUE(anyNoteContains(c.note)) << c.name;
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace zora6
