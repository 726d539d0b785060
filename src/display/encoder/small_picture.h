// The small picture: how a terminal smaller than the cells shows the whole frame. Each terminal
// cell stands for a rectangle of the frame (the picture's columns and rows over its 160 x 100
// pixels, in fractions of a pixel); the rectangle is split into a grid of sub-cells (1 x 2 for
// half blocks, 2 x 2 for quadrants, 2 x 3 for sextants), each sampled as the mean of the
// pixels under it weighted by the area they share. Of all ways to split the sub-cells into a
// foreground and a background part, the one with the least squared error is drawn, each part
// in its mean colour (which is the best colour for it): 2^(n-1) splits of n sub-cells, 8 for
// quadrants, 32 for sextants. In the palette modes the two colours are then the palette's
// nearest, the terminal's own where it reported them.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "display/cell_encoder.h"

namespace zora6::encoder {

// A colour as 8-bit channels.
struct Colour8 {
    int red = 0, green = 0, blue = 0;
};

// The best split of n sub-cells (2 <= n <= 6): the mask of those in the foreground (the first
// sub-cell is always among them unless all share one colour: mask 0), the two mean colours
// and the squared error of the samples against them (8-bit channels, rounded means).
struct ShapeFit {
    unsigned mask = 0;
    Colour8 foreground, background;
    int error = 0;
};

ShapeFit fitShape(const Colour8* samples, int n);

// fitShape of `cells` cells at once (their samples one after another, n each): the same splits
// in the same order for every cell, so the loop over the cells has no branch and vectorises.
// Gives what fitShape gives, cell for cell.
void fitShapes(const Colour8* samples, int n, int cells, ShapeFit* fits);

// The sub-cells of each terminal cell for a format's shapes: columns x rows.
struct SubCells {
    int columns, rows;
};

SubCells subCells(const TerminalFormat& format);

// The frame rows terminal row `row` of the layout reads: from first up to (not with) end.
struct FrameRows {
    int first, end;
};

FrameRows frameRows(const PictureLayout& layout, int row);

// Where a sub-cell's column (or row) reads the frame: of N sub-columns over the 160 pixels,
// sub-column i covers [i * 160, (i + 1) * 160) in units of 1 / N pixel and pixel x covers
// [x * N, (x + 1) * N); their overlap is x's weight: firstWeight for the first pixel,
// lastWeight for the last, N for those between. The weights add up to 160 (100 down).
struct Taps {
    std::int16_t first, last, firstWeight, lastWeight;
};

// The sub-cells of a layout in a format, worked out once a frame.
struct SmallGeometry {
    SubCells sub;
    int columns; // terminal cells across
    int across;  // sub-columns over the frame's width
    int down;    // sub-rows over its height
    Taps column[kCellColumns * 2];
    Taps row[kCellRows * 3];
};

SmallGeometry smallGeometry(const TerminalFormat& format, const PictureLayout& layout);

// The samples of terminal row `row`: geometry.columns cells of sub.columns x sub.rows each, in
// the cell's order (left to right, top to bottom), cell after cell.
void sampleRow(const FrameBuffer& frame, const SmallGeometry& geometry, int row, Colour8* samples);

// Terminal row `row` of the small picture drawn from frame: geometry.columns terminal cells.
void smallPictureRow(const FrameBuffer& frame, const TerminalFormat& format,
                     const SmallGeometry& geometry, int row, TerminalCell* out);

} // namespace zora6::encoder
