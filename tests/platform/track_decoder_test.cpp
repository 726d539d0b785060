// The decoder every sound output plays, without a device: what it gives frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sdl/track_decoder.h"
#include "support/music_fixture.h"

namespace zora6 {
namespace {

using namespace test;

// `frames` frames of the decoder as bytes, read in pieces of `piece` frames (outputs ask for
// any length).
Bytes readFrames(TrackDecoder& decoder, int frames, int piece = 1000) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (int done = 0; done < frames; done += piece)
        decoder.read(samples.data() + static_cast<std::size_t>(done) * 2,
                     std::min(piece, frames - done));
    Bytes bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(samples[i] & 0xff);
        bytes[2 * i + 1] = static_cast<unsigned char>((samples[i] >> 8) & 0xff);
    }
    return bytes;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratchDir() / "decoder";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Decoder, GivesTheTrackThenSilenceAndSaysWhenItEnded) {
    // At the track's own rate and layout the frames are libvorbisfile's, bit for bit; mono and
    // other rates come out as stereo at the output's rate, the two channels alike.
    struct Case {
        int channels, rate, outputRate, piece;
    };
    for (const Case c : {Case{2, 44100, 44100, 1000}, Case{2, 44100, 44100, 7},
                         Case{1, 22050, 44100, 1000}, Case{2, 48000, 44100, 333}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << " to "
                                        << c.outputRate << " in pieces of " << c.piece);
        const fs::path track = dir / "track.ogg";
        constexpr int kFrames = 11025;
        writeTestOgg(track, kFrames, c.channels, c.rate);
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(track.string(), c.outputRate, why)) << why;
        const int expectedFrames =
            static_cast<int>(static_cast<long long>(kFrames) * c.outputRate / c.rate);
        const Bytes played = readFrames(decoder, expectedFrames + 4000, c.piece);
        EXPECT_TRUE(decoder.endedOnce());
        // The converter may round the length by a frame or two; what follows is silence.
        std::size_t lastSound = played.size();
        while (lastSound > 0 && played[lastSound - 1] == 0)
            --lastSound;
        EXPECT_NEAR(static_cast<double>(lastSound) / 4, expectedFrames, 64);
        EXPECT_GT(lastSound, static_cast<std::size_t>(expectedFrames - 64) * 4);
        if (c.channels == 2 && c.rate == c.outputRate) {
            const Bytes pcm = decodeOgg(track);
            EXPECT_TRUE(matchesAt(played, 0, pcm, pcm.size()));
            EXPECT_TRUE(isSilent(played, pcm.size(), played.size()));
        }
        if (c.channels == 1) {
            for (std::size_t f = 0; f < played.size() / 4; ++f)
                ASSERT_EQ(sampleAt(played, f, 0), sampleAt(played, f, 1)) << "frame " << f;
        }
    }
}

TEST_F(Decoder, LoudTracksClipAsLibvorbisfileDoes) {
    // Sines beyond full scale decode to samples past -1..1: clipped to -32768 and 32767, and
    // every other sample rounded, bit for bit as ov_read gives them; in long pieces (eight
    // frames at a time) and in pieces of 7 frames (one at a time).
    const fs::path track = dir / "loud.ogg";
    writeTestOgg(track, 20000, 2, 44100, 6, 1.7f);
    const Bytes pcm = decodeOgg(track);
    std::size_t clipped = 0;
    // Counts the samples at either limit in the reference itself. Without enough of them the
    // comparison below would pass without ever testing the clipping.
    for (std::size_t f = 0; f < pcm.size() / 4; ++f)
        for (int c = 0; c < 2; ++c)
            clipped += sampleAt(pcm, f, c) == 32767 || sampleAt(pcm, f, c) == -32768;
    ASSERT_GT(clipped, 1000u) << "the fixture does not reach the clipping edges";
    for (const int piece : {4096, 7}) {
        SCOPED_TRACE(piece);
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(track.string(), 44100, why)) << why;
        // Exactly as many frames as the reference holds, so the sizes must agree and no trailing
        // silence gets into the comparison.
        const Bytes played = readFrames(decoder, static_cast<int>(pcm.size() / 4), piece);
        ASSERT_EQ(played.size(), pcm.size());
        // Steps by one 16-bit sample, so the reported number counts samples of both channels: even
        // ones are left, odd ones right.
        for (std::size_t i = 0; i < pcm.size(); i += 2)
            ASSERT_TRUE(played[i] == pcm[i] && played[i + 1] == pcm[i + 1]) << "sample " << i / 2;
    }
}

