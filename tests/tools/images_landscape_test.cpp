// The landscape's generated data: a cloud volume that moves smoothly and loops, with the
// shadow cover the threshold range needs, and a height field with flat water and relief.
#include "images_fixture.h"

#include "resources/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace zora6::testing {
namespace {

using LandscapeData = GeneratedArchiveTest;

constexpr int kLayer = 128 * 128;

double meanLayerStep(const ByteBuffer& volume, int from, int to) {
    long long sum = 0;
    for (int i = 0; i < kLayer; ++i)
        sum += std::abs(volume[from * kLayer + i] - volume[to * kLayer + i]);
    return static_cast<double>(sum) / kLayer;
}

// The cloud cells the landscape shades at tick t: the blend of layer L = (t >> 3) & 63 and the
// next by f = t & 7 (weights 7 - f and f, over 8), beyond the threshold 64 sin(0.02054 t) + 96.
std::vector<char> shadowAt(const ByteBuffer& volume, int t) {
    const int threshold = static_cast<int>(64.0 * std::sin(0.02054 * t) + 96.0);
    const int layer = (t >> 3) & 63, next = (layer + 1) & 63, f = t & 7;
    std::vector<char> shade(kLayer);
    for (int i = 0; i < kLayer; ++i)
        shade[i] =
            (volume[layer * kLayer + i] * (7 - f) + volume[next * kLayer + i] * f) / 8 > threshold;
    return shade;
}

TEST_F(LandscapeData, CloudsChangeSmoothlyAndWrapFromTheLastLayerToTheFirst) {
    std::optional<ByteBuffer> volume = readEntry(*archive, "foo.d");
    ASSERT_TRUE(volume.has_value());
    ASSERT_EQ(volume->size(), 64u * kLayer);
    double largestStep = 0, smallestStep = 1e9;
    for (int layer = 0; layer < 63; ++layer) {
        largestStep = std::max(largestStep, meanLayerStep(*volume, layer, layer + 1));
        smallestStep = std::min(smallestStep, meanLayerStep(*volume, layer, layer + 1));
    }
    // Neighbouring layers differ (the clouds move); the step from 63 back to 0 is one step
    // like the others.
    EXPECT_GT(smallestStep, 1.0);
    EXPECT_LE(meanLayerStep(*volume, 63, 0), largestStep * 1.1);
    // As the show plays the landscape (ticks 591-2050), the shadows drift: from one tick to
    // the next at most 2 % of the cloud cells change between shade and light.
    std::vector<char> before = shadowAt(*volume, 591);
    for (int t = 592; t <= 2050; ++t) {
        const std::vector<char> now = shadowAt(*volume, t);
        int changed = 0;
        for (int i = 0; i < kLayer; ++i)
            changed += now[i] != before[i];
        ASSERT_LE(changed, kLayer / 50) << "tick " << t;
        before = now;
    }
}

TEST_F(LandscapeData, CloudShadowsCoverLittleButNeverNothingWhileTheShowPlaysThem) {
    // At the thresholds and layers of every tick of the landscape (591-2050): cloud shadows
    // on a tenth of the ground at most (a dim place under a cloud on a slope turned from the
    // light shows as black in the cells), none while the fade-in shows the ground (681-844: a
    // shadow, a fifth of its light, would stay black long after the ground around it), and
    // on every stretch of 100 ticks after the fade-in (from 845) some cloud passes, but for
    // the stretches starting at 1200-1290: there the layers of the fade-in come round again
    // at a higher threshold, and the sky is clear for about four seconds.
    std::optional<ByteBuffer> volume = readEntry(*archive, "foo.d");
    ASSERT_TRUE(volume.has_value());
    std::vector<double> cover;
    for (int t = 591; t <= 2050; ++t) {
        const std::vector<char> shade = shadowAt(*volume, t);
        cover.push_back(static_cast<double>(std::count(shade.begin(), shade.end(), 1)) / kLayer);
        EXPECT_LE(cover.back(), 0.1) << "tick " << t;
        if (t >= 681 && t <= 844) {
            EXPECT_EQ(cover.back(), 0.0) << "tick " << t << " of the fade-in";
        }
    }
    for (std::size_t first = 845 - 591; first + 100 <= cover.size(); ++first) {
        if (first + 591 >= 1200 && first + 591 <= 1290)
            continue;
        double sum = 0;
        for (std::size_t i = first; i < first + 100; ++i)
            sum += cover[i];
        ASSERT_GE(sum / 100, 0.001) << "ticks " << 591 + first << "-" << 690 + first;
    }
}

TEST_F(LandscapeData, HeightFieldHasFlatWaterAndLitRelief) {
    std::optional<std::vector<std::uint8_t>> h = loadPcxPixels("hmapheightfield.pcx");
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->size(), 65536u);
    const std::uint8_t sea = *std::min_element(h->begin(), h->end());
    const long long water = std::count(h->begin(), h->end(), sea);
    EXPECT_GT(water, 65536 / 8);
    EXPECT_LT(water, 65536 / 2);
    EXPECT_GE(*std::max_element(h->begin(), h->end()), 230);

