#include "render3d/rasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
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
        return std::all_of(std::begin(before), std::end(before),
                           [](Pixel p) { return p == kSentinel; }) &&
               std::all_of(std::begin(after), std::end(after),
                           [](Pixel p) { return p == kSentinel; });
    }
    Pixel at(int x, int y) const { return frame.pixels[y * kFrameWidth + x]; }
    int count(Pixel colour) const {
        return static_cast<int>(
            std::count(std::begin(frame.pixels), std::end(frame.pixels), colour));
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
    flat(10, 50, 60, 50, 90, 50); // one row, no height
    flat(10, 10, 20, 20, 30, 30); // collinear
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
            texels[r * size + c] =
                0xFF000000u | static_cast<Pixel>(c) | (static_cast<Pixel>(r) << 8);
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

// Random corners of one kind of triangle inside the window, in 16.16.
struct TriangleShape {
    const char* name;
    float span;  // the corners lie within span x span px of a random point
    bool onGrid; // corners on whole pixels, where the fill rules decide every edge pixel
};
constexpr TriangleShape kShapes[] = {
    {"large", 160.0f, false},
    {"small", 6.0f, false},
    {"tiny", 1.5f, false},
    {"on the pixel grid", 12.0f, true},
};

FixedTexPoint randomCorner(std::mt19937& random, const TriangleShape& shape, float x0, float y0) {
    std::uniform_real_distribution<float> offset(0.0f, shape.span);
    std::uniform_real_distribution<float> texel(-300.0f, 300.0f);
    float x = std::min(x0 + offset(random), 160.0f);
    float y = std::min(y0 + offset(random) * 0.625f, 100.0f);
    if (shape.onGrid) {
        x = std::floor(x);
        y = std::floor(y);
    }
    return {toFixed(x), toFixed(y), toFixed(texel(random)), toFixed(texel(random))};
}

// The triangle walk must give exactly the polygon walk's spans (the same rows, columns and
// texels) for every triangle, whichever corner is highest and whichever side is long.
TEST(TriangleWalk, FillsWhatThePolygonWalkFills) {
    const std::vector<Pixel> texels = coordinateTexture(64);
    const SpanTexture texture = makeSpanTexture(texels.data(), 64, 64);
    std::mt19937 random(14);
    std::uniform_int_distribution<Fixed> gradient(-3 * kFixedOne, 3 * kFixedOne);
    FrameBuffer byPolygon, byTriangle;
    for (const TriangleShape& shape : kShapes) {
        std::uniform_real_distribution<float> originX(0.0f, 160.0f - std::min(shape.span, 150.0f));
        std::uniform_real_distribution<float> originY(0.0f, 100.0f - std::min(shape.span, 90.0f) *
                                                                         0.625f);
        int filled = 0;
        for (int n = 0; n < 400; ++n) {
            const float x0 = originX(random), y0 = originY(random);
            FixedTexPoint t[3];
            for (FixedTexPoint& corner : t) {
                corner = randomCorner(random, shape, x0, y0);
            }
            const FixedPoint flat[3] = {{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}};
            const Fixed dudx = gradient(random), dvdx = gradient(random);
            std::fill(std::begin(byPolygon.pixels), std::end(byPolygon.pixels), kBackground);
            byTriangle = byPolygon;
            setTargetFrame(&byPolygon);
            fillFlatPolygon(flat, 3, kInk);
            fillTexturedPolygon(t, 3, texels.data(), 64, 64, dudx, dvdx);
            setTargetFrame(&byTriangle);
            fillFlatTriangle(flat, kInk, nullptr);
            fillTexturedTriangle(t, texture, dudx, dvdx, nullptr);
            setTargetFrame(nullptr);
            ASSERT_EQ(std::memcmp(&byPolygon, &byTriangle, sizeof byPolygon), 0)
                << shape.name << " triangle " << n;
            filled += std::count(std::begin(byPolygon.pixels), std::end(byPolygon.pixels),
                                 kBackground) < kFramePixels;
        }
        // Both windings come up, so at most about half the triangles fill; the tiny ones seldom
        // hold a pixel centre.
        EXPECT_GT(filled, shape.span < 2.0f ? 5 : 100) << shape.name;
    }
}

// Overlapping faces, flat and textured, some crossing the window's border, drawn nearest first
// into a coverage record give the frame that drawing them farthest first gives, with the
// record's quick hidden tests and without them (the plain twin), and the record says which
// pixels and which whole rows were written. The sets with huge faces fill whole rows early, so
// the faces behind them stop at their last open row or pass over full rows in the middle of
// their walk (bands of full rows with open rows above and below).
TEST(Coverage, NearestFirstGivesTheFarthestFirstFrame) {
    const std::vector<Pixel> texels = coordinateTexture(32);
    const SpanTexture texture = makeSpanTexture(texels.data(), 32, 32);
    struct FaceSet {
        int faces;
        float reach;   // corners up to this far outside the window (px)
        int hugeEvery; // every this many faces (nearest first) one reaches 40 times as far
    };
    const FaceSet kSets[] = {{8, 40.0f, 0},  {40, 40.0f, 0},  {400, 40.0f, 0},
                             {60, 10.0f, 4}, {200, 0.0f, 25}, {120, 20.0f, 10}};
    std::mt19937 random(6);
    for (const FaceSet& set : kSets) {
        SCOPED_TRACE(set.faces);
        std::uniform_real_distribution<float> x(-set.reach, 160.0f + set.reach);
        std::uniform_real_distribution<float> y(-set.reach, 100.0f + set.reach);
        std::uniform_real_distribution<float> far(-40.0f * set.reach - 400.0f,
                                                  40.0f * set.reach + 400.0f);
        std::uniform_real_distribution<float> uv(-64.0f, 64.0f);
        std::vector<TriangleCorner> corners;
        for (int face = 0; face < set.faces; ++face) {
            const bool huge = set.hugeEvery > 0 && (set.faces - 1 - face) % set.hugeEvery == 0;
            for (int i = 0; i < 3; ++i) {
                // A huge face keeps one corner in the window, so that some rows stay open.
                const bool reaches = huge && i > 0;
                corners.push_back(makeTriangleCorner(reaches ? far(random) : x(random),
                                                     reaches ? far(random) : y(random), uv(random),
                                                     uv(random)));
            }
        }
        const auto drawFace = [&](int face, Coverage* coverage) {
            if (face % 3 == 0) {
                drawFlatFace(&corners[3 * face], 0x00010203u * static_cast<Pixel>(face), coverage);
            } else {
                drawTexturedFace(&corners[3 * face], texture, coverage);
            }
        };
        FrameBuffer farthestFirst;
        std::fill(std::begin(farthestFirst.pixels), std::end(farthestFirst.pixels), kBackground);
        setTargetFrame(&farthestFirst);
        for (int face = 0; face < set.faces; ++face) {
            drawFace(face, nullptr);
        }
        Coverage records[2];
        int fullRows = 0;
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(quick ? "quick hidden tests" : "plain");
            FrameBuffer nearestFirst;
            std::fill(std::begin(nearestFirst.pixels), std::end(nearestFirst.pixels), kBackground);
            setTargetFrame(&nearestFirst);
            Coverage& coverage = records[quick ? 0 : 1];
            clearCoverage(coverage, quick);
            for (int face = set.faces - 1; face >= 0; --face) {
                drawFace(face, &coverage);
            }
            EXPECT_EQ(std::memcmp(&farthestFirst, &nearestFirst, sizeof farthestFirst), 0);
            // The record holds exactly the pixels written, and the rows that have them all.
            int recorded = 0;
            fullRows = 0;
            for (int row = 0; row < kFrameHeight; ++row) {
                int inRow = 0;
                for (int column = 0; column < kFrameWidth; ++column) {
                    const bool covered = (coverage.rows[row][column / 64] >> (column % 64)) & 1;
                    inRow += covered;
                    if (!covered) {
                        EXPECT_EQ(nearestFirst.pixels[row * kFrameWidth + column], kBackground);
                    }
                }
                const bool full = (coverage.fullRows[row / 64] >> (row % 64)) & 1;
                EXPECT_EQ(full, inRow == kFrameWidth) << "row " << row;
                recorded += inRow;
                fullRows += full;
            }
            EXPECT_GT(recorded, set.faces < 40 ? 0 : kFramePixels / 2);
        }
        setTargetFrame(nullptr);
        EXPECT_EQ(std::memcmp(records[0].rows, records[1].rows, sizeof records[0].rows), 0);
        if (set.hugeEvery > 0) {
            // Full rows and open ones both, so the walks stop early and pass over full rows.
            EXPECT_GT(fullRows, 10);
            EXPECT_LT(fullRows, kFrameHeight) << "full rows";
        }
    }
}

