#include "render3d/clip.h"

#include <cmath>

namespace zora6 {

namespace {

// Two lists of vertex pointers used alternately as input and output of the passes; a list of
// n vertices (at most kMaxClippedVertices) holds a copy of its first pointer in slot n.
constexpr int kListSlots = kMaxClippedVertices + 1;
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

float lerp(double t, float from, float to) { return static_cast<float>((1.0 - t) * from + t * to); }

// The point where the edge cur -> next crosses the clip edge; the other coordinate, u and v
// interpolated. The outcode keeps only the bits of the other axis, recomputed. An edge from an
// infinite coordinate is interpolated from its other end (t from infinity is not a number).
// False when the crossing's other coordinate is not a number (both ends infinite).
bool makeCrossing(ScreenVertex& out, const ScreenVertex& edgeStart, const ScreenVertex& edgeEnd,
                  const ClipEdge& edge) {
    const bool fromEnd = std::isinf(edge.clipsX ? edgeStart.x : edgeStart.y);
    const ScreenVertex& cur = fromEnd ? edgeEnd : edgeStart;
    const ScreenVertex& next = fromEnd ? edgeStart : edgeEnd;
    const float curC = edge.clipsX ? cur.x : cur.y;
    const float nextC = edge.clipsX ? next.x : next.y;
    const double t = (static_cast<double>(edge.value) - curC) / (static_cast<double>(nextC) - curC);
    out.u = lerp(t, cur.u, next.u);
    out.v = lerp(t, cur.v, next.v);
    if (edge.clipsX) {
        out.x = edge.value;
        out.y = lerp(t, cur.y, next.y);
        out.outcode = yOutcode(out.y);
        return !std::isnan(out.y);
    }
    out.y = edge.value;
    out.x = lerp(t, cur.x, next.x);
    out.outcode = xOutcode(out.x);
    return !std::isnan(out.x);
}

// Where the passes write: the output list's room and the caller's unused vertex records.
struct ClipRoom {
    ScreenVertex* nextFree;
    ScreenVertex* end;
};

// One pass: keeps the vertices inside the edge and adds a crossing wherever the polygon's
// border passes the edge. Returns the output count (0 when the output would not fit in
// kMaxClippedVertices or the records run out); the output is closed when close is set.
int clipPass(ScreenVertex* const* in, int count, ScreenVertex** out, const ClipEdge& edge,
             ClipRoom& room, bool close) {
    int outCount = 0;
    for (int i = 0; i < count; ++i) {
        ScreenVertex* cur = in[i];
        ScreenVertex* next = in[i + 1];
        if ((cur->outcode & edge.bit) == 0) {
            if (outCount == kMaxClippedVertices) {
                return 0;
            }
            out[outCount++] = cur;
        }
        if (((cur->outcode ^ next->outcode) & edge.bit) != 0) {
            if (outCount == kMaxClippedVertices || room.nextFree == room.end ||
                !makeCrossing(*room.nextFree, *cur, *next, edge)) {
                return 0;
            }
            out[outCount++] = room.nextFree++;
        }
    }
    if (close && outCount > 0) {
        out[outCount] = out[0];
    }
    return outCount;
}

} // namespace

int clipPolygon(ScreenVertex* vertices, ScreenVertex* const*& result) {
    result = listA;
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(vertices[i].x) || std::isnan(vertices[i].y)) {
            return 0;
        }
    }
    ClipRoom room{vertices + 3, vertices + kClipBufferSize};
    listA[0] = &vertices[0];
    listA[1] = &vertices[1];
    listA[2] = &vertices[2];
    listA[3] = &vertices[0];
    int count = 3;
    count = clipPass(listA, count, listB, kEdges[0], room, true);
    count = clipPass(listB, count, listA, kEdges[1], room, true);
    count = clipPass(listA, count, listB, kEdges[2], room, true);
    count = clipPass(listB, count, listA, kEdges[3], room, false);
    return count;
}

} // namespace zora6
