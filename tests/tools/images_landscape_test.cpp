// The landscape's generated data: a cloud volume that moves smoothly and loops, with the
// shadow cover the threshold range needs, and a height field with flat water and relief.
#include "images_fixture.h"

#include "resources/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(LandscapeData, CloudShadowsCoverAFifthToAHalfOverTheThresholdRange) {
    std::optional<ByteBuffer> volume = readEntry(*archive, "foo.d");
    ASSERT_TRUE(volume.has_value());
    // The drawn density is at most 7/8 of a layer value (the layer blend); a cell shades
    // when that exceeds the threshold, which sweeps from 32 to 160.
    struct Case {
        int threshold;
        double least, most;
    };
    for (const Case& c : {Case{32, 0.4, 0.6}, Case{96, 0.25, 0.45}, Case{160, 0.15, 0.3}}) {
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
    // height units) yet smooth: only 1 % are steeper than 3/8 of the range.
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
    EXPECT_LT(slopes[slopes.size() * 99 / 100], 96);
}

} // namespace
} // namespace zora6::testing
