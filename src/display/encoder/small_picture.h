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
// The sums the palette modes code from: of all the cell's samples, of the best split's
// foreground and of the runner-up's (each 0 where there is none).
struct FitSums {
    Colour8 total, inside, secondInside;
};

struct ShapeFit {
    unsigned mask = 0;
    Colour8 foreground, background;
    int error = 0;
    unsigned second = 0; // the runner-up split's mask (0: none better than one colour)
    FitSums sums;
};

ShapeFit fitShape(const Colour8* samples, int n);

// The most sub-cells a terminal cell has (the quadrant set's 2 x 8).
constexpr int kMostSubCells = 16;

// The samples of one terminal row, by channel (red, green, blue), sub-cell and cell: the loops
// over a row's cells read them one after another.
struct RowSamples {
    std::int16_t of[3][kMostSubCells][kCellColumns];
};

// fitShape of `cells` cells at once: the same splits in the same order for every cell, so the
// loop over the cells has no branch and vectorises. Gives what fitShape gives, cell for cell,
// but for the error (left 0: the encoder does not need it) and the runner-up (only where
// asked for, else 0).
void fitShapes(const RowSamples& samples, int n, int cells, ShapeFit* fits,
               bool runnerUp = false);

// The quadrant set's shapes: the quadrants (U+2596-259F with the half blocks) and the lower
// eighth blocks (U+2581-2587, with U+2594, the upper eighth), in the same fonts as the
// quadrants (Block Elements). Each splits the cell's rectangle at its halves or at an exact
// eighth of its height, so the cell is sampled as a grid of 2 x 8 sub-cells (sample row * 2 +
// column) and every shape is a set of them, its cover. Shape 0 is one colour; the candidates
// the chooser tries are 1-13 in this order: the quadrant masks with the top left quadrant in
// the foreground (1, 3, ..., 13), then the lower eighths 1-3 and 5-7 (the split at the half
// is quadrant mask 3's).
constexpr int kBlockGrid = 16;       // sub-cells of a cell: 2 across, 8 down
constexpr int kBlockCandidates = 13; // shapes 1-13
constexpr int kBlockShapeCount = 14; // with 0, one colour

struct BlockShape {
    std::uint16_t cover;  // the sub-cells in the foreground (bit row * 2 + column)
    std::uint8_t glyph;   // its glyph number on page 1
    std::int16_t flipped; // the glyph with the cover in the background, or -1: none
};

extern const BlockShape kBlockShapes[kBlockShapeCount];

// The best of the quadrant set's shapes for a cell's 2 x 8 samples: the shape (index into
// kBlockShapes; 0 when no split is better than one colour) and its parts' rounded means; and
// the runner-up split (0: none better than one colour), which the palette modes code too.
struct BlockFit {
    int shape = 0;
    Colour8 foreground, background;
    int second = 0;
    FitSums sums;
};

BlockFit fitBlock(const Colour8* grid);

// fitBlock of `cells` cells at once: the same candidates in the same order for every cell, in
// branch-free loops over the cells; cell for cell what fitBlock gives (the runner-up only
// where asked for, else 0).
void fitBlocks(const RowSamples& samples, int cells, BlockFit* fits, bool runnerUp = false);

// In the palette modes (256, 16 and 8 colours) a cell's split is chosen by what the terminal
// shows: of a few candidates (the chooser's best split, its runner-up, one colour), each with
// its two parts' means at their nearest codes, the other way round too in 8 colours (where
// the background has only 8), the one whose shown colours differ least from the samples, by
// an error weighted towards luminance. A candidate's shape is its index in kBlockShapes (the
// quadrant set, n 16) or its mask (n its sub-cells); cover 0 is one colour.
struct SplitCandidate {
    int shape;
    unsigned cover;
    bool canFlip; // a glyph draws the cover in the background
};

// flipped: the cover is in the background (for one colour in 8 colours: a full block in the
// foreground's code). error: the shown error less the samples' own squares, in the weighted
// units (65536 per squared level); the first of equal candidates wins, not flipped first.
struct CodedSplit {
    int shape = 0;
    bool flipped = false;
    std::uint32_t foreground = 0, background = 0;
    std::int64_t error = 0;
};

CodedSplit codeBest(const TerminalFormat& format, const Colour8* samples, int n,
                    const SplitCandidate* candidates, int count);

// codeBest from the sums alone, as the row loop codes: each candidate's foreground sum and
// size (the cell's n samples add up to total), the codes found by tables (the 256 colours'
// cube level per channel, their nearest grey by the channels' sum; for 16 and 8 colours the
// few entries a box of levels leaves), candidates that cannot win left out. Gives what
// codeBest gives for the same cell, error included.
struct SummedCandidate {
    int shape;
    int size; // sub-cells in the foreground (0: one colour)
    Colour8 inside;
    bool canFlip;
};

CodedSplit codeBestOfSums(const TerminalFormat& format, const Colour8& total, int n,
                          const SummedCandidate* candidates, int count);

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
    Taps row[kCellRows * 8];
};

SmallGeometry smallGeometry(const TerminalFormat& format, const PictureLayout& layout);

// The samples of terminal row `row`: geometry.columns cells of sub.columns x sub.rows each,
// sub-cell i = sub-row * sub.columns + sub-column.
void sampleRow(const FrameBuffer& frame, const SmallGeometry& geometry, int row,
               RowSamples& samples);

// Terminal row `row` of the small picture drawn from frame: geometry.columns terminal cells.
void smallPictureRow(const FrameBuffer& frame, const TerminalFormat& format,
                     const SmallGeometry& geometry, int row, TerminalCell* out);

} // namespace zora6::encoder
