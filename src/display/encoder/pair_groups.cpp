#include "display/encoder/pair_groups.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/encoder/sequence_writer.h"
#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

namespace {

constexpr int kSlotBits = std::countr_zero(static_cast<unsigned>(ChangeGroups::kSlots));

std::uint32_t slotOfColours(TerminalCell colours) {
    return static_cast<std::uint32_t>((colours * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void beginGroups(ChangeGroups& groups) {
    groups.cells = groups.groups = 0;
    groups.rowOrderAtLeast = 0;
    groups.rowOrderColours = kUnknownColours;
}

constexpr std::uint64_t kSlotUsed = std::uint64_t{1} << 63;
static_assert((kColours & kSlotUsed) == 0, "a slot's mark is outside the colour fields");

// The bytes of the colour sequence that selects pair's colours after `selected`.
int pairSgr(const ChangeGroups::Pair& pair, std::uint64_t selected) {
    const std::uint64_t differ = pair.colours ^ selected;
    const int newFg = (differ & kCodeMask) != 0 ? 1 : 0;
    const int newBg = (differ >> kBackgroundShift & kCodeMask) != 0 ? 2 : 0;
    return pair.sgr[newFg | newBg];
}

// The pair of colours, found or added (with its colours' lengths in writer's mode, and `cell`
// as its first); -1 when there would be more than kMaxGroups.
int pairOf(ChangeGroups& groups, const CellWriter& writer, TerminalCell colours, int cell) {
    const std::uint64_t key = colours | kSlotUsed;
    std::uint32_t slot = slotOfColours(colours);
    for (int probe = 0; probe < ChangeGroups::kSlots;
         ++probe, slot = (slot + 1) & (ChangeGroups::kSlots - 1)) {
        const std::uint64_t entry = groups.slot[slot];
        if (entry == key)
            return groups.slotPair[slot];
        if (entry != 0)
            continue;
        if (groups.groups >= ChangeGroups::kMaxGroups)
            return -1;
        const int g = groups.groups++;
        groups.slot[slot] = key;
        groups.slotPair[slot] = static_cast<std::uint16_t>(g);
        ChangeGroups::Pair& pair = groups.pairs[g];
        pair.colours = colours;
        pair.first = static_cast<std::uint16_t>(cell);
        pair.last = kCellCount;
        pair.slot = static_cast<std::uint16_t>(slot);
        const int foreground = writer.colourLength(false, foregroundOf(colours));
        const int background = writer.colourLength(true, backgroundOf(colours));
        for (int differ = 0; differ < 4; ++differ)
            pair.sgr[differ] = static_cast<std::uint8_t>(
                sgrBytes(differ & 1, differ >> 1, foreground, background));
        return g;
    }
    return -1;
}

// Colours as the pairs are sorted: background, then foreground (48 bits).
constexpr std::uint64_t orderKey(TerminalCell colours) {
    return (colours >> kBackgroundShift & kCodeMask) << 24 | (colours & kCodeMask);
}

// The bits of a row's columns in each word of RowChanges.
constexpr std::uint64_t kColumnBits[2] = {~std::uint64_t{0},
                                          (std::uint64_t{1} << (kCellColumns - 64)) - 1};
static_assert(kCellColumns > 64, "columns in both words");

// The least row order can take for a changed cell: its glyph, after the changed cell before
// it (whose colours are then the selected ones) and `gap` unchanged cells between them. With
// none between, the colour sequence it needs (sgr bytes). Across a gap, row order writes the
// shorter of a skip and that sequence, or a rewrite of the gap: at least a byte per cell and,
// when the colours differ across it, at least one colour sequence somewhere.
int rowOrderAtLeast(int glyph, int sgr, int gap, int shortestSgr) {
    if (gap == 0)
        return glyph + sgr;
    return glyph + std::min(forwardLength(gap) + sgr, gap + (sgr > 0 ? shortestSgr : 0));
}

// Adds the changed cells of one row (looks: the terminal cells shown after the update) to
// their pairs, and adds to groups.rowOrderAtLeast what row order takes at least for the row:
// a move to its first change, and rowOrderAtLeast per changed cell. Invariant: after every
// row of an update, groups.rowOrderAtLeast <= the bytes row order writes for those rows.
bool groupRow(ChangeGroups& groups, const TerminalCell* looks, const CellWriter& writer,
              int shortestSgr, int row, const PictureLayout& layout) {
    if (row < 0 || row >= kCellRows)
        return false;
    const int rowStart = row * kCellColumns;
    // Only the row's columns: each cell of the picture comes once, so at most kCellCount.
    const std::uint64_t bits[2] = {groups.changed[row].bits[0] & kColumnBits[0],
                                   groups.changed[row].bits[1] & kColumnBits[1]};
    if ((bits[0] | bits[1]) == 0)
        return true;
    const int first = bits[0] != 0 ? std::countr_zero(bits[0]) : 64 + std::countr_zero(bits[1]);
    std::uint64_t atLeast =
        static_cast<std::uint64_t>(cursorLength(layout.top + row, layout.left + first));
    int before = first - 1; // the column of the last changed cell (none before the first)
    std::uint64_t rowOrderColours = groups.rowOrderColours;
    int cell = groups.cells;
    for (int word = 0; word < 2; ++word) {
        for (std::uint64_t left = bits[word]; left != 0; left &= left - 1, ++cell) {
            const int column = word * 64 + std::countr_zero(left);
            const int position = rowStart + column;
            const TerminalCell look = looks[position];
            const TerminalCell colours = look & kColours;
            const std::uint32_t slot = slotOfColours(colours);
            int g = groups.slotPair[slot];
            if (groups.slot[slot] != (colours | kSlotUsed)) { // not the pair in its first slot
                g = pairOf(groups, writer, colours, cell);
                if (g < 0)
                    return false;
            }
            ChangeGroups::Pair& pair = groups.pairs[g];
            groups.position[cell] = static_cast<std::uint16_t>(position);
            groups.next[pair.last] = static_cast<std::uint16_t>(cell);
            pair.last = static_cast<std::uint16_t>(cell);
            const int sgr = pairSgr(pair, rowOrderColours);
            const int gap = column - before - 1;
            atLeast += static_cast<std::uint64_t>(
                rowOrderAtLeast(writer.glyphLength(look), sgr, gap, shortestSgr));
            rowOrderColours = colours;
            before = column;
        }
    }
    groups.cells = cell;
    groups.rowOrderColours = rowOrderColours;
    groups.rowOrderAtLeast += atLeast;
    return true;
}

// The order the pairs are written in: by background, then foreground, so that neighbours
// often share a background and change only the foreground. (A pair comes after another
// exactly when its orderKey is greater: no two pairs have the same colours.)
void orderGroups(ChangeGroups& groups) {
    const int count = std::min(groups.groups, ChangeGroups::kMaxGroups);
    for (int g = 0; g < count; ++g)
        groups.order[g] = orderKey(groups.pairs[g].colours) << 12 | static_cast<std::uint64_t>(g);
    std::sort(groups.order, groups.order + count);
}

// Where the terminal's cursor is: after a glyph in its last column it waits there to wrap
// (or, with autowrap off, stays on that column), so only an absolute move is sure to land.
struct Cursor {
    bool known = false;
    int row = 0, column = 0; // the screen cell the next glyph lands on
};

// Cell `position` of the picture as a gap cell written while the pair of colours `writing` is
// being written with the colours selected: a cell of a later pair (which will be written over)
// as a space, an unchanged one of those colours as itself (looks: what the cells show); 0 when
// neither.
TerminalCell gapFill(const ChangeGroups& groups, const TerminalCell* looks, int position,
                     std::uint64_t writing, std::uint64_t selected) {
    const int row = position / kCellColumns, column = position % kCellColumns;
    const bool changed = (groups.changed[row].bits[column >> 6] >> (column & 63) & 1) != 0;
    if (changed) {
        if (orderKey(looks[position] & kColours) > orderKey(writing))
            return selected | terminalCell(0, 0, ' ');
        return 0;
    }
    const TerminalCell look = looks[position];
    return (look & kColours) == selected ? look : 0;
}

// A gap of one or two cells along the row before picture cell `position`, while the pair of
// colours `writing` is written: its cells rewritten where gapFill allows it and that is
// shorter than the skip (of `forward` bytes), else the skip.
char* putShortGap(char* p, CellWriter& writer, const ChangeGroups& groups,
                  const TerminalCell* looks, int position, int gap, int forward,
                  std::uint64_t writing) {
    TerminalCell fill[2] = {0, 0};
    int fillBytes = 0;
    for (int k = 0; k < gap && k < 2; ++k) {
        fill[k] = gapFill(groups, looks, position - gap + k, writing, writer.colours);
        fillBytes += writer.glyphLength(fill[k]);
        if (fill[k] == 0 || fillBytes >= forward) // not to be rewritten, or no shorter
            return putForward(p, gap);
    }
    for (int k = 0; k < gap && k < 2; ++k) // in the colours selected (gapFill's cells are)
        p = writer.putGlyph(p, fill[k]);
    return p;
}

// The move from the cursor to picture cell `position` (screen cell row, column): a skip
// forward on the same row, or a rewrite of a gap of up to two cells where gapFill allows it
// and that is shorter, else a move to the cell.
char* putGroupMove(char* p, CellWriter& writer, const ChangeGroups& groups,
                   const TerminalCell* looks, const Cursor& cursor, int position, int row,
                   int column, std::uint64_t writing) {
    if (!cursor.known || cursor.row != row || cursor.column > column)
        return putCursor(p, row, column);
    // Forward along the row: a skip (3-5 bytes) is never longer than a move (6 or more: the
    // 3-byte home cannot be reached forward).
    const int gap = column - cursor.column;
    if (gap == 0)
        return p;
    if (gap <= 2)
        return putShortGap(p, writer, groups, looks, position, gap, forwardLength(gap), writing);
    return putForward(p, gap);
}

// The most one changed cell takes when grouped: a move (CSI, two numbers of up to 10 digits,
// ';', 'H'; longer than a skip or two rewritten cells), its colour sequence (CSI, two colours
// of up to 16 bytes, ';', 'm'), its glyph, and the slack of copies in fixed blocks.
constexpr std::size_t kGroupedCellBytes = 24 + (2 + 2 * 16 + 2) + 3 + kCopySlack;
// The grouped writing is made in a buffer of this many bytes at a time, appended to the frame
// whenever another cell might not fit (so the frame's string is never filled ahead).
constexpr std::size_t kGroupedChunk = 4096;
static_assert(kGroupedChunk >= 2 * kGroupedCellBytes, "a chunk holds a cell with room to spare");

// Every changed cell, a pair at a time in orderGroups' order (looks: what the cells show).
// After a pair's first cell its colours are selected and the cursor is just past the pair's
// cell before (never in the last column when the next is on its row), so each further cell
// is a move to another row, a skip or a short rewrite along this one, and its glyph.
template <Charset charset>
void appendGroups(std::string& out, CellWriter& writer, ChangeGroups& groups,
                  const TerminalCell* looks, const TerminalFormat& format,
                  const PictureLayout& layout) {
    char bytes[kGroupedChunk];
    char* p = bytes;
    const char* const flushFrom = bytes + (kGroupedChunk - kGroupedCellBytes);
    Cursor cursor;
    const int count = std::min(groups.groups, ChangeGroups::kMaxGroups);
    const int cells = groups.cells, top = layout.top, left = layout.left;
    for (int k = 0; k < count; ++k) {
        const ChangeGroups::Pair& pair = groups.pairs[groups.order[k] & 0xFFF];
        int cell = pair.first;
        if (cell >= cells)
            continue;
        if (p > flushFrom) {
            out.append(bytes, static_cast<std::size_t>(p - bytes));
            p = bytes;
        }
        int position = groups.position[cell];
        int pictureRow = position / kCellColumns;
        int column = left + position % kCellColumns;
        p = putGroupMove(p, writer, groups, looks, cursor, position, top + pictureRow, column,
                         pair.colours);
        p = writer.putCell(p, looks[position]);
        // The pair's cells are linked in row order up to its last (groupRow links each new
        // cell after the last), so the walk ends there.
        while (cell != pair.last) {
            const int nextColumn = column + 1;
            cell = groups.next[cell];
            if (cell >= cells)
                break;
            if (p > flushFrom) {
                out.append(bytes, static_cast<std::size_t>(p - bytes));
                p = bytes;
            }
            position = groups.position[cell];
            const int row = position / kCellColumns;
            column = left + (position - row * kCellColumns);
            if (row != pictureRow) {
                p = putCursor(p, top + row, column);
                pictureRow = row;
            } else {
                const int gap = column - nextColumn;
                if (gap > 2) {
                    p = putForward(p, gap);
                } else if (gap > 0) {
                    p = putShortGap(p, writer, groups, looks, position, gap, forwardLength(gap),
                                    pair.colours);
                }
            }
            p = putGlyphOf<charset>(p, looks[position]);
        }
        cursor.known = column + 1 < format.columns;
        cursor.row = top + pictureRow;
        cursor.column = column + 1;
    }
    out.append(bytes, static_cast<std::size_t>(p - bytes));
}

} // namespace

bool groupChanges(ChangeGroups& groups, const TerminalCell* looks, const TerminalFormat& format,
                  const PictureLayout& layout, int rows) {
    beginGroups(groups);
    const CellWriter counter(format.colour, format.charset);
    const int shortestSgr = kShortestSgr[static_cast<int>(format.colour)];
    for (int r = 0; r < rows; ++r)
        if (!groupRow(groups, looks, counter, shortestSgr, r, layout))
            return false;
    orderGroups(groups);
    return true;
}

void appendGrouped(std::string& out, ChangeGroups& groups, const TerminalCell* looks,
                   const TerminalFormat& format, const PictureLayout& layout) {
    CellWriter writer(format.colour, format.charset);
    if (format.charset == Charset::Ascii)
        appendGroups<Charset::Ascii>(out, writer, groups, looks, format, layout);
    else
        appendGroups<Charset::Utf8>(out, writer, groups, looks, format, layout);
}

void clearGroups(ChangeGroups& groups) {
    for (int g = 0; g < groups.groups && g < ChangeGroups::kMaxGroups; ++g)
        groups.slot[groups.pairs[g].slot & (ChangeGroups::kSlots - 1)] = 0;
    groups.groups = 0;
}

} // namespace zora6::encoder
