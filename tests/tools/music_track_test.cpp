// The built soundtrack, decoded as the player decodes it: its format and length, its level,
// that it never clips or falls silent, that it follows the show's timeline (accents on the
// section changes, the cards over the blanks, a theme that builds, parts that differ from
// their neighbours, a quieter close, a last chord gone before the restart), and that the
// generator writes the same bytes every time.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zora6 {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;

struct DecodedTrack {
    bool opened = false;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved stereo, 1.0 = full scale
    double seconds() const { return samples.size() / 2.0 / kRate; }
};

DecodedTrack decode(const fs::path& path) {
    DecodedTrack track;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
        return track;
    track.opened = true;
    const vorbis_info* info = ov_info(&file, -1);
    track.rate = static_cast<int>(info->rate);
    track.channels = info->channels;
    float** pcm = nullptr;
    int link = 0;
    long frames = 0;
    while ((frames = ov_read_float(&file, &pcm, 4096, &link)) > 0) {
        for (long i = 0; i < frames; ++i) {
            track.samples.push_back(pcm[0][i]);
            track.samples.push_back(pcm[track.channels > 1 ? 1 : 0][i]);
        }
    }
    ov_clear(&file);
    return track;
}

const fs::path& trackPath() {
    static const fs::path path = fs::path(ZORA6_BINARY_DIR) / "zora6.ogg";
    return path;
}

const DecodedTrack& builtTrack() {
    static const DecodedTrack track = decode(trackPath());
    return track;
}

double toDb(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

// Frame range of [from, to) seconds, clipped to the track.
std::pair<std::size_t, std::size_t> frames(const DecodedTrack& t, double from, double to) {
    const std::size_t total = t.samples.size() / 2;
    const auto a = std::min(total, static_cast<std::size_t>(std::max(0.0, from) * kRate));
    const auto b = std::min(total, static_cast<std::size_t>(std::max(0.0, to) * kRate));
    return {a, std::max(a, b)};
}

// RMS in dBFS of both channels over [from, to) seconds.
double rmsDb(const DecodedTrack& t, double from, double to) {
    const auto [a, b] = frames(t, from, to);
    double sum = 0.0;
    for (std::size_t i = 2 * a; i < 2 * b; ++i)
        sum += static_cast<double>(t.samples[i]) * t.samples[i];
    return b > a ? toDb(std::sqrt(sum / (2.0 * (b - a)))) : -240.0;
}

// Spectral balance over [from, to): energy below about 200 Hz and energy of the first
// difference (which weighs each frequency by its square: brightness), both in dB relative
// to the whole energy of the stretch.
struct Balance {
    double bassDb;
    double brightnessDb;
};

Balance balance(const DecodedTrack& t, double from, double to) {
    const auto [a, b] = frames(t, from, to);
    constexpr double kLowPass = 0.0281; // one pole: 1 - exp(-2 pi 200 / 44100)
    double all = 1e-20, low = 1e-20, diff = 1e-20;
    double state = 0.0, previous = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        const double x = 0.5 * (t.samples[2 * i] + t.samples[2 * i + 1]);
        state += kLowPass * (x - state);
        all += x * x;
        low += state * state;
        diff += (x - previous) * (x - previous);
        previous = x;
    }
    return {10.0 * std::log10(low / all), 10.0 * std::log10(diff / all)};
}

// Level of the first difference over [from, to) in dB: weighs each frequency by its square,
// so it jumps with cymbals and other bright onsets.
double brightnessDb(const DecodedTrack& t, double from, double to) {
    const auto [a, b] = frames(t, std::max(from, 1.0 / kRate), to);
    double sum = 1e-20;
    for (std::size_t i = a; i < b; ++i) {
        const double x = 0.5 * (t.samples[2 * i] + t.samples[2 * i + 1]);
        const double y = 0.5 * (t.samples[2 * i - 2] + t.samples[2 * i - 1]);
        sum += (x - y) * (x - y);
    }
    return b > a ? 10.0 * std::log10(sum / (b - a)) : -240.0;
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MusicTrack, IsStereo44100AndLastsPastTheRestart) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened) << trackPath() << " does not open as Ogg Vorbis";
    EXPECT_EQ(t.rate, kRate);
    EXPECT_EQ(t.channels, 2);
    // The show restarts the music at 171.6 s; the track runs on for its tail.
    EXPECT_GE(t.seconds(), 172.0);
    EXPECT_LE(t.seconds(), 180.0);
}