// Faces behind a band of full rows (rows 30-59, drawn nearest) fill their rows above and below
// it and nothing in it: the quick tests stop a walk only past the last open row and pass over
// only full rows, whatever the face's first and last row.
TEST(Coverage, FacesBehindABandOfFullRowsFillTheirRowsOutsideIt) {
    const std::vector<Pixel> texels = coordinateTexture(32);
    const SpanTexture texture = makeSpanTexture(texels.data(), 32, 32);
    const auto corner = [](float x, float y) { return makeTriangleCorner(x, y, x, y); };
    const TriangleCorner band[2][3] = {{corner(-10, 30), corner(-10, 60), corner(170, 60)},
                                       {corner(-10, 30), corner(170, 60), corner(170, 30)}};
    struct Behind {
        const char* name;
        float top, bottom; // rows the face spans (its apex at the top, its base at the bottom)
    };
    const Behind kFaces[] = {
        {"one row below", 55.0f, 60.5f}, {"one row above", 28.5f, 35.5f},
        {"through", 20.0f, 70.5f},       {"inside", 35.0f, 55.5f},
        {"ending on it", 10.0f, 45.5f},  {"starting in it", 50.0f, 95.5f},
    };
    for (const Behind& face : kFaces) {
        for (const bool textured : {false, true}) {
            SCOPED_TRACE(std::string(face.name) + (textured ? " textured" : " flat"));
            const TriangleCorner behind[3] = {corner(80, face.top), corner(50, face.bottom),
                                              corner(110, face.bottom)};
            const auto draw = [&](const TriangleCorner* t, Pixel colour, Coverage* coverage) {
                if (textured) {
                    drawTexturedFace(t, texture, coverage);
                } else {
                    drawFlatFace(t, colour, coverage);
                }
            };
            FrameBuffer farthestFirst;
            std::fill(std::begin(farthestFirst.pixels), std::end(farthestFirst.pixels),
                      kBackground);
            setTargetFrame(&farthestFirst);
            draw(behind, kInk, nullptr);
            draw(band[0], 0x00FFFFFF, nullptr);
            draw(band[1], 0x00FFFFFF, nullptr);
            // The rows next to the band show the face where it reaches them.
            const auto rowDrawn = [&](int row) {
                const Pixel* line = farthestFirst.pixels + row * kFrameWidth;
                return std::count(line, line + kFrameWidth, kBackground) < kFrameWidth;
            };
            EXPECT_EQ(rowDrawn(29), face.top < 29.0f);
            EXPECT_EQ(rowDrawn(60), face.bottom > 60.0f);
            for (const bool quick : {true, false}) {
                FrameBuffer nearestFirst;
                std::fill(std::begin(nearestFirst.pixels), std::end(nearestFirst.pixels),
                          kBackground);
                setTargetFrame(&nearestFirst);
                Coverage coverage;
                clearCoverage(coverage, quick);
                draw(band[1], 0x00FFFFFF, &coverage);
                draw(band[0], 0x00FFFFFF, &coverage);
                draw(behind, kInk, &coverage);
                EXPECT_EQ(std::memcmp(&farthestFirst, &nearestFirst, sizeof farthestFirst), 0)
                    << (quick ? "quick hidden tests" : "plain");
            }
            setTargetFrame(nullptr);
        }
    }
}

