#include "render3d/rasteriser.h"

#include <algorithm>
#include <cmath>

#include "render3d/clip.h"

namespace zora6 {

namespace {

FrameBuffer* gTarget = nullptr;

// Working buffers, one set per kind of triangle: the clipper's vertex records and the polygon
// converted to 16.16.
ScreenVertex gFlatClip[kClipBufferSize];
FixedPoint gFlatPoints[kMaxClippedVertices];
ScreenVertex gTexturedClip[kClipBufferSize];
FixedTexPoint gTexturedPoints[kMaxClippedVertices];

// 2^30: the numerator of the reciprocal used for edges one row tall.
constexpr std::int32_t kReciprocalOne = 1 << 30;

// Walks one side of the polygon row by row: x (and, for the textured forward side, u and v)
// at the current row, and their steps per row.
struct EdgeWalker {
    int current = 0; // the vertex the current edge runs to
    int direction = 1;
    int rows = 0;    // rows left on the current edge
    Fixed x = 0, xStep = 0;
    Fixed u = 0, uStep = 0;
    Fixed v = 0, vStep = 0;
};

// The change of value per row along an edge dy tall (16.16) that covers `rows` rows. For one
// row, the reciprocal 2^30 / dy keeps a very short edge from overflowing the division.
Fixed edgeSlope(Fixed delta, Fixed dy, int rows) {
    if (rows > 1) {
        return fixDiv(delta, dy);
    }
    return fixMulShift14(delta, kReciprocalOne / dy);
}

// Sets the walker on its next edge that covers at least one row. Returns false when it
// reaches the bottom vertex first, which ends the fill.
template <class Point>
bool setupEdge(EdgeWalker& walker, const Point* points, int count, int bottom, bool carriesUv) {
    for (;;) {
        const Point& a = points[walker.current];
        const int next = (walker.current + walker.direction + count) % count;
        const Point& b = points[next];
        walker.current = next;
        const int rows = fixedCeil(b.y) - fixedCeil(a.y);
        if (rows <= 0) {
            if (next == bottom) {
                return false;
            }
            continue;
        }
        const Fixed dy = fixSub(b.y, a.y);
        const Fixed prestep = fixSub(fixedFromInt(fixedCeil(a.y)), a.y);
        walker.rows = rows;
        walker.xStep = edgeSlope(fixSub(b.x, a.x), dy, rows);
        walker.x = fixAdd(a.x, fixMul(prestep, walker.xStep));
        if constexpr (requires { a.u; }) {
            if (carriesUv) {
                walker.uStep = edgeSlope(fixSub(b.u, a.u), dy, rows);
                walker.u = fixAdd(a.u, fixMul(prestep, walker.uStep));
                walker.vStep = edgeSlope(fixSub(b.v, a.v), dy, rows);
                walker.v = fixAdd(a.v, fixMul(prestep, walker.vStep));
            }
        }
        return true;
    }
}

// One row down: false when the walker has passed the bottom vertex.
template <class Point>
bool stepWalker(EdgeWalker& walker, const Point* points, int count, int bottom, bool carriesUv) {
    if (--walker.rows > 0) {
        walker.x = fixAdd(walker.x, walker.xStep);
        walker.u = fixAdd(walker.u, walker.uStep);
        walker.v = fixAdd(walker.v, walker.vStep);
        return true;
    }
    if (walker.current == bottom) {
        return false;
    }
    return setupEdge(walker, points, count, bottom, carriesUv);
}

// Whether the polygon's corners run counter-clockwise on the screen (twice its signed area,
// exact in 64 bits, is negative with y downward). A polygon that does not, a back face or one
// of no area, fills no pixel; so it is not walked at all, which spares half a closed mesh's
// edge set-ups. Coordinates beyond +-2^28 (never after clipping) are left to the walk.
template <class Point>
bool turnsCounterClockwise(const Point* points, int count) {
    constexpr Fixed kLimit = Fixed{1} << 28;
    std::int64_t twiceArea = 0;
    for (int i = 0; i < count; ++i) {
        const Point& a = points[i];
        const Point& b = points[(i + 1) % count];
        if (a.x <= -kLimit || a.x >= kLimit || a.y <= -kLimit || a.y >= kLimit) {
            return true;
        }
        twiceArea += std::int64_t{a.x} * b.y - std::int64_t{b.x} * a.y;
    }
    return twiceArea < 0;
}

// The scanline loop shared by both fills. span(row, forward, firstColumn, endColumn) draws
// columns firstColumn to endColumn - 1 of one row. The span runs from the forward walker (next
// vertex in list order) to the backward one, so only counter-clockwise polygons fill.
template <class Point, class Span>
void fillPolygon(const Point* points, int count, bool textured, Span span) {
    if (count < 3) {
        return;
    }
    int top = 0, bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (points[i].y < points[top].y) {
            top = i;
        }
        if (points[i].y > points[bottom].y) {
            bottom = i;
        }
    }
    if (top == bottom || !turnsCounterClockwise(points, count)) {
        return;
    }
    EdgeWalker backward{top, -1};
    EdgeWalker forward{top, 1};
    if (!setupEdge(backward, points, count, bottom, false) ||
        !setupEdge(forward, points, count, bottom, textured)) {
        return;
    }
    for (int row = fixedCeil(points[top].y);; ++row) {
        const int first = fixedCeil(forward.x);
        const int end = fixedCeil(backward.x);
        if (first < end && row >= 0 && row < kFrameHeight) {
            span(row, forward, first, end);
        }
        if (!stepWalker(backward, points, count, bottom, false) ||
            !stepWalker(forward, points, count, bottom, textured)) {
            return;
        }
    }
}

int lowestSetBit(int width) {
    for (int bit = 0; bit <= 16; ++bit) {
        if ((width >> bit) & 1) {
            return bit;
        }
    }
    return 0;
}

} // namespace

