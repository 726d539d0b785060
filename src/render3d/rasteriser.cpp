#include "render3d/rasteriser.h"

#include <algorithm>
#include <bit>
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

// Corners beyond +-2^28 in 16.16 (never after clipping) are left to the walk: the area and
// bound tests below would overflow on them.
constexpr Fixed kCoordinateLimit = Fixed{1} << 28;

// An edge's values at the current row, and their steps per row: x and, on the forward side
// of a textured fill, u and v.
struct EdgeState {
    int rows = 0; // rows left on the edge
    Fixed x = 0, xStep = 0;
    Fixed u = 0, uStep = 0;
    Fixed v = 0, vStep = 0;
};

// Walks one side of the polygon row by row, edge after edge.
struct EdgeWalker : EdgeState {
    int current = 0; // the vertex the current edge runs to
    int direction = 1;
};

// The change of value per row along an edge dy tall (16.16) that covers `rows` rows. For one
// row, the reciprocal 2^30 / dy keeps a very short edge from overflowing the division.
Fixed edgeSlope(Fixed delta, Fixed dy, int rows) {
    if (rows > 1) {
        return fixDiv(delta, dy);
    }
    return fixMulShift14(delta, kReciprocalOne / dy);
}

// Sets edge on a -> b, which covers rows >= 1 rows: the values at the first row, ceil(a.y),
// and their steps (u and v only with kCarriesUv).
template <bool kCarriesUv, class Point>
inline void startEdge(EdgeState& edge, const Point& a, const Point& b, int rows) {
    const Fixed dy = fixSub(b.y, a.y);
    const Fixed prestep = fixSub(fixedFromInt(fixedCeil(a.y)), a.y);
    edge.rows = rows;
    edge.xStep = edgeSlope(fixSub(b.x, a.x), dy, rows);
    edge.x = fixAdd(a.x, fixMul(prestep, edge.xStep));
    if constexpr (kCarriesUv && requires { a.u; }) {
        edge.uStep = edgeSlope(fixSub(b.u, a.u), dy, rows);
        edge.u = fixAdd(a.u, fixMul(prestep, edge.uStep));
        edge.vStep = edgeSlope(fixSub(b.v, a.v), dy, rows);
        edge.v = fixAdd(a.v, fixMul(prestep, edge.vStep));
    }
}

// One row down the edge (u and v only with kCarriesUv).
template <bool kCarriesUv = true>
void stepEdge(EdgeState& edge) {
    edge.x = fixAdd(edge.x, edge.xStep);
    if constexpr (kCarriesUv) {
        edge.u = fixAdd(edge.u, edge.uStep);
        edge.v = fixAdd(edge.v, edge.vStep);
    }
}

// The corner after `from` going `direction` (+1 or -1) round a polygon of count corners.
int nextCorner(int from, int direction, int count) {
    const int next = from + direction;
    return next < 0 ? count - 1 : next == count ? 0 : next;
}

// Sets the walker on its next edge that covers at least one row. Returns false when it
// reaches the bottom vertex first, which ends the fill.
template <class Point>
bool setupEdge(EdgeWalker& walker, const Point* points, int count, int bottom, bool carriesUv) {
    for (;;) {
        const Point& a = points[walker.current];
        const int next = nextCorner(walker.current, walker.direction, count);
        const Point& b = points[next];
        walker.current = next;
        const int rows = fixedCeil(b.y) - fixedCeil(a.y);
        if (rows <= 0) {
            if (next == bottom) {
                return false;
            }
            continue;
        }
        if (carriesUv) {
            startEdge<true>(walker, a, b, rows);
        } else {
            startEdge<false>(walker, a, b, rows);
        }
        return true;
    }
}

// One row down: false when the walker has passed the bottom vertex.
template <class Point>
bool stepWalker(EdgeWalker& walker, const Point* points, int count, int bottom, bool carriesUv) {
    if (--walker.rows > 0) {
        stepEdge(walker);
        return true;
    }
    if (walker.current == bottom) {
        return false;
    }
    return setupEdge(walker, points, count, bottom, carriesUv);
}