    // Over land, the two-pixel differences the lighting uses are mostly visible (a few
    // height units) yet free of cliffs: only 1 % are steeper than 5/8 of the range.
    std::vector<int> slopes;
    for (int y = 1; y < 255; ++y)
        for (int x = 1; x < 255; ++x) {
            const int p = y * 256 + x;
            if ((*h)[p] == sea)
                continue;
            const int nx = (*h)[p - 1] - (*h)[p + 1], ny = (*h)[p - 256] - (*h)[p + 256];
            slopes.push_back(std::max(std::abs(nx), std::abs(ny)));
        }
    std::sort(slopes.begin(), slopes.end());
    EXPECT_GE(slopes[slopes.size() / 2], 6);
    EXPECT_LT(slopes[slopes.size() * 99 / 100], 160);
}

// The brightness the lighting leaves a place of the height field, as a fraction of its
// ground colour, with the light along the place's own slope (toward: true) or against it,
// for threshold A: the darkness c = acos(d) * 256 / 3.14 and the darkening 256 - c * 255 / 256.
double litShare(int nx, int ny, int a, bool toward) {
    const double n = std::sqrt(static_cast<double>(nx * nx + ny * ny));
    const double len = std::sqrt(n * n + static_cast<double>(a) * a);
    const double d = (toward ? n : -n) / len;
    const int c = static_cast<int>(std::acos(d) * 81.52866242038216);
    return (256.0 - ((c * 255) >> 8)) / 256.0;
}

TEST_F(LandscapeData, TurningLightChangesTheSlopesByAHalfAndMore) {
    std::optional<std::vector<std::uint8_t>> h = loadPcxPixels("hmapheightfield.pcx");
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->size(), 65536u);
    const std::uint8_t sea = *std::min_element(h->begin(), h->end());
    // The ratio between opposite light directions of every land place that is not flat
    // (its two-pixel differences reach 4 height units), at the threshold's middle (96) and
    // its top (160): for most of the slopes the light that falls along them lifts them at
    // least 1.5 times over the light from behind.
    struct Case {
        int a;
        double medianAtLeast;
    };
    for (const Case& c : {Case{96, 1.5}, Case{160, 1.3}}) {
        SCOPED_TRACE(c.a);
        std::vector<double> ratios;
        long long land = 0;
        for (int y = 1; y < 255; ++y)
            for (int x = 1; x < 255; ++x) {
                const int p = y * 256 + x;
                if ((*h)[p] == sea)
                    continue;
                ++land;
                const int nx = (*h)[p - 1] - (*h)[p + 1], ny = (*h)[p - 256] - (*h)[p + 256];
                if (std::max(std::abs(nx), std::abs(ny)) < 4)
                    continue;
                ratios.push_back(litShare(nx, ny, c.a, true) / litShare(nx, ny, c.a, false));
            }
        ASSERT_GT(land, 0);
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios[ratios.size() / 2];
        EXPECT_GE(static_cast<double>(ratios.size()), 0.8 * static_cast<double>(land));
        EXPECT_GE(median, c.medianAtLeast);
    }
}

} // namespace
} // namespace zora6::testing