// Loudness as players normalise to it: -14 LUFS integrated (EBU R128, within 1 LU) with the
// true peak (between samples too) at -1 dBTP or below, as ffmpeg's ebur128 filter measures.
TEST(MusicTrack, IsAtTheUsualLoudnessWithHeadroomForTruePeaks) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps test)";
    const std::string command = "ffmpeg -hide_banner -nostats -i '" + trackPath().string() +
                                "' -af ebur128=peak=true -f null - 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ASSERT_EQ(pclose(pipe), 0) << out;
    // The summary at the end: "I:  -14.0 LUFS" and, under "True peak:", "Peak:  -1.9 dBFS".
    const std::size_t summary = out.rfind("Summary:");
    ASSERT_NE(summary, std::string::npos) << out;
    const std::size_t integrated = out.find("I:", summary), peak = out.find("Peak:", summary);
    ASSERT_NE(integrated, std::string::npos);
    ASSERT_NE(peak, std::string::npos);
    const double lufs = std::strtod(out.c_str() + integrated + 2, nullptr);
    const double truePeak = std::strtod(out.c_str() + peak + 5, nullptr);
    EXPECT_NEAR(lufs, -14.0, 1.0) << "integrated loudness, LUFS";
    EXPECT_LE(truePeak, -1.0) << "true peak, dBTP";
    float samplePeak = 0.0f;
    for (const float v : builtTrack().samples)
        samplePeak = std::max(samplePeak, std::fabs(v));
    EXPECT_LT(toDb(samplePeak), -1.0) << "sample peak " << samplePeak;
}

// The show restarts the music at 171.6 s: every second before that is heard.
TEST(MusicTrack, NoSecondBeforeTheRestartIsSilent) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    for (int second = 0; second + 1 <= 171; ++second)
        EXPECT_GT(rmsDb(t, second, second + 1), -45.0) << "second " << second;
}

// The seconds at which the schedule's sections begin (tick k starts at (k - 1) x 40 ms):
// ticks 101, 201, 241, 251, 301, 306, 321, 326, 351, 356, 381, 411, 501, 591, 1951, 2001,
// 2051, 2501, 2621, 3301 and 4241.
constexpr double kSectionStarts[] = {4.0,  8.0,  9.6,  10.0,  12.0,  12.2,  12.8,
                                     13.0, 14.0, 14.2, 15.2,  16.4,  20.0,  23.6,
                                     78.0, 80.0, 82.0, 100.0, 104.8, 132.0, 169.6};

// Every section change is heard: just after it the track is louder or brighter than just
// before, by at least 3 dB. (Some changes follow each other within 200 ms, so the windows
// are short.)
TEST(MusicTrack, EverySectionChangeIsMarked) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    for (const double at : kSectionStarts) {
        const double louder = rmsDb(t, at, at + 0.06) - rmsDb(t, at - 0.06, at - 0.005);
        const double brighter =
            brightnessDb(t, at, at + 0.06) - brightnessDb(t, at - 0.06, at - 0.005);
        EXPECT_GT(std::max(louder, brighter), 3.0)
            << "at " << at << " s: " << louder << " dB louder, " << brighter << " dB brighter";
    }
}

// The accents belong to the pictures: the first tick of each card of the sentence (Bryn ry,
// and, Moorfest, present, Zora VI) is hit harder than any of the plain frames between them,
// by 3 dB or more in the 150 ms that follow.
TEST(MusicTrack, TheCardsGetTheAccentsNotTheBlanks) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    double loudestBlank = -240.0;
    for (const double blank : {12.0, 12.8, 14.0, 15.2})
        loudestBlank = std::max(loudestBlank, rmsDb(t, blank, blank + 0.15));
    for (const double card : {10.0, 12.2, 13.0, 14.2, 16.4})
        EXPECT_GE(rmsDb(t, card, card + 0.15), loudestBlank + 3.0) << "card at " << card << " s";
}