// Whether a 16.16 coordinate lies strictly within +-kCoordinateLimit.
bool withinLimit(Fixed c) {
    return static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(kCoordinateLimit - 1) <
           static_cast<std::uint32_t>(2 * kCoordinateLimit - 1);
}

template <class Point>
bool withinLimit(const Point& p) {
    return withinLimit(p.x) && withinLimit(p.y);
}

// Whether the polygon's corners run counter-clockwise on the screen (twice its signed area,
// exact in 64 bits, is negative with y downward). A polygon that does not, a back face or one
// of no area, fills no pixel; so it is not walked at all, which spares half a closed mesh's
// edge set-ups. Coordinates beyond the limit are left to the walk.
template <class Point>
bool turnsCounterClockwise(const Point* points, int count) {
    std::int64_t twiceArea = 0;
    for (int i = 0; i < count; ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1 == count ? 0 : i + 1];
        if (!withinLimit(a)) {
            return true;
        }
        twiceArea += std::int64_t{a.x} * b.y - std::int64_t{b.x} * a.y;
    }
    return twiceArea < 0;
}

// Columns first to end - 1 (0 <= first < end <= 64) as bits of one coverage word.
constexpr std::uint64_t columnBits(int first, int end) {
    return (~std::uint64_t{0} >> (64 - (end - first))) << first;
}

// A coverage row's words when the row has every pixel: 64 columns in each but the last, the
// frame's remaining columns in that.
constexpr std::uint64_t kLastWordFull = columnBits(0, kFrameWidth - 64 * (Coverage::kWords - 1));

bool rowIsFull(const std::uint64_t* words) {
    for (int word = 0; word + 1 < Coverage::kWords; ++word) {
        if (words[word] != ~std::uint64_t{0}) {
            return false;
        }
    }
    return words[Coverage::kWords - 1] == kLastWordFull;
}

// One past the last row of top to bottom - 1 (clamped to the frame) that is not full, or the
// clamped top when they all are: a walk from top that stops there writes every pixel one to
// bottom would. Every row's end without the quick tests.
int openRowsEnd(const Coverage& coverage, int top, int bottom) {
    top = std::max(top, 0);
    bottom = std::min(bottom, kFrameHeight);
    if (!coverage.quickHiddenTests) {
        return std::max(bottom, top);
    }
    for (int row = bottom - 1; row >= top;) {
        const int word = row >> 6;
        // The open rows of the word up to row.
        const std::uint64_t open =
            ~coverage.fullRows[word] & (~std::uint64_t{0} >> (63 - (row & 63)));
        if (open != 0) {
            const int last = word * 64 + 63 - std::countl_zero(open);
            return last >= top ? last + 1 : top;
        }
        row = word * 64 - 1;
    }
    return top;
}

template <class Point>
bool allWithinLimit(const Point* points, int count) {
    for (int i = 0; i < count; ++i) {
        if (!withinLimit(points[i])) {
            return false;
        }
    }
    return true;
}

// Calls fill(from, to) for each run of columns base + i (bit i of span) that the coverage word
// does not have yet, and adds span to it; returns whether any was open. Mostly a span is
// wholly open, one fill.
template <class Fill>
bool fillOpenRuns(std::uint64_t& covered, int base, std::uint64_t span, Fill& fill) {
    std::uint64_t open = span & ~covered;
    covered |= span;
    if (open == span) {
        fill(base + std::countr_zero(span), base + 64 - std::countl_zero(span));
        return true;
    }
    const bool anyOpen = open != 0;
    while (open != 0) {
        const int start = std::countr_zero(open);
        const int length = std::countr_one(open >> start);
        fill(base + start, base + start + length);
        open &= open + (open & (~open + 1)); // the carry clears the lowest run
    }
    return anyOpen;
}

// Whether the coverage has every column first to end - 1 of the row (inside the frame,
// first < end). Inline and without the fill's bookkeeping: a hidden face asks it of each row
// it walks.
[[gnu::always_inline]] inline bool coversSpan(const Coverage& coverage, int row, int first,
                                              int end) {
    const std::uint64_t* words = coverage.rows[row];
    const int lastWord = (end - 1) >> 6;
    for (int word = first >> 6; word <= lastWord; ++word) {
        const int base = word * 64;
        const std::uint64_t want =
            columnBits(std::max(first, base) - base, std::min(end, base + 64) - base);
        if ((words[word] & want) != want) {
            return false;
        }
    }
    return true;
}

