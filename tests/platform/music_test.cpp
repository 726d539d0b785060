// The music layer against SDL's disk driver (the "speakers" are a file) and without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/music.h"
#include "platform/time.h"
#include "support/environment.h"
#include "support/music_fixture.h"

namespace zora6 {
namespace {

using namespace test;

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

TEST_F(DiskDevice, TheEndNoteSaysWhatTheListenerHeard) {
    // Heard, not decoded: an output may decode far ahead of the listener, and a track whose
    // end was decoded but not heard when the show starts again ended nothing. The disk driver
    // is paced here (its position would otherwise run with what it was handed).
#ifndef _WIN32
    test::clearEnvironment("SDL_DISKAUDIODELAY");
#endif
    struct Case {
        std::uint32_t beforeRewindMs, afterRewindMs;
        bool note;
    };
    for (const Case c : {Case{300, 100, false}, Case{800, 100, true}, Case{300, 800, true}}) {
        SCOPED_TRACE(testing::Message()
                     << c.beforeRewindMs << " ms, rewind, " << c.afterRewindMs << " ms");
        // Notes last for the program's life: each case's file has a name of its own.
        const std::string name = "heard-" + std::to_string(c.beforeRewindMs) + "-" +
                                 std::to_string(c.afterRewindMs) + ".ogg";
        writeTestOgg(dir / name, 22050, 2, kMixRate); // half a second
        ASSERT_TRUE(initSound());
        auto stream = openMusic((dir / name).string());
        stream->play();
        playUntil(*stream, c.beforeRewindMs);
        stream->rewind();
        playUntil(*stream, c.afterRewindMs);
        closeSound();
        stream.reset();
        EXPECT_EQ(anyNoteContains(name + ": the track ends before the show does"), c.note);
    }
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
        restarted =
            rampedAt(
                device, at, pcm, played / 4, kFade, [](int k) { return kFade - k; }, kFade) &&
            rampedAt(
                device, at + kFade, pcm, 0, kFade, [](int k) { return k; }, kFade) &&
            std::equal(pcm.begin() + kFade * 4, pcm.begin() + kFade * 4 + kCheckedAfterRewind,
                       device.begin() + static_cast<long>((at + 2 * kFade) * 4));
        rewoundAt = at;
    }
    ASSERT_TRUE(restarted)
        << "no faded restart of the track from its first sample after the seek to 0";
    // No step between neighbouring samples around the rewind is larger than the tone's own
    // (0.4 of full scale at 0.048 rad per sample: 630) and the ramp's: a seek that jumped
    // from the old position to the start would step by up to 26000.
    int largest = 0;
    for (std::size_t f = rewoundAt - 100; f < rewoundAt + 3 * kFade; ++f)
        for (int c = 0; c < 2; ++c)
            largest =
                std::max(largest, std::abs(sampleAt(device, f + 1, c) - sampleAt(device, f, c)));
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
