// Changes grouped by colour pair: a frame whose changes are spread over the screen in a few
// pairs is written one pair at a time, one colour sequence per pair and a cursor move per
// cell, instead of a colour sequence for nearly every cell in row order. ChangeGroups is the
// encoder's working space; ShownScreen owns one, so that updates allocate nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/encoder/change_detection.h"

namespace zora6 {

// The working space of one update. Between updates only `slot` means anything (all empty).
struct ChangeGroups {
    static constexpr int kMaxGroups = 2048; // more pairs than this: row order (it is shorter)
    static constexpr int kSlots = 4096;     // hash of the pairs: at most half full
    // One colour pair: its colours (TerminalCell's colour fields), its first and last cell,
    // its hash slot, and the bytes of the colour sequence that selects it after colours that
    // differ in nothing, the foreground, the background, both (sgr[0-3]). Kept together: a
    // changed cell touches one.
    struct Pair {
        TerminalCell colours;
        std::uint16_t first, last, slot;
        std::uint8_t sgr[4];
    };
    int cells = 0;                     // changed cells, in row order
    int groups = 0;                    // distinct colour pairs among them
    std::uint64_t rowOrderAtLeast = 0; // bytes of the row-order writing at least
    TerminalCell rowOrderColours = 0;  // the colours row order has selected by now
    // Per picture row, which of its columns changed (written by change detection).
    encoder::RowChanges changed[kCellRows];
    // Per changed cell: where it is (row * kCellColumns + column) and the next of its pair
    // (the pair's last cell has none). A new pair's last cell is kCellCount: next has room
    // for the link from it, which nothing reads.
    std::uint16_t position[kCellCount];
    std::uint16_t next[kCellCount + 1];
    Pair pairs[kMaxGroups];
    std::uint64_t order[kMaxGroups]; // sort keys: colours, then the pair
    // Per slot: 0 empty, else a pair's colours with bit 63 set (kept apart from an empty
    // slot: no colour field reaches it), and the pair.
    std::uint64_t slot[kSlots] = {};
    std::uint16_t slotPair[kSlots] = {};
};

static_assert(kCellCount < 1 << 16,
              "cell numbers, and kCellCount (a new pair's last), fit 16 bits");
static_assert(ChangeGroups::kSlots >= 2 * ChangeGroups::kMaxGroups,
              "the hash of pairs is at most half full");
static_assert(ChangeGroups::kMaxGroups <= 1 << 16 && ChangeGroups::kSlots <= 1 << 16,
              "a pair's number and its slot fit 16 bits");
static_assert((ChangeGroups::kSlots & (ChangeGroups::kSlots - 1)) == 0, "slots: a power of two");
static_assert(ChangeGroups::kMaxGroups <= 1 << 12,
              "a pair's number fits the low 12 bits of its sort key");

namespace encoder {

// Gathers the changed cells of the first `rows` picture rows (groups.changed; looks: the
// terminal cells shown after the update) by colour pair, counts on the way what row order
// takes at least (groups.rowOrderAtLeast), and puts the pairs in the order they are written.
// False when there are more than kMaxGroups pairs: row order is then shorter.
bool groupChanges(ChangeGroups& groups, const TerminalCell* looks, const TerminalFormat& format,
                  const PictureLayout& layout, int rows);

// Every changed cell, a pair at a time, appended to out.
void appendGrouped(std::string& out, ChangeGroups& groups, const TerminalCell* looks,
                   const TerminalFormat& format, const PictureLayout& layout);

// Empties the hash for the next update (only the slots this one used).
void clearGroups(ChangeGroups& groups);

} // namespace encoder

} // namespace zora6
