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
    for (int i = 0; i < kLayer; ++i) sum += std::abs(volume[from * kLayer + i] - volume[to * kLayer + i]);
    return static_cast<double>(sum) / kLayer;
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
    // Neighbouring layers differ a little (the clouds move) and far less than unrelated
    // layers do; the step from 63 back to 0 is one step like the others.
    EXPECT_GT(smallestStep, 1.0);
    EXPECT_LT(largestStep * 2.5, meanLayerStep(*volume, 0, 32));
    EXPECT_LE(meanLayerStep(*volume, 63, 0), largestStep * 1.1);
}

TEST_F(LandscapeData, CloudShadowsCoverATwelfthToAThirdOverTheThresholdRange) {
    std::optional<ByteBuffer> volume = readEntry(*archive, "foo.d");
    ASSERT_TRUE(volume.has_value());
    // The drawn density is at most 7/8 of a layer value (the layer blend); a cell shades
    // when that exceeds the threshold, which sweeps from 32 to 160. Enough to see the
    // shadows drift at every threshold, little enough that a shadow seldom falls on a slope
    // turned from the light, which the shade table would show as black.
    struct Case {
        int threshold;
        double least, most;
    };
    for (const Case& c : {Case{32, 0.2, 0.35}, Case{96, 0.12, 0.25}, Case{160, 0.05, 0.12}}) {
        SCOPED_TRACE(c.threshold);
        long long shaded = 0;
        for (std::uint8_t v : *volume) shaded += v * 7 / 8 > c.threshold;
        const double cover = static_cast<double>(shaded) / static_cast<double>(volume->size());
        EXPECT_GE(cover, c.least);
        EXPECT_LE(cover, c.most);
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
            if ((*h)[p] == sea) continue;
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
                if ((*h)[p] == sea) continue;
                ++land;
                const int nx = (*h)[p - 1] - (*h)[p + 1], ny = (*h)[p - 256] - (*h)[p + 256];
                if (std::max(std::abs(nx), std::abs(ny)) < 4) continue;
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