TEST_F(Decoder, NotEndedBeforeTheLastFrame) {
    const fs::path track = dir / "track.ogg";
    writeTestOgg(track, 44100, 2, 44100);
    TrackDecoder decoder;
    std::string why;
    ASSERT_TRUE(decoder.open(track.string(), 44100, why));
    // Leaves 4100 of the 44100 frames unread. The flag must stay down until those have been handed
    // out too.
    readFrames(decoder, 40000);
    EXPECT_FALSE(decoder.endedOnce());
}

TEST_F(Decoder, RewindFadesTheNextFramesOutThenTheStartIn) {
    const fs::path track = dir / "track.ogg";
    writeTestOgg(track, 44100, 2, 44100);
    const Bytes pcm = decodeOgg(track);
    constexpr int kFade = 44100 * 5 / 1000;
    // Before the rewind, after it, and at the end of the track (where there is nothing left
    // to fade out).
    for (const int before : {0, 12345, 44100}) {
        SCOPED_TRACE(before);
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(track.string(), 44100, why));
        const Bytes first = readFrames(decoder, before);
        ASSERT_TRUE(matchesAt(pcm, 0, first, first.size()));
        const int tail = decoder.rewind();
        const int expectedTail = before == 44100 ? 0 : kFade;
        ASSERT_EQ(tail, expectedTail);
        const Bytes after = readFrames(decoder, tail + 20000, 97);
        EXPECT_TRUE(rampedAt(
            after, 0, pcm, static_cast<std::size_t>(before), tail, [=](int k) { return tail - k; },
            std::max(tail, 1)));
        EXPECT_TRUE(rampedAt(
            after, static_cast<std::size_t>(tail), pcm, 0, kFade, [](int k) { return k; }, kFade));
        EXPECT_TRUE(std::equal(pcm.begin() + kFade * 4, pcm.begin() + 20000 * 4,
                               after.begin() + (tail + kFade) * 4));
    }
}

TEST_F(Decoder, RewindFromGivenFramesFadesThoseOut) {
    // An output that replaces its queue hands over the frames the listener hears next; at most
    // the fade's length of them is used, none leaves no fade-out at all.
    const fs::path track = dir / "track.ogg";
    writeTestOgg(track, 44100, 2, 44100);
    const Bytes pcm = decodeOgg(track);
    constexpr int kFade = 44100 * 5 / 1000;
    std::vector<std::int16_t> heard(static_cast<std::size_t>(kFade + 50) * 2);
    for (std::size_t i = 0; i < heard.size(); ++i)
        heard[i] = static_cast<std::int16_t>(12000 - static_cast<int>(i) * 7);
    Bytes heardBytes(heard.size() * 2);
    std::memcpy(heardBytes.data(), heard.data(), heardBytes.size());
    for (const int given : {kFade + 50, kFade, 100, 0}) {
        SCOPED_TRACE(given);
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(track.string(), 44100, why));
        readFrames(decoder, 9000);
        const int tail = decoder.rewind(given > 0 ? heard.data() : nullptr, given);
        ASSERT_EQ(tail, std::min(given, kFade));
        const Bytes after = readFrames(decoder, tail + 3000);
        EXPECT_TRUE(rampedAt(
            after, 0, heardBytes, 0, tail, [=](int k) { return tail - k; }, std::max(tail, 1)));
        EXPECT_TRUE(rampedAt(
            after, static_cast<std::size_t>(tail), pcm, 0, kFade, [](int k) { return k; }, kFade));
        EXPECT_TRUE(std::equal(pcm.begin() + kFade * 4, pcm.begin() + 3000 * 4,
                               after.begin() + (tail + kFade) * 4));
    }
}