// Calls fill(from, to) for each run of columns from, ..., to - 1 within [first, end) (inside
// the frame, first < end) of the row that the coverage does not have yet, and adds [first, end)
// to the row, marking it full when it is. A run never crosses a 64-column word.
template <class Fill>
void forUncoveredRuns(Coverage& coverage, int row, int first, int end, Fill fill) {
    std::uint64_t* words = coverage.rows[row];
    const int lastWord = (end - 1) >> 6;
    bool anyOpen = false;
    for (int word = first >> 6; word <= lastWord; ++word) {
        const int base = word * 64;
        anyOpen |= fillOpenRuns(
            words[word], base,
            columnBits(std::max(first, base) - base, std::min(end, base + 64) - base), fill);
    }
    if (anyOpen && rowIsFull(words)) {
        coverage.fullRows[row >> 6] |= std::uint64_t{1} << (row & 63);
    }
}

// The lowest and highest corner (the first of equal ones); false when the polygon fills no
// pixel: fewer than 3 corners, no height or not counter-clockwise. (A face hidden by the
// coverage is not tested here from its corners: a near-level edge's stepped x can run past
// them, so only its walk says which pixels it fills; the walk stops at its last open row.)
template <class Point>
bool findWalkEnds(const Point* points, int count, int& top, int& bottom) {
    if (count < 3) {
        return false;
    }
    top = 0;
    bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (points[i].y < points[top].y) {
            top = i;
        }
        if (points[i].y > points[bottom].y) {
            bottom = i;
        }
    }
    return top != bottom && turnsCounterClockwise(points, count);
}

// findWalkEnds for a triangle whose corners lie within the limit (one inside the window), in
// straight-line code. Within the limit the corners' differences are below 2^29, so twice the
// area is exact as two products of differences.
template <class Point>
inline bool findTriangleEnds(const Point* p, int& top, int& bottom) {
    top = p[1].y < p[0].y ? 1 : 0;
    top = p[2].y < p[top].y ? 2 : top;
    bottom = p[1].y > p[0].y ? 1 : 0;
    bottom = p[2].y > p[bottom].y ? 2 : bottom;
    const std::int64_t twiceArea = std::int64_t{fixSub(p[1].x, p[0].x)} * fixSub(p[2].y, p[0].y) -
                                   std::int64_t{fixSub(p[2].x, p[0].x)} * fixSub(p[1].y, p[0].y);
    return top != bottom && twiceArea < 0;
}

