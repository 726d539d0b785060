#include "render3d/clip.h"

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

} // namespace
} // namespace zora6
