#include "display/encoder/change_detection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "display/encoder/cheaper_updates.h"
#include "display/encoder/half_blocks.h"
#include "display/encoder/small_picture.h"
#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

namespace {

// Bit column of the result: differ(column).
template <typename Differ>
RowChanges rowChanges(int width, Differ differ) {
    RowChanges changes;
    const int low = std::min(width, 64);
    std::uint64_t bits = 0;
    for (int column = 0; column < low; ++column)
        bits |= std::uint64_t{differ(column)} << column;
    changes.bits[0] = bits;
    bits = 0;
    for (int column = low; column < width; ++column)
        bits |= std::uint64_t{differ(column)} << (column - 64);
    changes.bits[1] = bits;
    return changes;
}

// A row of cells shown 1:1 against the looks shown: each cell's look worked out and compared
// with the one shown, the new looks kept. A cell that changed but looks the same (in ASCII, or
// where the mode has fewer colours than the console) is no change, and an unchanged cell looks
// as it did, so the looks alone decide; no branch per cell.
template <typename LookOf>
RowChanges wholeRowChanges(const Cell* next, LookOf lookOf, TerminalCell* looks) {
    RowChanges changes;
    for (int word = 0; word < 2; ++word) {
        const int from = word * 64, to = std::min(kCellColumns, from + 64);
        std::uint64_t bits = 0; // from the word's last column down, each shifted up by those after
        for (int column = to - 1; column >= from; --column) {
            const TerminalCell look = lookOf(next[column]);
            bits = bits << 1 | std::uint64_t{look != looks[column]};
            looks[column] = look;
        }
        changes.bits[word] = bits;
    }
    return changes;
}

// Whether a cell row that picture row `row` of half blocks samples (its upper or lower half)
// has changed.
bool samplesChanged(const PictureLayout& layout, int row, const bool* cellRowChanged) {
    const SampleRows upper = sampleRows(layout, 2 * row), lower = sampleRows(layout, 2 * row + 1);
    for (int y = std::min(upper.first, lower.first); y < std::max(upper.end, lower.end); ++y)
        if (cellRowChanged[y])
            return true;
    return false;
}

} // namespace

// Cells shown 1:1: the changed columns of every row into changed, the looks and cells
// into shown; a row whose cells are those shown is passed over. Returns the changed cells.
int wholeCellChanges(const CellBuffer& cells, const TerminalFormat& format, ShownScreen& shown,
                     RowChanges* changed) {
    const AttributeCodes& codes = kAttributeCodes[static_cast<int>(format.colour)];
    int changedCells = 0;
    for (int r = 0; r < kCellRows; ++r) {
        const Cell* next = cells.cells + r * kCellColumns;
        Cell* kept = shown.cells + r * kCellColumns;
        RowChanges changes;
        if (std::memcmp(next, kept, sizeof(Cell) * kCellColumns) != 0) {
            TerminalCell* looks = shown.terminal + r * kCellColumns;
            if (drawsBlocks(format))
                changes = wholeRowChanges(
                    next, [&](Cell c) { return blockCell(c, format.colour); }, looks);
            else if (format.charset == Charset::Utf8)
                changes = wholeRowChanges(
                    next, [&](Cell c) { return wholeCell(c, codes, Charset::Utf8); }, looks);
            else
                changes = wholeRowChanges(
                    next, [&](Cell c) { return wholeCell(c, codes, Charset::Ascii); }, looks);
            std::memcpy(kept, next, sizeof(Cell) * kCellColumns);
        }
        changed[r] = changes;
        changedCells += countChanges(changes);
    }
    return changedCells;
}

// Half blocks: the changed columns of the first `rows` picture rows into changed, the
// terminal cells and cells into shown; a row made of unchanged cell rows only is passed over
// without working out its samples. Returns the changed cells.
int halfBlockChanges(const CellBuffer& cells, const TerminalFormat& format,
                     const PictureLayout& layout, ShownScreen& shown, int rows,
                     RowChanges* changed) {
    bool cellRowChanged[kCellRows];
    for (int y = 0; y < kCellRows; ++y)
        cellRowChanged[y] = shown.framed || std::memcmp(cells.cells + y * kCellColumns,
                                                        shown.cells + y * kCellColumns,
                                                        sizeof(Cell) * kCellColumns) != 0;
    std::memcpy(shown.cells, cells.cells, sizeof cells.cells);
    shown.framed = false;
    const int width = std::clamp(layout.columns, 0, kCellColumns);
    NearestCodes nearest;
    int changedCells = 0;
    for (int r = 0; r < rows; ++r) {
        RowChanges changes;
        if (samplesChanged(layout, r, cellRowChanged)) {
            TerminalCell now[kCellColumns];
            TerminalCell* was = shown.terminal + r * kCellColumns;
            halfBlockRow(cells, format, layout, r, nearest, now);
            changes = rowChanges(width, [&](int column) { return now[column] != was[column]; });
            std::memcpy(was, now, sizeof now[0] * static_cast<std::size_t>(width));
        }
        changed[r] = changes;
        changedCells += countChanges(changes);
    }
    return changedCells;
}

int smallPictureChanges(const FrameBuffer& frame, const CellBuffer& cells,
                        const TerminalFormat& format, const PictureLayout& layout,
                        ShownScreen& shown, int rows, RowChanges* changed) {
    bool frameRowChanged[kFrameHeight];
    bool anyChanged = false;
    for (int y = 0; y < kFrameHeight; ++y) {
        frameRowChanged[y] = !shown.framed || std::memcmp(frame.pixels + y * kFrameWidth,
                                                          shown.frame.pixels + y * kFrameWidth,
                                                          sizeof(Pixel) * kFrameWidth) != 0;
        anyChanged = anyChanged || frameRowChanged[y];
    }
    // A still frame after cheaper updates: every row again, exact this time.
    const bool settle = !anyChanged && !shown.exact;
    const bool cheaper = shown.framed && !settle;
    std::memcpy(shown.frame.pixels, frame.pixels, sizeof frame.pixels);
    std::memcpy(shown.cells, cells.cells, sizeof cells.cells);
    shown.framed = true;
    if (settle)
        shown.exact = true;
    const int width = std::clamp(layout.columns, 0, kCellColumns);
    const SmallGeometry geometry = smallGeometry(format, layout);
    int changedCells = 0;
    for (int r = 0; r < rows; ++r) {
        RowChanges changes;
        const FrameRows read = frameRows(layout, r);
        if (settle || std::any_of(frameRowChanged + read.first, frameRowChanged + read.end,
                                  [](bool c) { return c; })) {
            TerminalCell exact[kCellColumns], now[kCellColumns];
            TerminalCell* was = shown.terminal + r * kCellColumns;
            smallPictureRow(frame, format, geometry, r, exact);
            if (cheaper) {
                cheaperRow(format, exact, was, width, now);
                if (std::memcmp(now, exact, sizeof now[0] * static_cast<std::size_t>(width)) != 0)
                    shown.exact = false;
            } else {
                std::memcpy(now, exact, sizeof now[0] * static_cast<std::size_t>(width));
            }
            changes = rowChanges(width, [&](int column) { return now[column] != was[column]; });
            std::memcpy(was, now, sizeof now[0] * static_cast<std::size_t>(width));
        }
        changed[r] = changes;
        changedCells += countChanges(changes);
    }
    return changedCells;
}

} // namespace zora6::encoder
