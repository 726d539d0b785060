// Clipping of screen triangles against the frame's window, x 0..160 and y 0..100 inclusive.
//
// Four passes (left, right, top, bottom) over two module-level lists of vertex pointers; new
// vertices carry u and v along. The result is a convex polygon of 0-7 vertices. Not reentrant.
//
// Whatever the input, the clipper never writes past its lists or the caller's records: a NaN
// coordinate lies outside both edges of its axis, an infinite one outside the edge it is beyond,
// and a triangle whose passes would create more vertices than a real triangle can (possible only
// when rounding or infinities make the corners' outcodes disagree with their positions) or a
// crossing that is not a number is dropped whole (0 vertices).
#pragma once

#include <cstdint>

#include "render3d/rasteriser.h"

namespace zora6 {

// Outcode bits, set when a vertex lies strictly outside that edge of the window (or its
// coordinate on that axis is NaN).
constexpr std::int32_t kOutsideTop = 1;    // y < 0
constexpr std::int32_t kOutsideBottom = 2; // y > 100
constexpr std::int32_t kOutsideLeft = 4;   // x < 0
constexpr std::int32_t kOutsideRight = 8;  // x > 160

constexpr float kClipLeft = 0.0f;
constexpr float kClipRight = 160.0f;
constexpr float kClipTop = 0.0f;
constexpr float kClipBottom = 100.0f;

// Three input vertices plus room for the at most 8 the four passes create (2 per pass).
constexpr int kClipBufferSize = 11;
// Most vertices a clipped triangle can have (3 + 1 per pass).
constexpr int kMaxClippedVertices = 7;

// Written as "not inside" so that NaN, which compares false with everything, is outside.
inline std::int32_t yOutcode(float y) {
    return (!(y >= kClipTop) ? kOutsideTop : 0) | (!(y <= kClipBottom) ? kOutsideBottom : 0);
}
inline std::int32_t xOutcode(float x) {
    return (!(x >= kClipLeft) ? kOutsideLeft : 0) | (!(x <= kClipRight) ? kOutsideRight : 0);
}
// Inline: the renderer takes one per vertex and the rasterisers one per corner.
inline std::int32_t computeOutcode(float x, float y) { return yOutcode(y) | xOutcode(x); }

// vertices: kClipBufferSize records, the first three the triangle with their outcodes set;
// created vertices are written into records 3 on, in creation order. result is set to the
// output list (valid until the next call) and the count (0-7) is returned. A corner with a NaN
// coordinate gives 0.
int clipPolygon(ScreenVertex* vertices, ScreenVertex* const*& result);

} // namespace zora6
