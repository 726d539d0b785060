/*
 * Turns rows of terminal cells into escape sequences and glyphs. The whole-frame path composes
 * each row's cells first and then writes them all, while the update path gets finished cells and a
 * change mask per row. Both build a row in a local buffer and append it to the output. One
 * CellWriter serves all the rows of a call, so a row can start in the colours the previous one
 * ended with.
 */
#include "display/encoder/row_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "display/encoder/half_blocks.h"
#include "display/encoder/small_picture.h"

namespace zora6::encoder {

namespace {

// A whole row: a cursor move to its start, then every cell.
char* putRow(char* p, CellWriter& writer, const TerminalCell* now, int width, int screenRow,
             int left) {
    p = putCursor(p, screenRow, left);
    for (int column = 0; column < width; ++column)
        p = writer.putCell(p, now[column]);
    return p;
}

// What changed in a row: a cursor move to its first changed cell, then per gap of unchanged
// cells before the next changed one, a skip or a rewrite of the gap, whichever is shorter
// including the colour sequence the next changed cell then needs. Nothing when nothing changed.
char* putRowChanges(char* p, CellWriter& writer, const TerminalCell* now, const RowChanges& changes,
                    int width, int screenRow, int left) {
    int column = nextChange(changes, 0, width);
    if (column == width)
        return p;
    p = putCursor(p, screenRow, left + column);
    for (;;) {
        p = writer.putCell(p, now[column++]);
        // A result of width means no further change, so the rest of the row costs nothing. A
        // result equal to column needs no move, since writing a glyph already advanced the cursor.
        const int changed = nextChange(changes, column, width);
        if (changed == width)
            return p;
        if (changed == column)
            continue;
        const TerminalCell target = now[changed];
        // A skip leaves the selected colours alone, so the target's sequence is counted from
        // writer.colours. In ASCII with equal colours, a gap of 3 costs 4 bytes to skip and 3 to
        // rewrite, so it is rewritten; at 4 both cost 4 and the tie goes to the skip.
        const int skip = forwardLength(changed - column) + writer.sgrLength(writer.colours, target);
        int rewrite = 0;
        std::uint64_t selected = writer.colours;
        // Stopping early is sound because the cost only grows: once above skip it cannot win.
        for (int k = column; k < changed && rewrite <= skip; ++k) {
            const TerminalCell cell = now[k];
            rewrite += writer.sgrLength(selected, cell) + writer.glyphLength(cell);
            selected = cell & kColours;
        }
        rewrite += writer.sgrLength(selected, target);
        if (rewrite < skip) {
            // Both branches end with column == changed, the cell the next pass writes.
            while (column < changed)
                p = writer.putCell(p, now[column++]);
        } else {
            p = putForward(p, changed - column);
            column = changed;
        }
    }
}

} // namespace

void writeWholeFrame(const FrameBuffer* frame, const CellBuffer& cells,
                     const TerminalFormat& format, const PictureLayout& layout, std::string& out,
                     bool clearScreen, ShownScreen* shown) {
    appendFrameStart(out, format, clearScreen);
    CellWriter writer(format.colour, format.charset);
    char bytes[kRowBytes];
    TerminalCell row[kCellColumns];
    NearestCodes nearest;
    SmallGeometry geometry{};
    if (layout.halfBlocks && frame)
        geometry = smallGeometry(format, layout);
    for (int r = 0; r < layout.rows; ++r) {
        // With shown, the row is composed straight into its stored terminal cells, so these need
        // no copy afterwards.
        TerminalCell* now = shown && r < kCellRows ? shown->terminal + r * kCellColumns : row;
        if (layout.halfBlocks && frame) {
            smallPictureRow(*frame, format, geometry, r, now);
        } else if (layout.halfBlocks) {
            halfBlockRow(cells, format, layout, r, nearest, now);
        } else if (drawsBlocks(format)) {
            for (int column = 0; column < kCellColumns; ++column)
                now[column] = blockCell(cells.cells[r * kCellColumns + column], format.colour);
        } else {
            wholeRow(cells.cells + r * kCellColumns, format, now);
        }
        const char* end = putRow(bytes, writer, now, layout.columns, layout.top + r, layout.left);
        // Only the bytes up to end count; fixed-size copies may leave scratch beyond it.
        out.append(bytes, static_cast<std::size_t>(end - bytes));
    }
    appendFrameEnd(out, format);
    if (shown) {
        std::memcpy(shown->cells, cells.cells, sizeof cells.cells);
        // Without a frame the stored pixels stay as they were, and framed is false.
        shown->framed = frame != nullptr;
        shown->exact = true;
        if (frame)
            std::memcpy(shown->frame.pixels, frame->pixels, sizeof frame->pixels);
    }
}

void appendRowOrder(std::string& out, CellWriter& writer, const RowChanges* changed,
                    const TerminalCell* looks, const PictureLayout& layout, int rows) {
    char bytes[kRowBytes];
    for (int r = 0; r < rows; ++r) {
        const RowChanges& changes = changed[r];
        if ((changes.bits[0] | changes.bits[1]) == 0)
            continue;
        const char* end = putRowChanges(bytes, writer, looks + r * kCellColumns, changes,
                                        layout.columns, layout.top + r, layout.left);
        out.append(bytes, static_cast<std::size_t>(end - bytes));
    }
}

} // namespace zora6::encoder