// The theme builds: its last part (the melody in octaves, 70.0-76.4 s) is at least 2 dB louder
// than its first (31.6-44.4 s), and no duller.
TEST(MusicTrack, TheThemeBuildsToItsLastPart) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    EXPECT_GE(rmsDb(t, 70.0, 76.4), rmsDb(t, 31.6, 44.4) + 2.0);
    EXPECT_GE(balance(t, 70.0, 76.4).brightnessDb, balance(t, 31.6, 44.4).brightnessDb - 0.5);
}

// The last chord has died away before the restart, so that the seek back to the start cuts
// nothing: below -45 dBFS over 171.5-171.6 s.
TEST(MusicTrack, TheLastChordHasDiedAwayBeforeTheRestart) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    EXPECT_LT(rmsDb(t, 171.5, 171.6), -45.0);
}

struct TimelinePart {
    const char* name;
    double from, to; // seconds
};

// The show's pictures, as the music follows them.
constexpr TimelinePart kTimeline[] = {
    {"logos", 0.0, 10.0},      {"slide accents", 10.0, 16.4}, {"title card", 16.4, 23.6},
    {"landscape", 23.6, 78.0}, {"turn", 78.0, 82.0},          {"six scene", 82.0, 100.0},
    {"tower", 100.0, 132.0},   {"figure", 132.0, 169.6},      {"question mark", 169.6, 171.6},
};

// Each part sounds different from the one before it: in loudness, in the weight of its
// bass or in its brightness, by at least 1.5 dB.
TEST(MusicTrack, EachPartDiffersFromItsNeighbour) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    for (std::size_t i = 1; i < std::size(kTimeline); ++i) {
        const TimelinePart& a = kTimeline[i - 1];
        const TimelinePart& b = kTimeline[i];
        const double loudness = std::fabs(rmsDb(t, a.from, a.to) - rmsDb(t, b.from, b.to));
        const Balance ba = balance(t, a.from, a.to);
        const Balance bb = balance(t, b.from, b.to);
        const double bass = std::fabs(ba.bassDb - bb.bassDb);
        const double bright = std::fabs(ba.brightnessDb - bb.brightnessDb);
        EXPECT_GT(std::max({loudness, bass, bright}), 1.5)
            << a.name << " -> " << b.name << ": loudness " << loudness << " dB, bass " << bass
            << " dB, brightness " << bright << " dB";
    }
}

// The close is quieter than the main theme, and the logos open softly before the first accent.
TEST(MusicTrack, QuietPartsAreQuieter) {
    const DecodedTrack& t = builtTrack();
    ASSERT_TRUE(t.opened);
    const double theme = rmsDb(t, 23.6, 78.0);
    EXPECT_LT(rmsDb(t, 132.0, 169.6), theme - 3.0);
    EXPECT_LT(rmsDb(t, 0.0, 10.0), theme - 3.0);
    EXPECT_GT(rmsDb(t, 82.0, 100.0), theme - 1.5) << "the six scene drives at least as hard";
}

TEST(MusicTrack, GeneratorWritesTheSameBytesEveryRun) {
    const fs::path again =
        fs::temp_directory_path() / ("zora6-music-" + std::to_string(::getpid()) + ".ogg");
    const std::string command =
        std::string("\"") + ZORA6_GEN_MUSIC + "\" \"" + again.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<unsigned char> first = readBytes(trackPath());
    const std::vector<unsigned char> second = readBytes(again);
    fs::remove(again);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second) << "two runs of the generator differ";
}

TEST(MusicTrack, GeneratorRefusesBadArguments) {
    const std::string noArgument = std::string("\"") + ZORA6_GEN_MUSIC + "\" 2>/dev/null";
    EXPECT_NE(std::system(noArgument.c_str()), 0);
    const std::string badPath =
        std::string("\"") + ZORA6_GEN_MUSIC + "\" /nonexistent-dir/zora6.ogg 2>/dev/null";
    EXPECT_NE(std::system(badPath.c_str()), 0);
}

} // namespace
} // namespace zora6
