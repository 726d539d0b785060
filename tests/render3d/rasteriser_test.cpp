#include "render3d/rasteriser.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace zora6 {
namespace {

constexpr Pixel kBackground = 0x00123456;
constexpr Pixel kSentinel = 0xDEADBEEF;
constexpr Pixel kInk = 0x000000FF;

// A frame with sentinel words on both sides, to see writes that leave it.
struct GuardedFrame {
    Pixel before[kFrameWidth];
    FrameBuffer frame;
    Pixel after[kFrameWidth];

    GuardedFrame() {
        std::fill(std::begin(before), std::end(before), kSentinel);
        std::fill(std::begin(after), std::end(after), kSentinel);
        std::fill(std::begin(frame.pixels), std::end(frame.pixels), kBackground);
    }
    bool guardsIntact() const {
        return std::all_of(std::begin(before), std::end(before), [](Pixel p) { return p == kSentinel; }) &&
               std::all_of(std::begin(after), std::end(after), [](Pixel p) { return p == kSentinel; });
    }
    Pixel at(int x, int y) const { return frame.pixels[y * kFrameWidth + x]; }
    int count(Pixel colour) const {
        return static_cast<int>(std::count(std::begin(frame.pixels), std::end(frame.pixels), colour));
    }
};

class RasteriserTest : public ::testing::Test {
protected:
    void SetUp() override { setTargetFrame(&guarded.frame); }
    void TearDown() override {
        EXPECT_TRUE(guarded.guardsIntact());
        setTargetFrame(nullptr);
    }
    void flat(float x0, float y0, float x1, float y1, float x2, float y2, Pixel colour = kInk) {
        ScreenVertex t[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
        drawFlatTriangle(t, colour);
    }
    GuardedFrame guarded;
};

TEST_F(RasteriserTest, CounterClockwiseTriangleFillsAndClockwiseDoesNot) {
    flat(80, 10, 40, 90, 120, 90);
    EXPECT_EQ(guarded.count(kInk), 3160);
    GuardedFrame other;
    setTargetFrame(&other.frame);
    flat(80, 10, 120, 90, 40, 90);
    EXPECT_EQ(other.count(kInk), 0);
    setTargetFrame(&guarded.frame);
}

TEST_F(RasteriserTest, TrianglesSharingAnEdgeFillEachPixelOnce) {
    flat(2, 2, 2, 5, 5, 5, 1);
    GuardedFrame second;
    setTargetFrame(&second.frame);
    flat(2, 2, 5, 5, 5, 2, 2);
    setTargetFrame(&guarded.frame);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const int hits = (guarded.at(x, y) == 1) + (second.at(x, y) == 2);
            const bool inSquare = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            EXPECT_EQ(hits, inSquare ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(RasteriserTest, DegenerateTrianglesDrawNothing) {
    flat(10, 50, 60, 50, 90, 50);      // one row, no height
    flat(10, 10, 20, 20, 30, 30);      // collinear
    const Pixel texel = 0xFF00FF00;
    ScreenVertex t[3] = {{10, 10, 0, 0}, {20, 20, 1, 1}, {30, 30, 2, 2}};
    drawTexturedTriangle(t, &texel, 1, 1);
    EXPECT_EQ(guarded.count(kBackground), kFramePixels);
}

TEST_F(RasteriserTest, TheFrameEdgesAreNeverWritten) {
    // Two triangles meeting the window corners exactly fill every pixel, each once.
    flat(0, 0, 0, 100, 160, 100, 1);
    flat(0, 0, 160, 100, 160, 0, 2);
    EXPECT_EQ(guarded.count(1) + guarded.count(2), kFramePixels);
    // Far beyond every edge: clipped to the window.
    GuardedFrame big;
    setTargetFrame(&big.frame);
    flat(-5000, -3000, -4000, 9000, 9000, 50);
    EXPECT_EQ(big.count(kInk), kFramePixels);
    EXPECT_TRUE(big.guardsIntact());
    setTargetFrame(&guarded.frame);
}

TEST_F(RasteriserTest, OutsideTrianglesAreDroppedAndCrossingOnesClipped) {
    flat(-30, 10, -20, 90, -1, 50);
    EXPECT_EQ(guarded.count(kInk), 0);
    flat(-10, 50, 30, 90, 30, 10);
    EXPECT_EQ(guarded.at(0, 50), kInk);
    EXPECT_EQ(guarded.at(29, 50), kInk);
    EXPECT_EQ(guarded.at(30, 50), kBackground);
}

TEST_F(RasteriserTest, AnEdgeOneRowTallUsesItsTrueSlope) {
    // Left edge (20, 49.75)-(23, 50.25): 6 px per row, at row 50 x = 20 + 0.25 x 6 = 21.5.
    // Right edge (20, 49.75)-(40, 50.25): 40 px per row, at row 50 x = 30.
    flat(20, 49.75f, 23, 50.25f, 40, 50.25f);
    EXPECT_EQ(guarded.count(kInk), 8);
    for (int x = 22; x < 30; ++x) {
        EXPECT_EQ(guarded.at(x, 50), kInk) << x;
    }
}

// Texel (c, r) of a size x size texture holds c | r << 8 with an opaque top byte.
std::vector<Pixel> coordinateTexture(int size) {
    std::vector<Pixel> texels(static_cast<std::size_t>(size * size));
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            texels[r * size + c] = 0xFF000000u | static_cast<Pixel>(c) | (static_cast<Pixel>(r) << 8);
        }
    }
    return texels;
}

TEST_F(RasteriserTest, TexturedSquareMapsTexelsOneToOneAndWraps) {
    // u = x and v = y over a 64 x 64 square on a 32 x 32 texture: pixel (x, y) shows texel
    // (x mod 32, y mod 32), top byte included.
    const std::vector<Pixel> texels = coordinateTexture(32);
    ScreenVertex a[3] = {{0, 0, 0, 0}, {0, 64, 0, 64}, {64, 64, 64, 64}};
    ScreenVertex b[3] = {{0, 0, 0, 0}, {64, 64, 64, 64}, {64, 0, 64, 0}};
    drawTexturedTriangle(a, texels.data(), 32, 32);
    drawTexturedTriangle(b, texels.data(), 32, 32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(guarded.at(x, y), texels[(y % 32) * 32 + x % 32]) << x << "," << y;
        }
    }
    EXPECT_EQ(guarded.at(64, 10), kBackground);
}

TEST(TexturedSpan, CoordinatesWrapBothWays) {
    const std::vector<Pixel> texels = coordinateTexture(64);
    const SpanTexture texture = makeSpanTexture(texels.data(), 64, 64);
    EXPECT_EQ(texture.rowShift, 6);
    Pixel out[2] = {};
    drawTexturedSpan(out, 2, texture, toFixed(-0.5f), toFixed(64.2f), kFixedOne, 0);
    EXPECT_EQ(out[0], texels[0 * 64 + 63]);
    EXPECT_EQ(out[1], texels[0 * 64 + 0]);
    EXPECT_EQ(out[0] >> 24, 0xFFu);
}

TEST(TexturedSpan, RowShiftIsTheLowestSetBitOfTheWidth) {
    const struct {
        int width;
        int shift;
    } cases[] = {{1, 0}, {2, 1}, {64, 6}, {256, 8}, {65536, 16}, {3, 0}, {12, 2}, {1 << 17, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(makeSpanTexture(nullptr, c.width, 1).rowShift, c.shift) << c.width;
    }
}

TEST_F(RasteriserTest, NothingIsDrawnWithoutATarget) {
    setTargetFrame(nullptr);
    flat(80, 10, 40, 90, 120, 90);
    setTargetFrame(&guarded.frame);
    EXPECT_EQ(guarded.count(kInk), 0);
}

} // namespace
} // namespace zora6
