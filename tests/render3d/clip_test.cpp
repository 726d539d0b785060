#include "render3d/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace zora6 {
namespace {

struct Point {
    float x, y;
};

// Clips the triangle and returns the positions of the result, in order.
std::vector<Point> clipTriangle(Point a, Point b, Point c, ScreenVertex* buffer = nullptr) {
    ScreenVertex local[kClipBufferSize];
    ScreenVertex* vertices = buffer != nullptr ? buffer : local;
    const Point corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        vertices[i] = {corners[i].x, corners[i].y, 0.0f, 0.0f,
                       computeOutcode(corners[i].x, corners[i].y)};
    }
    ScreenVertex* const* result = nullptr;
    const int count = clipPolygon(vertices, result);
    std::vector<Point> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({result[i]->x, result[i]->y});
    }
    return out;
}

bool onWindowBorderOrInside(Point p) {
    return p.x >= 0.0f && p.x <= 160.0f && p.y >= 0.0f && p.y <= 100.0f;
}

bool contains(const std::vector<Point>& points, Point p) {
    for (const Point& q : points) {
        if (q.x == p.x && q.y == p.y) {
            return true;
        }
    }
    return false;
}

TEST(Clip, OutcodesAreStrictAtTheWindowEdges) {
    const struct {
        float x, y;
        std::int32_t code;
    } cases[] = {
        {0.0f, 0.0f, 0},
        {160.0f, 100.0f, 0},
        {160.001f, 50.0f, kOutsideRight},
        {-0.001f, 50.0f, kOutsideLeft},
        {50.0f, -1.0f, kOutsideTop},
        {50.0f, 100.001f, kOutsideBottom},
        {-1.0f, 101.0f, kOutsideLeft | kOutsideBottom},
        {INFINITY, 50.0f, kOutsideRight},
        {50.0f, -INFINITY, kOutsideTop},
        {NAN, 50.0f, kOutsideLeft | kOutsideRight},
        {50.0f, NAN, kOutsideTop | kOutsideBottom},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(computeOutcode(c.x, c.y), c.code) << c.x << "," << c.y;
    }
}

TEST(Clip, OneCornerLeftOfTheWindowGivesFourVertices) {
    const auto out = clipTriangle({-10, 50}, {50, 90}, {50, 10});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(contains(out, {-10, 50}));
    EXPECT_TRUE(contains(out, {50, 90}));
    EXPECT_TRUE(contains(out, {50, 10}));
    for (const Point& p : out) {
        EXPECT_TRUE(onWindowBorderOrInside(p));
    }
    std::vector<float> crossings;
    for (const Point& p : out) {
        if (p.x == 0.0f) {
            crossings.push_back(p.y);
        }
    }
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_NEAR(crossings[0], 50.0f + 40.0f / 6.0f, 1e-4f);
    EXPECT_NEAR(crossings[1], 50.0f - 40.0f / 6.0f, 1e-4f);
}

TEST(Clip, ATriangleCoveringTheWindowYieldsItsCorners) {
    const auto out = clipTriangle({-100, -100}, {-100, 400}, {600, -100});
    for (const Point& p : out) {
        EXPECT_TRUE(onWindowBorderOrInside(p)) << p.x << "," << p.y;
    }
    for (Point corner : {Point{0, 0}, Point{160, 0}, Point{0, 100}, Point{160, 100}}) {
        EXPECT_TRUE(contains(out, corner)) << corner.x << "," << corner.y;
    }
    EXPECT_LE(out.size(), static_cast<std::size_t>(kMaxClippedVertices));
}

TEST(Clip, PassingByTheTopLeftCornerLeavesNothing) {
    EXPECT_TRUE(clipTriangle({-10, 5}, {5, -10}, {-10, -10}).empty());
}

TEST(Clip, AnEdgeEndingOnTheBorderRepeatsThatPosition) {
    // (0, 50) is inside; the edge from (-10, 20) to it creates a vertex at t = 1 equal to it.
    const auto out = clipTriangle({-10, 20}, {0, 50}, {40, 20});
    int repeats = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Point& p = out[i];
        const Point& q = out[(i + 1) % out.size()];
        repeats += p.x == q.x && p.y == q.y && p.x == 0.0f && p.y == 50.0f;
    }
    EXPECT_EQ(repeats, 1);
}

