#include "render3d/clip.h"

namespace zora6 {

namespace {

// Two lists of vertex pointers used alternately as input and output of the passes; a list of
// n vertices holds a copy of its first pointer in slot n.
constexpr int kListSlots = 12;
ScreenVertex* listA[kListSlots];
ScreenVertex* listB[kListSlots];

struct ClipEdge {
    std::int32_t bit; // the outcode bit of this edge
    bool clipsX;      // the clipped coordinate: x for the left and right edges, y otherwise
    float value;      // the edge's coordinate
};

constexpr ClipEdge kEdges[4] = {
    {kOutsideLeft, true, kClipLeft},
    {kOutsideRight, true, kClipRight},
    {kOutsideTop, false, kClipTop},
    {kOutsideBottom, false, kClipBottom},
};

std::int32_t yOutcode(float y) {
    return (y < kClipTop ? kOutsideTop : 0) | (y > kClipBottom ? kOutsideBottom : 0);
}

std::int32_t xOutcode(float x) {
    return (x < kClipLeft ? kOutsideLeft : 0) | (x > kClipRight ? kOutsideRight : 0);
}

float lerp(double t, float from, float to) {
    return static_cast<float>((1.0 - t) * from + t * to);
}

// The point where the edge cur -> next crosses the clip edge; the other coordinate, u and v
// interpolated. The outcode keeps only the bits of the other axis, recomputed.
void makeCrossing(ScreenVertex& out, const ScreenVertex& cur, const ScreenVertex& next,
                  const ClipEdge& edge) {
    const float curC = edge.clipsX ? cur.x : cur.y;
    const float nextC = edge.clipsX ? next.x : next.y;
    const double t = (static_cast<double>(edge.value) - curC) / (static_cast<double>(nextC) - curC);
    out.u = lerp(t, cur.u, next.u);
    out.v = lerp(t, cur.v, next.v);
    if (edge.clipsX) {
        out.x = edge.value;
        out.y = lerp(t, cur.y, next.y);
        out.outcode = yOutcode(out.y);
    } else {
        out.y = edge.value;
        out.x = lerp(t, cur.x, next.x);
        out.outcode = xOutcode(out.x);
    }
}

// One pass: keeps the vertices inside the edge and adds a crossing wherever the polygon's
// border passes the edge. Returns the output count; the output is closed when close is set.
int clipPass(ScreenVertex* const* in, int count, ScreenVertex** out, const ClipEdge& edge,
             ScreenVertex*& nextFree, bool close) {
    int outCount = 0;
    for (int i = 0; i < count; ++i) {
        ScreenVertex* cur = in[i];
        ScreenVertex* next = in[i + 1];
        if ((cur->outcode & edge.bit) == 0) {
            out[outCount++] = cur;
        }
        if (((cur->outcode ^ next->outcode) & edge.bit) != 0) {
            makeCrossing(*nextFree, *cur, *next, edge);
            out[outCount++] = nextFree++;
        }
    }
    if (close && outCount > 0) {
        out[outCount] = out[0];
    }
    return outCount;
}

} // namespace

std::int32_t computeOutcode(float x, float y) { return yOutcode(y) | xOutcode(x); }

int clipPolygon(ScreenVertex* vertices, ScreenVertex* const*& result) {
    ScreenVertex* nextFree = vertices + 3;
    listA[0] = &vertices[0];
    listA[1] = &vertices[1];
    listA[2] = &vertices[2];
    listA[3] = &vertices[0];
    int count = 3;
    count = clipPass(listA, count, listB, kEdges[0], nextFree, true);
    count = clipPass(listB, count, listA, kEdges[1], nextFree, true);
    count = clipPass(listA, count, listB, kEdges[2], nextFree, true);
    count = clipPass(listB, count, listA, kEdges[3], nextFree, false);
    result = listA;
    return count;
}

} // namespace zora6