void setTargetFrame(FrameBuffer* frame) { gTarget = frame; }

FrameBuffer* targetFrame() { return gTarget; }

void fillFlatPolygon(const FixedPoint* points, int count, Pixel colour) {
    if (gTarget == nullptr) {
        return;
    }
    fillPolygon(points, count, false, [colour](int row, const EdgeWalker&, int first, int end) {
        first = std::max(first, 0);
        end = std::min(end, kFrameWidth);
        Pixel* line = gTarget->pixels + row * kFrameWidth;
        std::fill(line + first, line + std::max(first, end), colour);
    });
}

SpanTexture makeSpanTexture(const Pixel* texels, int width, int height) {
    return {texels, width - 1, height - 1, lowestSetBit(width)};
}

void drawTexturedSpan(Pixel* target, int count, const SpanTexture& texture, Fixed u, Fixed v,
                      Fixed dudx, Fixed dvdx) {
    for (int i = 0; i < count; ++i) {
        const std::int32_t row = (v >> kFixedShift) & texture.heightMask;
        const std::int32_t column = (u >> kFixedShift) & texture.widthMask;
        target[i] = texture.texels[(row << texture.rowShift) + column];
        u = fixAdd(u, dudx);
        v = fixAdd(v, dvdx);
    }
}

void fillTexturedPolygon(const FixedTexPoint* points, int count, const Pixel* texels, int width,
                         int height, Fixed dudx, Fixed dvdx) {
    if (gTarget == nullptr || texels == nullptr || width < 1 || height < 1) {
        return;
    }
    const SpanTexture texture = makeSpanTexture(texels, width, height);
    fillPolygon(points, count, true,
                [&](int row, const EdgeWalker& forward, int first, int end) {
                    // From the forward edge's x to the first pixel centre on the row.
                    const Fixed s = fixSub(fixedFromInt(first), forward.x);
                    Fixed u = fixAdd(forward.u, fixMul(s, dudx));
                    Fixed v = fixAdd(forward.v, fixMul(s, dvdx));
                    if (first < 0) {
                        u = fixAdd(u, static_cast<Fixed>(static_cast<std::uint32_t>(-first) *
                                                         static_cast<std::uint32_t>(dudx)));
                        v = fixAdd(v, static_cast<Fixed>(static_cast<std::uint32_t>(-first) *
                                                         static_cast<std::uint32_t>(dvdx)));
                        first = 0;
                    }
                    end = std::min(end, kFrameWidth);
                    if (first < end) {
                        drawTexturedSpan(gTarget->pixels + row * kFrameWidth + first, end - first,
                                         texture, u, v, dudx, dvdx);
                    }
                });
}