// The scanline loop for any convex polygon, from the ends findWalkEnds found.
// span(row, forward, firstColumn, endColumn) draws columns firstColumn to endColumn - 1 of one
// row. The span runs from the forward walker (next vertex in list order) to the backward one,
// so only counter-clockwise polygons fill.
template <class Point, class Span>
void walkPolygon(const Point* points, int count, int top, int bottom, bool textured, Span span) {
    EdgeWalker backward;
    backward.current = top;
    backward.direction = -1;
    EdgeWalker forward;
    forward.current = top;
    forward.direction = 1;
    if (!setupEdge(backward, points, count, bottom, false) ||
        !setupEdge(forward, points, count, bottom, textured)) {
        return;
    }
    const int topRow = fixedCeil(points[top].y);
    const int endRow = span.rowsEnd(topRow, fixedCeil(points[bottom].y));
    for (int row = topRow; row < endRow; ++row) {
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

// Rows row to endRow - 1 between two edges, stepping both (u and v only on the forward edge of
// a textured fill); returns endRow. Always inline: a face of the show's scenes spans one or two
// rows, and a call per edge pair cost more than its rows (saving and restoring six registers,
// the edges through memory).
template <bool kTextured, class Span>
[[gnu::always_inline]] inline int walkRows(int row, int endRow, EdgeState& forward,
                                           EdgeState& backward, const Span& span) {
    for (; row < endRow; ++row) {
        const int first = fixedCeil(forward.x);
        const int end = fixedCeil(backward.x);
        if (first < end && row >= 0 && row < kFrameHeight) {
            span(row, forward, first, end);
        }
        stepEdge<false>(backward);
        stepEdge<kTextured>(forward);
    }
    return row;
}

// walkPolygon for a triangle, with the same spans and none of its corner bookkeeping: one side
// is the edge top -> bottom, the other the edges top -> middle -> bottom; the rows run from
// ceil(top) to before ceil(bottom), the short edges taking over at ceil(middle). (walkPolygon
// skips an edge that covers no row, and ends where the walkers reach the bottom corner.) Both
// end early where the span says the rows left would write nothing; the edges' slopes are those
// of their whole height all the same.
template <bool kTextured, class Point, class Span>
void walkTriangle(const Point* points, int top, int bottom, const Span& span) {
    const int afterTop = top == 2 ? 0 : top + 1;  // where the forward walker heads
    const int beforeTop = top == 0 ? 2 : top - 1; // where the backward walker heads
    const bool forwardIsLong = afterTop == bottom;
    const Point& a = points[top];
    const Point& m = points[forwardIsLong ? beforeTop : afterTop];
    const Point& b = points[bottom];
    const int topRow = fixedCeil(a.y);
    const int middleRow = fixedCeil(m.y);
    const int bottomRow = fixedCeil(b.y);
    if (bottomRow <= topRow) {
        return;
    }
    const int endRow = span.rowsEnd(topRow, bottomRow);
    if (endRow <= topRow) {
        return;
    }
    EdgeState longEdge, shortEdge;
    if (forwardIsLong) {
        startEdge<kTextured>(longEdge, a, b, bottomRow - topRow);
        if (middleRow > topRow) {
            startEdge<false>(shortEdge, a, m, middleRow - topRow);
            walkRows<kTextured>(topRow, std::min(middleRow, endRow), longEdge, shortEdge, span);
        }
        if (endRow > middleRow) {
            startEdge<false>(shortEdge, m, b, bottomRow - middleRow);
            walkRows<kTextured>(middleRow, endRow, longEdge, shortEdge, span);
        }
        return;
    }
    startEdge<false>(longEdge, a, b, bottomRow - topRow);
    if (middleRow > topRow) {
        startEdge<kTextured>(shortEdge, a, m, middleRow - topRow);
        walkRows<kTextured>(topRow, std::min(middleRow, endRow), shortEdge, longEdge, span);
    }
    if (endRow > middleRow) {
        startEdge<kTextured>(shortEdge, m, b, bottomRow - middleRow);
        walkRows<kTextured>(middleRow, endRow, shortEdge, longEdge, span);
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

// What drawTexturedSpan does, inline in the span loops (most spans are a few pixels long, so
// the call would cost as much as the texels).
inline void copyTexels(Pixel* target, int count, const SpanTexture& texture, Fixed u, Fixed v,
                       Fixed dudx, Fixed dvdx) {
    for (int i = 0; i < count; ++i) {
        const std::int32_t row = (v >> kFixedShift) & texture.heightMask;
        const std::int32_t column = (u >> kFixedShift) & texture.widthMask;
        target[i] = texture.texels[(row << texture.rowShift) + column];
        u = fixAdd(u, dudx);
        v = fixAdd(v, dvdx);
    }
}

// steps x step in 16.16 with the wrap-around of 32-bit words: what adding step steps times
// gives.
Fixed stepsOf(std::uint32_t steps, Fixed step) {
    return static_cast<Fixed>(steps * static_cast<std::uint32_t>(step));
}

// The span of a flat fill: columns first to end - 1 of the row in colour (those the coverage
// does not have yet, when there is one).
struct FlatSpan {
    Pixel colour;
    Coverage* coverage;

    // Where a walk of rows top to bottom - 1 may stop: past the last row this span could write.
    int rowsEnd(int top, int bottom) const {
        return coverage == nullptr ? bottom : openRowsEnd(*coverage, top, bottom);
    }

    void operator()(int row, const EdgeState&, int first, int end) const {
        first = std::max(first, 0);
        end = std::min(end, kFrameWidth);
        if (first >= end) {
            return;
        }
        Pixel* line = gTarget->pixels + row * kFrameWidth;
        if (coverage == nullptr) {
            std::fill(line + first, line + end, colour);
            return;
        }
        if (coverage->quickHiddenTests && coversSpan(*coverage, row, first, end)) {
            return;
        }
        forUncoveredRuns(*coverage, row, first, end,
                         [&](int from, int to) { std::fill(line + from, line + to, colour); });
    }
};

// The span of a textured fill: u and v start from the forward edge's at the row and step by
// dudx and dvdx per column.
struct TexturedSpan {
    const SpanTexture& texture;
    Fixed dudx, dvdx;
    Coverage* coverage;

    int rowsEnd(int top, int bottom) const {
        return coverage == nullptr ? bottom : openRowsEnd(*coverage, top, bottom);
    }

    // Inline, with the hidden test in it: a hidden face's rows cost no call each.
    [[gnu::always_inline]] void operator()(int row, const EdgeState& forward, int first,
                                           int end) const {
        if (coverage == nullptr) {
            plainSpan(row, forward, first, end);
            return;
        }
        const int start = std::max(first, 0);
        const int stop = std::min(end, kFrameWidth);
        if (start < stop &&
            !(coverage->quickHiddenTests && coversSpan(*coverage, row, start, stop))) {
            coveredSpan(row, forward, first, end);
        }
    }

    void plainSpan(int row, const EdgeState& forward, int first, int end) const {
        // From the forward edge's x to the first pixel centre on the row.
        const Fixed s = fixSub(fixedFromInt(first), forward.x);
        Fixed u = fixAdd(forward.u, fixMul(s, dudx));
        Fixed v = fixAdd(forward.v, fixMul(s, dvdx));
        if (first < 0) {
            const auto skipped = static_cast<std::uint32_t>(-first);
            u = fixAdd(u, stepsOf(skipped, dudx));
            v = fixAdd(v, stepsOf(skipped, dvdx));
            first = 0;
        }
        end = std::min(end, kFrameWidth);
        if (first < end) {
            copyTexels(gTarget->pixels + row * kFrameWidth + first, end - first, texture, u, v,
                       dudx, dvdx);
        }
    }

    // The same texels, only in the runs the coverage does not have yet (a span within the frame
    // that it does not have whole); u and v are worked out only for the runs written, stepped
    // from the row's first pixel centre in 32-bit wrap-around as above.
    void coveredSpan(int row, const EdgeState& forward, int first, int end) const {
        const int start = std::max(first, 0);
        end = std::min(end, kFrameWidth);
        Pixel* line = gTarget->pixels + row * kFrameWidth;
        forUncoveredRuns(*coverage, row, start, end, [&](int from, int to) {
            const Fixed s = fixSub(fixedFromInt(first), forward.x);
            const auto skipped = static_cast<std::uint32_t>(from - first);
            const Fixed u = fixAdd(fixAdd(forward.u, fixMul(s, dudx)), stepsOf(skipped, dudx));
            const Fixed v = fixAdd(fixAdd(forward.v, fixMul(s, dvdx)), stepsOf(skipped, dvdx));
            copyTexels(line + from, to - from, texture, u, v, dudx, dvdx);
        });
    }
};

bool usableSpanTexture(const SpanTexture& texture) {
    return texture.texels != nullptr && texture.widthMask >= 0 && texture.heightMask >= 0;
}

} // namespace

void setTargetFrame(FrameBuffer* frame) { gTarget = frame; }

FrameBuffer* targetFrame() { return gTarget; }

void clearCoverage(Coverage& coverage, bool quickHiddenTests) {
    coverage = Coverage{};
    coverage.quickHiddenTests = quickHiddenTests;
}

SpanTexture makeSpanTexture(const Pixel* texels, int width, int height) {
    return {texels, width - 1, height - 1, lowestSetBit(width)};
}

void drawTexturedSpan(Pixel* target, int count, const SpanTexture& texture, Fixed u, Fixed v,
                      Fixed dudx, Fixed dvdx) {
    copyTexels(target, count, texture, u, v, dudx, dvdx);
}

void fillFlatPolygon(const FixedPoint* points, int count, Pixel colour, Coverage* coverage) {
    int top = 0, bottom = 0;
    if (gTarget != nullptr && findWalkEnds(points, count, top, bottom)) {
        walkPolygon(points, count, top, bottom, false, FlatSpan{colour, coverage});
    }
}

void fillTexturedPolygon(const FixedTexPoint* points, int count, const Pixel* texels, int width,
                         int height, Fixed dudx, Fixed dvdx, Coverage* coverage) {
    if (gTarget == nullptr || texels == nullptr || width < 1 || height < 1) {
        return;
    }
    const SpanTexture texture = makeSpanTexture(texels, width, height);
    int top = 0, bottom = 0;
    if (findWalkEnds(points, count, top, bottom)) {
        walkPolygon(points, count, top, bottom, true, TexturedSpan{texture, dudx, dvdx, coverage});
    }
}

void fillFlatTriangle(const FixedPoint points[3], Pixel colour, Coverage* coverage) {
    if (!allWithinLimit(points, 3)) {
        fillFlatPolygon(points, 3, colour, coverage);
        return;
    }
    int top = 0, bottom = 0;
    if (gTarget != nullptr && findTriangleEnds(points, top, bottom)) {
        walkTriangle<false>(points, top, bottom, FlatSpan{colour, coverage});
    }
}

void fillTexturedTriangle(const FixedTexPoint points[3], const SpanTexture& texture, Fixed dudx,
                          Fixed dvdx, Coverage* coverage) {
    if (gTarget == nullptr || !usableSpanTexture(texture)) {
        return;
    }
    int top = 0, bottom = 0;
    if (!allWithinLimit(points, 3)) {
        if (findWalkEnds(points, 3, top, bottom)) {
            walkPolygon(points, 3, top, bottom, true, TexturedSpan{texture, dudx, dvdx, coverage});
        }
        return;
    }
    if (findTriangleEnds(points, top, bottom)) {
        walkTriangle<true>(points, top, bottom, TexturedSpan{texture, dudx, dvdx, coverage});
    }
}

TriangleCorner makeTriangleCorner(float x, float y, float u, float v) {
    return {x, y, u, v, toFixed(x), toFixed(y), computeOutcode(x, y)};
}

namespace {

std::int32_t sharedOutcode(const TriangleCorner* t) {
    return t[0].outcode & t[1].outcode & t[2].outcode;
}

std::int32_t anyOutcode(const TriangleCorner* t) {
    return t[0].outcode | t[1].outcode | t[2].outcode;
}

FixedPoint toFixedPoint(const ScreenVertex& vertex) {
    return {toFixed(vertex.x), toFixed(vertex.y)};
}

FixedTexPoint toFixedTexPoint(const ScreenVertex& vertex) {
    return {toFixed(vertex.x), toFixed(vertex.y), toFixed(vertex.u), toFixed(vertex.v)};
}

// The triangle's corners as clipper records (u and v zero for a flat one), into records 0-2.
void toClipRecords(const TriangleCorner* t, ScreenVertex* records, bool carriesUv) {
    for (int i = 0; i < 3; ++i) {
        records[i] = {t[i].x, t[i].y, carriesUv ? t[i].u : 0.0f, carriesUv ? t[i].v : 0.0f,
                      t[i].outcode};
    }
}

// The gradients of u and v over the screen, in 16.16 texels per pixel to the right, from the
// plane through the three corners; false when the corners span no area (single precision).
inline bool textureGradients(const TriangleCorner* t, Fixed& dudx, Fixed& dvdx) {
    const TriangleCorner& p = t[0];
    const TriangleCorner& q = t[1];
    const TriangleCorner& r = t[2];
    // Twice the signed area; its sign does not matter here.
    const float d = (p.x - r.x) * (q.y - r.y) - (q.x - r.x) * (p.y - r.y);
    if (d == 0.0f || std::isnan(d)) {
        return false;
    }
    const double k = 65536.0 / static_cast<double>(d);
    const float uNumerator = (p.u - r.u) * (q.y - r.y) - (q.u - r.u) * (p.y - r.y);
    const float vNumerator = (p.v - r.v) * (q.y - r.y) - (q.v - r.v) * (p.y - r.y);
    dudx = toInt(static_cast<double>(uNumerator) * k);
    dvdx = toInt(static_cast<double>(vNumerator) * k);
    return true;
}

} // namespace

void drawFlatFace(const TriangleCorner corners[3], Pixel colour, Coverage* coverage) {
    if (gTarget == nullptr || sharedOutcode(corners) != 0) {
        return;
    }
    if (anyOutcode(corners) == 0) {
        const FixedPoint points[3] = {{corners[0].fixedX, corners[0].fixedY},
                                      {corners[1].fixedX, corners[1].fixedY},
                                      {corners[2].fixedX, corners[2].fixedY}};
        int top = 0, bottom = 0;
        if (findTriangleEnds(points, top, bottom)) {
            walkTriangle<false>(points, top, bottom, FlatSpan{colour, coverage});
        }
        return;
    }
    toClipRecords(corners, gFlatClip, false);
    ScreenVertex* const* clipped = nullptr;
    const int count = clipPolygon(gFlatClip, clipped);
    for (int i = 0; i < count; ++i) {
        gFlatPoints[i] = toFixedPoint(*clipped[i]);
    }
    fillFlatPolygon(gFlatPoints, count, colour, coverage);
}

void drawTexturedFace(const TriangleCorner corners[3], const SpanTexture& texture,
                      Coverage* coverage) {
    if (gTarget == nullptr || !usableSpanTexture(texture) || sharedOutcode(corners) != 0) {
        return;
    }
    if (anyOutcode(corners) == 0) {
        FixedTexPoint points[3];
        for (int i = 0; i < 3; ++i) {
            points[i] = {corners[i].fixedX, corners[i].fixedY, toFixed(corners[i].u),
                         toFixed(corners[i].v)};
        }
        // The cheap tests first: many faces a scene hands over are hidden or too small to fill.
        int top = 0, bottom = 0;
        Fixed dudx = 0, dvdx = 0;
        if (findTriangleEnds(points, top, bottom) && textureGradients(corners, dudx, dvdx)) {
            walkTriangle<true>(points, top, bottom, TexturedSpan{texture, dudx, dvdx, coverage});
        }
        return;
    }
    toClipRecords(corners, gTexturedClip, true);
    ScreenVertex* const* clipped = nullptr;
    const int count = clipPolygon(gTexturedClip, clipped);
    for (int i = 0; i < count; ++i) {
        gTexturedPoints[i] = toFixedTexPoint(*clipped[i]);
    }
    int top = 0, bottom = 0;
    Fixed dudx = 0, dvdx = 0;
    if (findWalkEnds(gTexturedPoints, count, top, bottom) &&
        textureGradients(corners, dudx, dvdx)) {
        walkPolygon(gTexturedPoints, count, top, bottom, true,
                    TexturedSpan{texture, dudx, dvdx, coverage});
    }
}

void drawFlatTriangle(ScreenVertex triangle[3], Pixel colour) {
    TriangleCorner corners[3];
    for (int i = 0; i < 3; ++i) {
        corners[i] = makeTriangleCorner(triangle[i].x, triangle[i].y, 0.0f, 0.0f);
        triangle[i].outcode = corners[i].outcode;
    }
    drawFlatFace(corners, colour, nullptr);
}

void drawTexturedTriangle(ScreenVertex triangle[3], const Pixel* texels, int width, int height) {
    if (texels == nullptr || width < 1 || height < 1) {
        return;
    }
    TriangleCorner corners[3];
    for (int i = 0; i < 3; ++i) {
        corners[i] = makeTriangleCorner(triangle[i].x, triangle[i].y, triangle[i].u, triangle[i].v);
        triangle[i].outcode = corners[i].outcode;
    }
    drawTexturedFace(corners, makeSpanTexture(texels, width, height), nullptr);
}

} // namespace zora6