TEST_F(Decoder, DamagedFilesPlayWhatTheyHoldThenSilence) {
    const fs::path whole = dir / "whole.ogg";
    writeTestOgg(whole, 60000, 2, 44100);
    const Bytes file = readAll(whole);
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<unsigned char>(i * 7919 >> 3);
    struct Case {
        const char* name;
        Bytes contents;
        bool resumes; // the track goes on after its damage
    };
    const Case cases[] = {
        {"cut in the middle",
         Bytes(file.begin(), file.begin() + static_cast<long>(file.size() * 2 / 3)), false},
        {"garbage after the end", concat(file, garbage), false},
        {"garbage in the middle",
         [&] {
             Bytes damaged = file;
             std::copy(garbage.begin(), garbage.begin() + 600,
                       damaged.begin() + static_cast<long>(file.size() / 2));
             return damaged;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "damaged.ogg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.contents.data()),
                   static_cast<std::streamsize>(c.contents.size()));
        // What libvorbisfile makes of the file up to its first damage plays first; a damaged
        // page is skipped, the rest of the track follows, then silence.
        const Bytes expected = decodeOgg(path);
        ASSERT_GT(expected.size(), 5000u * 4);
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(path.string(), 44100, why)) << why;
        const Bytes played = readFrames(decoder, 70000);
        EXPECT_TRUE(decoder.endedOnce());
        EXPECT_TRUE(matchesAt(played, 0, expected, expected.size()));
        EXPECT_EQ(isSilent(played, expected.size(), expected.size() + 4000 * 4), !c.resumes);
        EXPECT_TRUE(isSilent(played, 60500 * 4, played.size()));
    }
}

TEST_F(Decoder, ChainedFilesPlayTheirLinksWhileTheFormatHolds) {
    const fs::path a = dir / "a.ogg", b = dir / "b.ogg", mono = dir / "mono.ogg";
    writeTestOgg(a, 30000, 2, 44100, 1);
    writeTestOgg(b, 6000, 2, 44100, 2);
    writeTestOgg(mono, 6000, 1, 44100, 3);
    const Bytes aBytes = readAll(a), bBytes = readAll(b), monoBytes = readAll(mono);
    struct Case {
        const char* name;
        Bytes file;
        Bytes plays; // then silence
    };
    const Case cases[] = {
        {"two stereo links", concat(aBytes, bBytes), concat(decodeOgg(a), decodeOgg(b))},
        {"stereo then mono", concat(aBytes, monoBytes), decodeOgg(a)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "chained.ogg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()),
                   static_cast<std::streamsize>(c.file.size()));
        TrackDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(path.string(), 44100, why)) << why;
        const Bytes played = readFrames(decoder, static_cast<int>(c.plays.size() / 4) + 3000);
        EXPECT_TRUE(matchesAt(played, 0, c.plays, c.plays.size()));
        EXPECT_TRUE(isSilent(played, c.plays.size(), played.size()));
        EXPECT_TRUE(decoder.endedOnce());
    }
}

TEST_F(Decoder, JunkAfterTheEndCostsNoScanOfIt) {
    // The show's own track with 4 GB of zeros after it (a sparse file) opens as the track
    // alone does and plays the same; the zeros read as its end. A scan for the file's last page
    // would read them all (many minutes), and a rewind would seek through them again.
    const fs::path real = fs::path(ZORA6_BINARY_DIR) / "zora6.ogg";
    if (!fs::exists(real))
        GTEST_SKIP() << "no zora6.ogg in the build tree";
    const fs::path padded = dir / "padded.ogg";
    fs::copy_file(real, padded);
    fs::resize_file(padded, fs::file_size(real) + (std::uintmax_t{4} << 30));
    constexpr int kFrames = 44100;
    TrackDecoder alone, withJunk;
    std::string why;
    ASSERT_TRUE(alone.open(real.string(), 44100, why)) << why;
    ASSERT_TRUE(withJunk.open(padded.string(), 44100, why)) << why;
    const Bytes expected = readFrames(alone, kFrames);
    EXPECT_EQ(readFrames(withJunk, kFrames), expected);
    withJunk.rewind(nullptr, 0);
    const Bytes again = readFrames(withJunk, kFrames);
    constexpr std::size_t kFadeBytes = 44100 * 5 / 1000 * 4; // the start rises over 5 ms
    EXPECT_TRUE(std::equal(again.begin() + kFadeBytes, again.end(), expected.begin() + kFadeBytes));
}