namespace {

void setOutcodes(ScreenVertex* triangle) {
    for (int i = 0; i < 3; ++i) {
        triangle[i].outcode = computeOutcode(triangle[i].x, triangle[i].y);
    }
}

std::int32_t sharedOutcode(const ScreenVertex* t) {
    return t[0].outcode & t[1].outcode & t[2].outcode;
}

std::int32_t anyOutcode(const ScreenVertex* t) {
    return t[0].outcode | t[1].outcode | t[2].outcode;
}

FixedPoint toFixedPoint(const ScreenVertex& vertex) {
    return {toFixed(vertex.x), toFixed(vertex.y)};
}

FixedTexPoint toFixedTexPoint(const ScreenVertex& vertex) {
    return {toFixed(vertex.x), toFixed(vertex.y), toFixed(vertex.u), toFixed(vertex.v)};
}

} // namespace

void drawFlatTriangle(ScreenVertex triangle[3], Pixel colour) {
    setOutcodes(triangle);
    if (sharedOutcode(triangle) != 0) {
        return;
    }
    if (anyOutcode(triangle) == 0) {
        for (int i = 0; i < 3; ++i) {
            gFlatPoints[i] = toFixedPoint(triangle[i]);
        }
        fillFlatPolygon(gFlatPoints, 3, colour);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        gFlatClip[i] = {triangle[i].x, triangle[i].y, 0.0f, 0.0f, triangle[i].outcode};
    }
    ScreenVertex* const* clipped = nullptr;
    const int count = clipPolygon(gFlatClip, clipped);
    if (count < 3) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        gFlatPoints[i] = toFixedPoint(*clipped[i]);
    }
    fillFlatPolygon(gFlatPoints, count, colour);
}

void drawTexturedTriangle(ScreenVertex triangle[3], const Pixel* texels, int width, int height) {
    if (texels == nullptr || width < 1 || height < 1) {
        return;
    }
    setOutcodes(triangle);
    if (sharedOutcode(triangle) != 0) {
        return;
    }
    const ScreenVertex& p = triangle[0];
    const ScreenVertex& q = triangle[1];
    const ScreenVertex& r = triangle[2];
    // Twice the signed area (single precision); its sign does not matter here.
    const float d = (p.x - r.x) * (q.y - r.y) - (q.x - r.x) * (p.y - r.y);
    if (d == 0.0f || std::isnan(d)) {
        return;
    }
    // The gradients of the plane through the three corners, in 16.16 per pixel to the right.
    const double k = 65536.0 / static_cast<double>(d);
    const float uNumerator = (p.u - r.u) * (q.y - r.y) - (q.u - r.u) * (p.y - r.y);
    const float vNumerator = (p.v - r.v) * (q.y - r.y) - (q.v - r.v) * (p.y - r.y);
    const Fixed dudx = toInt(static_cast<double>(uNumerator) * k);
    const Fixed dvdx = toInt(static_cast<double>(vNumerator) * k);
    if (anyOutcode(triangle) == 0) {
        for (int i = 0; i < 3; ++i) {
            gTexturedPoints[i] = toFixedTexPoint(triangle[i]);
        }
        fillTexturedPolygon(gTexturedPoints, 3, texels, width, height, dudx, dvdx);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        gTexturedClip[i] = triangle[i];
    }
    ScreenVertex* const* clipped = nullptr;
    const int count = clipPolygon(gTexturedClip, clipped);
    if (count < 3) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        gTexturedPoints[i] = toFixedTexPoint(*clipped[i]);
    }
    fillTexturedPolygon(gTexturedPoints, count, texels, width, height, dudx, dvdx);
}

} // namespace zora6