// A face with a near-level edge (a fifth of a pixel of rise over 82 px) fills a pixel of its
// last row ten columns past its corners, where the stepped edge runs; drawn behind a nearer
// quad that covers its corners' columns of that row but not that pixel, it still shows there
// nearest first, as farthest first. (A hidden test from the corners' box once dropped it.)
// Found by the scene fuzz target.
TEST(Coverage, AFaceIsHiddenOnlyWhereItsWalkIs) {
    const auto corner = [](float x, float y) { return makeTriangleCorner(x, y, 0.0f, 0.0f); };
    const TriangleCorner sliver[3] = {corner(39.1203156f, 50.0003891f),
                                      corner(120.879684f, 49.9996109f),
                                      corner(120.879059f, 24.4498062f)};
    const TriangleCorner nearer[2][3] = {
        {corner(8.052742f, 90.8803787f), corner(138.867752f, 90.8791275f),
         corner(122.513885f, 9.11990356f)},
        {corner(8.052742f, 90.8803787f), corner(122.513885f, 9.11990356f),
         corner(8.05075073f, 9.07359314f)}};
    constexpr Pixel kNearer = 0x000000FF;
    FrameBuffer farthestFirst;
    std::fill(std::begin(farthestFirst.pixels), std::end(farthestFirst.pixels), kBackground);
    setTargetFrame(&farthestFirst);
    drawFlatFace(sliver, kInk, nullptr);
    drawFlatFace(nearer[0], kNearer, nullptr);
    drawFlatFace(nearer[1], kNearer, nullptr);
    EXPECT_EQ(farthestFirst.pixels[50 * kFrameWidth + 131], kInk);
    for (const bool quick : {true, false}) {
        FrameBuffer nearestFirst;
        std::fill(std::begin(nearestFirst.pixels), std::end(nearestFirst.pixels), kBackground);
        setTargetFrame(&nearestFirst);
        Coverage coverage;
        clearCoverage(coverage, quick);
        drawFlatFace(nearer[1], kNearer, &coverage);
        drawFlatFace(nearer[0], kNearer, &coverage);
        drawFlatFace(sliver, kInk, &coverage);
        EXPECT_EQ(std::memcmp(&farthestFirst, &nearestFirst, sizeof farthestFirst), 0)
            << (quick ? "quick hidden tests" : "plain");
    }
    setTargetFrame(nullptr);
}

TEST_F(RasteriserTest, NothingIsDrawnWithoutATarget) {
    setTargetFrame(nullptr);
    flat(80, 10, 40, 90, 120, 90);
    setTargetFrame(&guarded.frame);
    EXPECT_EQ(guarded.count(kInk), 0);
}

} // namespace
} // namespace zora6