TEST(Clip, CreatedVerticesCarryTextureCoordinates) {
    ScreenVertex buffer[kClipBufferSize];
    buffer[0] = {-10, 50, 2.0f, 8.0f, 0};
    buffer[1] = {10, 90, 0.0f, 0.0f, 0};
    buffer[2] = {10, 10, 0.0f, 0.0f, 0};
    for (int i = 0; i < 3; ++i) {
        buffer[i].outcode = computeOutcode(buffer[i].x, buffer[i].y);
    }
    buffer[1].u = 6.0f;
    buffer[1].v = 0.0f;
    ScreenVertex* const* result = nullptr;
    const int count = clipPolygon(buffer, result);
    ASSERT_EQ(count, 4);
    // The crossing of (-10, 50)-(10, 90) at x = 0 is the edge's middle (t = 0.5).
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (result[i]->x == 0.0f && result[i]->y == 70.0f) {
            EXPECT_EQ(result[i]->u, 4.0f);
            EXPECT_EQ(result[i]->v, 4.0f);
            EXPECT_EQ(result[i], &buffer[3]); // the first created vertex goes into record 3
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// Corners built from huge, infinite and NaN coordinates, all 9^6 combinations: the clipper
// writes only its kClipBufferSize records (the ones after them are guards), returns at most
// kMaxClippedVertices vertices, and every vertex it returns is a number on or inside the window.
// Projected positions of ±inf made crossings of NaN, which counted as inside, and a pass then
// created more vertices than the records hold.
TEST(Clip, HostileCoordinatesStayInsideTheRecordsAndTheWindow) {
    const float big = std::numeric_limits<float>::max();
    const float values[] = {INFINITY, -INFINITY, NAN, big, -big, 1e20f, -1e20f, 80.0f, -1.0f};
    constexpr int kGuards = 8;
    ScreenVertex records[kClipBufferSize + kGuards];
    int worst = 0;
    for (int code = 0; code < 531441; ++code) { // 9^6
        int digits = code;
        for (int i = 0; i < 3; ++i) {
            const float x = values[digits % 9];
            const float y = values[(digits / 9) % 9];
            digits /= 81;
            records[i] = {x, y, 1.0f, 2.0f, computeOutcode(x, y)};
        }
        for (int i = kClipBufferSize; i < kClipBufferSize + kGuards; ++i) {
            records[i] = {-7.0f, -7.0f, -7.0f, -7.0f, 0x5A5A};
        }
        ScreenVertex* const* result = nullptr;
        const int count = clipPolygon(records, result);
        ASSERT_LE(count, kMaxClippedVertices) << code;
        for (int i = kClipBufferSize; i < kClipBufferSize + kGuards; ++i) {
            ASSERT_EQ(records[i].outcode, 0x5A5A) << "record " << i << " written, case " << code;
        }
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(onWindowBorderOrInside({result[i]->x, result[i]->y}))
                << result[i]->x << "," << result[i]->y << " case " << code;
        }
        worst = std::max(worst, count);
    }
    EXPECT_GE(worst, 5) << "the cases should include triangles that clip to many vertices";
}

// The screen corners of a scene the loader accepts (corpus file
// corners-projecting-to-infinity.zcb): model coordinates near 1e23 and 3e38 whose projection
// overflows to infinity. The crossings of its edges were NaN; counted as inside, they made the
// passes create 10 vertices where the records hold 8.
TEST(Clip, TheCornersOfTheCraftedSceneStayInsideTheRecords) {
    ScreenVertex records[kClipBufferSize + 4];
    const Point corners[3] = {{29.6000004f, 27.7000008f},
                              {3.42367794e+24f, INFINITY},
                              {-2.0233773e+17f, -2.90835081e+36f}};
    for (int i = 0; i < 3; ++i) {
        records[i] = {corners[i].x, corners[i].y, 0.0f, 0.0f,
                      computeOutcode(corners[i].x, corners[i].y)};
    }
    for (int i = kClipBufferSize; i < kClipBufferSize + 4; ++i) {
        records[i].outcode = 0x5A5A;
    }
    ScreenVertex* const* result = nullptr;
    const int count = clipPolygon(records, result);
    EXPECT_LE(count, kMaxClippedVertices);
    for (int i = kClipBufferSize; i < kClipBufferSize + 4; ++i) {
        EXPECT_EQ(records[i].outcode, 0x5A5A) << "record " << i << " written";
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(onWindowBorderOrInside({result[i]->x, result[i]->y}))
            << result[i]->x << "," << result[i]->y;
    }
}

// An infinity on one axis only still clips as the limit of a long edge.
TEST(Clip, ACornerAtInfinityClipsLikeAFarCorner) {
    const auto out = clipTriangle({50, 20}, {50, 80}, {INFINITY, 50});
    ASSERT_EQ(out.size(), 4u);
    for (Point corner : {Point{50, 20}, Point{50, 80}, Point{160, 20}, Point{160, 80}}) {
        EXPECT_TRUE(contains(out, corner)) << corner.x << "," << corner.y;
    }
}

TEST(Clip, ACornerThatIsNotANumberDropsTheTriangle) {
    EXPECT_TRUE(clipTriangle({NAN, 50}, {-10, 80}, {100, 10}).empty());
    EXPECT_TRUE(clipTriangle({50, 20}, {50, NAN}, {170, 50}).empty());
}

} // namespace
} // namespace zora6
