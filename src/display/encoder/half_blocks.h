// Half blocks: how a terminal smaller than the cells shows the whole picture. Each terminal
// cell carries two picture rows, the upper one as its foreground under an upper half block,
// the lower one as its background; a picture row or column samples a box of cells, and a
// sample's colour is the mean of its cells' looks (a cell's two colours mixed by its ink).
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

// The cell rows picture row `row` (of pictureRows) samples: from first up to (not with) end,
// at least one, none past the last.
struct SampleRows {
    int first, end;
};

inline SampleRows sampleRows(const PictureLayout& layout, int row) {
    const int y0 = row * kCellRows / layout.pictureRows;
    const int y1 = std::max(y0 + 1, (row + 1) * kCellRows / layout.pictureRows);
    return {y0, std::min(y1, kCellRows)};
}

// The codes of the colours met in one frame's half blocks: a frame's samples repeat (most are
// one cell's look), and the nearest palette entry is the costly part of a half block.
struct NearestCodes {
    static constexpr int kSlots = 512;
    std::uint32_t key[kSlots] = {}; // 1 << 25 | background << 24 | rgb; 0 is an empty slot
    std::uint32_t code[kSlots] = {};

    std::uint32_t of(ColourMode mode, bool background, std::uint32_t rgb) {
        const std::uint32_t wanted = 1u << 25 | (background ? 1u << 24 : 0u) | rgb;
        const std::uint32_t slot = (wanted * 2654435761u) >> 23; // 9 bits: kSlots
        if (key[slot] != wanted) {
            key[slot] = wanted;
            code[slot] = background ? backgroundCode(mode, rgb) : foregroundCode(mode, rgb);
        }
        return code[slot];
    }
};

static_assert(NearestCodes::kSlots == 1 << 9, "the slot is the top 9 bits of the hash");

// Cells shown 1:1 as blocks (Glyphs::Blocks): asked for, in a mode with the colours for them.
inline bool drawsBlocks(const TerminalFormat& format) {
    return format.glyphs == Glyphs::Blocks &&
           (format.colour == ColourMode::TrueColour || format.colour == ColourMode::Colour256);
}

// A cell shown 1:1 as a block: a space in the cell's look. The foreground stays 0, so that
// neighbouring blocks differ in their background alone.
TerminalCell blockCell(Cell cell, ColourMode mode);

// Picture row `row` in half blocks: layout.columns terminal cells, into out.
void halfBlockRow(const CellBuffer& cells, const TerminalFormat& format,
                  const PictureLayout& layout, int row, NearestCodes& codes, TerminalCell* out);

} // namespace zora6::encoder
