// The small helpers the content generators share: the colour ramp of the title cards and the
// loudness meter the soundtrack is mastered with.
#include "indexed_image.h"
#include "master.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zora6 {
namespace {

TEST(ColourRamp, OneStopIsAFlatColourAndNoneIsBlack) {
    // A one-stop ramp (the Zora VI card's backdrop) must not look before its only stop.
    const Rgb only[1] = {{0.25f, 0.5f, 0.75f}};
    for (const float t : {-1.0f, 0.0f, 0.4f, 1.0f, 2.0f}) {
        const Rgb c = rampRgb(only, 1, t);
        EXPECT_EQ(c.r, 0.25f);
        EXPECT_EQ(c.g, 0.5f);
        EXPECT_EQ(c.b, 0.75f);
    }
    const Rgb none = rampRgb(nullptr, 0, 0.5f);
    EXPECT_EQ(none.r + none.g + none.b, 0.0f);
}

TEST(ColourRamp, RunsThroughEvenlySpacedStops) {
    const Rgb stops[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    struct Case {
        float t, r, g;
    };
    for (const Case& c : {Case{0.0f, 0, 0}, Case{0.25f, 0.5f, 0}, Case{0.5f, 1, 0},
                          Case{0.75f, 1, 0.5f}, Case{1.0f, 1, 1}, Case{1.5f, 1, 1}}) {
        const Rgb got = rampRgb(stops, 3, c.t);
        EXPECT_FLOAT_EQ(got.r, c.r) << c.t;
        EXPECT_FLOAT_EQ(got.g, c.g) << c.t;
    }
}

std::vector<float> sine(double hz, double amplitude, double seconds, int rate,
                        bool bothChannels = true) {
    std::vector<float> out;
    const int frames = static_cast<int>(seconds * rate);
    for (int i = 0; i < frames; ++i) {
        const float v =
            static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * hz * i / rate));
        out.push_back(v);
        out.push_back(bothChannels ? v : 0.0f);
    }
    return out;
}

TEST(Loudness, MeasuresTheReferenceTones) {
    // The weighting leaves 1 kHz as it is: a full-scale 997 Hz tone in both channels reads
    // 0 LUFS, in one channel -3 LUFS, at -20 dBFS -20 LUFS; at 44.1 and 48 kHz alike.
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        EXPECT_NEAR(integratedLoudness(sine(997, 1.0, 5, rate), rate), 0.0, 0.1);
        EXPECT_NEAR(integratedLoudness(sine(997, 1.0, 5, rate, false), rate), -3.01, 0.1);
        EXPECT_NEAR(integratedLoudness(sine(997, 0.1, 5, rate), rate), -20.0, 0.1);
    }
    // Deep bass counts for less (the low cut), treble for more (the head's shelf).
    EXPECT_LT(integratedLoudness(sine(25, 0.1, 5, 44100), 44100), -21.0);
    EXPECT_GT(integratedLoudness(sine(8000, 0.1, 5, 44100), 44100), -17.0);
}

TEST(Loudness, GatesOutSilenceAndQuietPassages) {
    // Silence is not measured at all; a passage 20 dB under the rest is below the relative
    // gate, so adding it changes nothing; a passage of equal level counts in full.
    EXPECT_EQ(integratedLoudness(std::vector<float>(44100 * 4, 0.0f), 44100), -70.0);
    std::vector<float> loud = sine(997, 0.1, 5, 44100);
    std::vector<float> withSilence = loud;
    withSilence.resize(withSilence.size() * 3, 0.0f);
    EXPECT_NEAR(integratedLoudness(withSilence, 44100), -20.0, 0.2); // edge blocks
    std::vector<float> withQuiet = loud;
    const std::vector<float> quiet = sine(997, 0.01, 5, 44100);
    withQuiet.insert(withQuiet.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(integratedLoudness(withQuiet, 44100), -20.0, 0.2);
}

TEST(Loudness, MasteringReachesTheTargetUnderTheCeiling) {
    std::vector<float> track = sine(440, 0.05, 6, 44100);
    const std::vector<float> kick = sine(60, 0.3, 0.05, 44100);
    for (std::size_t at = 0; at + kick.size() < track.size(); at += 44100)
        for (std::size_t i = 0; i < kick.size(); ++i)
            track[at + i] += kick[i];
    masterTrack(track, 44100, -14.0, 0.7);
    EXPECT_NEAR(integratedLoudness(track, 44100), -14.0, 0.3);
    EXPECT_LE(measureLevels(track).peak, 0.7 + 1e-6);
}

} // namespace
} // namespace zora6
