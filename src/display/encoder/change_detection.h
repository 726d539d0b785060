// Change detection: which terminal cells a frame changes against what the terminal shows.
// Rows whose cells are those shown are passed over without working out how they look; a
// cell that changed but looks the same (in ASCII, or where a mode has fewer colours than the
// console) is no change.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/frame.h"
#include "display/cell_encoder.h"

namespace zora6::encoder {

// The columns of a row (at most kCellColumns) whose terminal cell changed, one bit each.
struct RowChanges {
    std::uint64_t bits[2] = {0, 0};
};

static_assert(kCellColumns <= 128, "two words of changes per row");

inline int countChanges(const RowChanges& changes) {
    return std::popcount(changes.bits[0]) + std::popcount(changes.bits[1]);
}

// The first changed column at or after from, or width when none is.
inline int nextChange(const RowChanges& changes, int from, int width) {
    for (int word = from >> 6; word < 2; ++word) {
        const int first = word * 64;
        const std::uint64_t left = from > first
                                       ? changes.bits[word] >> (from - first) << (from - first)
                                       : changes.bits[word];
        if (left != 0)
            return std::min(width, first + std::countr_zero(left));
    }
    return width;
}

// Cells shown 1:1: the changed columns of every row into changed, the looks and cells
// into shown; a row whose cells are those shown is passed over. Returns the changed cells.
int wholeCellChanges(const CellBuffer& cells, const TerminalFormat& format, ShownScreen& shown,
                     RowChanges* changed);

// Half blocks: the changed columns of the first `rows` picture rows into changed, the
// terminal cells and cells into shown; a row made of unchanged cell rows only is passed over
// without working out its samples. Returns the changed cells.
int halfBlockChanges(const CellBuffer& cells, const TerminalFormat& format,
                     const PictureLayout& layout, ShownScreen& shown, int rows,
                     RowChanges* changed);

// The small picture drawn from frame: the same, a row whose frame rows are those shown passed
// over (every row worked out when the picture shown was not drawn from a frame).
int smallPictureChanges(const FrameBuffer& frame, const CellBuffer& cells,
                        const TerminalFormat& format, const PictureLayout& layout,
                        ShownScreen& shown, int rows, RowChanges* changed);

} // namespace zora6::encoder