TEST_F(Decoder, JunkAfterTheEndEndsTheTrack) {
    // Zeros and noise beyond what one call may read: the track, then silence, and a rewind
    // plays it again.
    const fs::path whole = dir / "whole.ogg";
    writeTestOgg(whole, 20000, 2, 44100);
    const Bytes pcm = decodeOgg(whole);
    Bytes file = readAll(whole);
    const std::size_t junk = TrackDecoder::kReadBudgetBytes * 3;
    for (std::size_t i = 0; i < junk; ++i)
        file.push_back(i < junk / 2 ? 0 : static_cast<unsigned char>(i * 2654435761u >> 24));
    const fs::path path = dir / "junk.ogg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    TrackDecoder decoder;
    std::string why;
    ASSERT_TRUE(decoder.open(path.string(), 44100, why)) << why;
    EXPECT_EQ(decoder.trackFrames(), -1);
    const Bytes played = readFrames(decoder, 24000);
    EXPECT_TRUE(matchesAt(played, 0, pcm, pcm.size()));
    EXPECT_TRUE(isSilent(played, pcm.size(), played.size()));
    EXPECT_EQ(decoder.trackFrames(), 20000);
    decoder.rewind(nullptr, 0);
    const Bytes again = readFrames(decoder, 24000);
    constexpr std::size_t kFadeBytes = 44100 * 5 / 1000 * 4; // the start rises over 5 ms
    EXPECT_TRUE(std::equal(pcm.begin() + kFadeBytes, pcm.end(), again.begin() + kFadeBytes));
    EXPECT_TRUE(isSilent(again, pcm.size(), again.size()));
}

TEST_F(Decoder, FilesThatCannotPlaySayWhy) {
    const fs::path text = dir / "text.ogg";
    std::ofstream(text) << "no Ogg stream at all";
    const fs::path three = dir / "three.ogg";
    writeTestOgg(three, 4000, 3, 44100);
    const fs::path fine = dir / "fine.ogg";
    // A playable file, so the last two cases can only fail because of the output rate.
    writeTestOgg(fine, 4000, 2, 44100);
    struct Case {
        fs::path path;
        int outputRate;
        const char* why;
    };
    // The messages start with the bare file name, without its directory. The rates 0 and 400000
    // lie on either side of the accepted range.
    const Case cases[] = {
        {dir / "missing.ogg", 44100, "missing.ogg: No such file or directory"},
        {text, 44100, "text.ogg: not Ogg Vorbis"},
        {three, 44100, "three.ogg: only mono and stereo tracks play"},
        {fine, 0, "fine.ogg: the output's rate is out of range"},
        {fine, 400000, "fine.ogg: the output's rate is out of range"},
    };
    for (const Case& c : cases) {
        TrackDecoder decoder;
        std::string why;
        EXPECT_FALSE(decoder.open(c.path.string(), c.outputRate, why));
        EXPECT_EQ(why, c.why);
        // A decoder that did not open still gives silence, never garbage.
        const Bytes played = readFrames(decoder, 500);
        EXPECT_TRUE(isSilent(played, 0, played.size()));
        // With no track open there is nothing to fade out, so the tail is empty.
        EXPECT_EQ(decoder.rewind(), 0);
    }
}

} // namespace
} // namespace zora6
