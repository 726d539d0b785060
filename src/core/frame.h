// The two picture buffers that every subsystem shares.
#pragma once

#include <cstdint>

namespace zora6 {

// One pixel: red in bits 0-7, green in 8-15, blue in 16-23 (the word reads 0x00BBGGRR).
// The top byte is not colour: most writers leave it 0 and every reader ignores it.
using Pixel = std::uint32_t;

constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 100;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;

// 160 x 100 pixels, row-major: pixel (x, y) is pixels[y * kFrameWidth + x].
struct FrameBuffer {
    Pixel pixels[kFramePixels];
};
static_assert(sizeof(FrameBuffer) == 64000);

constexpr int kCellColumns = 80;
constexpr int kCellRows = 50;
constexpr int kCellCount = kCellColumns * kCellRows;

// One console cell read as a little-endian 16-bit word: character + 256 x attribute.
// Attribute bits 0-3 are the foreground colour index, bits 4-7 the background; a colour
// index has blue in bit 0, green in bit 1, red in bit 2 and intensity in bit 3.
using Cell = std::uint16_t;

// 80 x 50 cells, row-major: cell (c, r) is cells[r * kCellColumns + c]. In memory each cell
// is the character byte followed by the attribute byte (the host is little-endian).
struct CellBuffer {
    Cell cells[kCellCount];
};
static_assert(sizeof(CellBuffer) == 8000);

constexpr Cell makeCell(std::uint8_t character, std::uint8_t attribute) {
    return static_cast<Cell>(character | (attribute << 8));
}
constexpr std::uint8_t cellCharacter(Cell cell) { return static_cast<std::uint8_t>(cell & 0xFF); }
constexpr std::uint8_t cellAttribute(Cell cell) { return static_cast<std::uint8_t>(cell >> 8); }

} // namespace zora6
