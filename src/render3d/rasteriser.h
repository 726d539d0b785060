// Screen-space triangle rasterisers: flat and affine-textured, in 16.16 fixed point.
//
// Both draw into the module's target frame (setTargetFrame), clip triangles that cross the
// frame's border, and fill only triangles whose corners run counter-clockwise on the screen
// (x to the right, y downward). Pixel (px, py) is sampled at the integer point (px, py):
// top and left edges are filled, bottom and right edges are not, so neighbouring triangles
// never fill a pixel twice. Not reentrant.
#pragma once

#include <cstdint>

#include "core/fixed_point.h"
#include "core/frame.h"

namespace zora6 {

// One corner of a triangle handed to the rasterisers (a triangle is three in a row).
struct ScreenVertex {
    float x = 0.0f;           // screen column: 0.0 left edge, 160.0 right edge
    float y = 0.0f;           // screen row: 0.0 top edge, 100.0 bottom edge
    float u = 0.0f;           // texture column in texels (textured triangles only)
    float v = 0.0f;           // texture row in texels
    std::int32_t outcode = 0; // written by the rasterisers on entry (see clip.h)
};

// 16.16 polygon corners after clipping.
struct FixedPoint {
    Fixed x = 0, y = 0;
};
struct FixedTexPoint {
    Fixed x = 0, y = 0, u = 0, v = 0;
};

// A texture as the span loop addresses it: row = (v >> 16) & heightMask, column =
// (u >> 16) & widthMask, texel index (row << rowShift) + column. rowShift is the lowest set bit
// of the width (searched over bits 0-16; 0 when none).
struct SpanTexture {
    const Pixel* texels = nullptr;
    std::int32_t widthMask = 0;
    std::int32_t heightMask = 0;
    int rowShift = 0;
};
SpanTexture makeSpanTexture(const Pixel* texels, int width, int height);

// The frame every rasteriser call draws into; nothing is drawn while it is null.
void setTargetFrame(FrameBuffer* frame);
FrameBuffer* targetFrame();

// Fills the triangle with colour, written unchanged.
void drawFlatTriangle(ScreenVertex triangle[3], Pixel colour);

// Maps width x height texels (row-major) onto the triangle with wrap-around addressing; the
// texels are copied unchanged, top byte included. width and height should be powers of two;
// other sizes never address outside the texels. Nothing is drawn for a null texture or a size
// below 1.
void drawTexturedTriangle(ScreenVertex triangle[3], const Pixel* texels, int width, int height);

// Which pixels of the target frame a nearest-first drawing has filled: bit x % 64 of
// rows[y][x / 64] is set once pixel (x, y) is written (160 columns take three words), and bit
// y % 64 of fullRows[y / 64] once row y has all its pixels. With quickHiddenTests a face's walk
// stops where the rows it has left are all full, and a span the record has whole is passed
// over before the fill's bookkeeping: a face behind nearer ones costs its open rows, a few
// instructions each. Without them every row of every face is walked and every span taken
// through the bookkeeping (the plain twin, for tests and benchmarks; the pixels written are the
// same).
struct Coverage {
    static constexpr int kWords = (kFrameWidth + 63) / 64;
    static constexpr int kRowWords = (kFrameHeight + 63) / 64;
    std::uint64_t rows[kFrameHeight][kWords];
    std::uint64_t fullRows[kRowWords];
    bool quickHiddenTests = true;
};
void clearCoverage(Coverage& coverage, bool quickHiddenTests = true);

// A triangle corner as a caller that converts its vertices once hands it over: the float
// position (clipping and texture gradients read it), toFixed of x and y (the walk reads it) and
// computeOutcode(x, y).
struct TriangleCorner {
    float x = 0.0f, y = 0.0f;
    float u = 0.0f, v = 0.0f; // texels (textured triangles only)
    Fixed fixedX = 0, fixedY = 0;
    std::int32_t outcode = 0;
};
TriangleCorner makeTriangleCorner(float x, float y, float u, float v);

// Whether a fill of the triangle writes no pixel for sure: it lies wholly inside the window
// (so it is never clipped) and its 16.16 corners do not run counter-clockwise (twice its signed
// area, exact in 64 bits, is not negative with y downward). Inline: the renderer asks it of
// every face.
inline bool fillsNoPixel(const TriangleCorner& a, const TriangleCorner& b,
                         const TriangleCorner& c) {
    if ((a.outcode | b.outcode | c.outcode) != 0) {
        return false;
    }
    const std::int64_t twiceArea =
        std::int64_t{a.fixedX} * b.fixedY - std::int64_t{b.fixedX} * a.fixedY +
        std::int64_t{b.fixedX} * c.fixedY - std::int64_t{c.fixedX} * b.fixedY +
        std::int64_t{c.fixedX} * a.fixedY - std::int64_t{a.fixedX} * c.fixedY;
    return twiceArea >= 0;
}

// As drawFlatTriangle and drawTexturedTriangle (texture from makeSpanTexture, or nothing drawn
// for null texels). With a coverage record only pixels it does not have yet are written, and
// they join it: faces drawn nearest first so give the frame the farthest-first order would, for
// a fraction of the writes. A null coverage writes every pixel.
void drawFlatFace(const TriangleCorner corners[3], Pixel colour, Coverage* coverage);
void drawTexturedFace(const TriangleCorner corners[3], const SpanTexture& texture,
                      Coverage* coverage);

// Convex polygons of count 16.16 corners in order (count 3-7 after clipping, all inside the
// frame's 0..160 x 0..100 window), with a coverage record as above or null.
void fillFlatPolygon(const FixedPoint* points, int count, Pixel colour,
                     Coverage* coverage = nullptr);
void fillTexturedPolygon(const FixedTexPoint* points, int count, const Pixel* texels, int width,
                         int height, Fixed dudx, Fixed dvdx, Coverage* coverage = nullptr);

// The same pixels as fillFlatPolygon and fillTexturedPolygon of the three corners, walked as a
// triangle: one long edge against two short ones, without the polygon walk's corner
// bookkeeping (the fill of a face wholly inside the window).
void fillFlatTriangle(const FixedPoint points[3], Pixel colour, Coverage* coverage);
void fillTexturedTriangle(const FixedTexPoint points[3], const SpanTexture& texture, Fixed dudx,
                          Fixed dvdx, Coverage* coverage);

// Writes count pixels of one row from target on, stepping u and v (16.16 texels) per pixel.
void drawTexturedSpan(Pixel* target, int count, const SpanTexture& texture, Fixed u, Fixed v,
                      Fixed dudx, Fixed dvdx);

} // namespace zora6
