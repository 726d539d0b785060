/*
 * Draws the cell screen as an image, a square of kCellPixels by kCellPixels pixels per cell, into
 * a buffer the caller supplies. The RGB path asks shadeShowsForeground about each pixel and takes
 * any 16-colour palette. The RGBA path uses the console colours and replaces that question with
 * tables worked out at compile time from the same rule, so a change to the rule reaches both.
 */
#include "display/cell_pixels.h"

#include <array>
#include <cstring>

namespace zora6 {

void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb) {
    renderCellPixels(cells, rgb, kConsoleColours.of);
}

// rgb must have room for the whole image, 3 bytes per pixel with no padding between pixel rows.
void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb, const Rgb (&palette)[16]) {
    for (int row = 0; row < kCellRows; ++row)
        for (int column = 0; column < kCellColumns; ++column) {
            const Cell cell = cells.cells[row * kCellColumns + column];
            const std::uint8_t attribute = cellAttribute(cell);
            // The low four bits pick the foreground, the high four the background: 0x1E is colour
            // 14 on colour 1. Both indices stay within 0-15.
            const Rgb foreground = palette[attribute & 0x0F];
            const Rgb background = palette[attribute >> 4];
            const std::uint8_t character = cellCharacter(cell);
            for (int y = 0; y < kCellPixels; ++y) {
                // With 8-pixel cells, row 2, column 3, y 1 starts at pixel row 17, pixel column
                // 24.
                std::uint8_t* p =
                    rgb + (static_cast<std::size_t>(row * kCellPixels + y) * kCellImageWidth +
                           static_cast<std::size_t>(column) * kCellPixels) *
                              3;
                for (int x = 0; x < kCellPixels; ++x, p += 3) {
                    const Rgb& c = shadeShowsForeground(character, x, y) ? foreground : background;
                    p[0] = c.red;
                    p[1] = c.green;
                    p[2] = c.blue;
                }
            }
        }
}

namespace {

// A shade's pattern as 8 rows of 8 bits, bit x set where pixel x shows the foreground.
using ShadeRows = std::array<std::uint8_t, kCellPixels>;

constexpr ShadeRows shadeRows(std::uint8_t character) {
    // Starts at zero because bits are only ever set below; foreground at pixels 0 and 2 alone
    // gives 5.
    ShadeRows rows{};
    for (int y = 0; y < kCellPixels; ++y)
        for (int x = 0; x < kCellPixels; ++x)
            if (shadeShowsForeground(character, x, y))
                rows[y] = static_cast<std::uint8_t>(rows[y] | (1 << x));
    return rows;
}

// Every character's rows, from the rule above.
constexpr std::array<ShadeRows, 256> kShadeRows = [] {
    std::array<ShadeRows, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = shadeRows(static_cast<std::uint8_t>(c));
    return table;
}();

// Each 8-bit shade row as 8 masks, all ones where the pixel shows the foreground: a pixel is
// then background ^ ((foreground ^ background) & mask), the same step for all 8.
struct RowMasks {
    std::uint32_t of[256][kCellPixels];
};

constexpr RowMasks makeRowMasks() {
    RowMasks t{};
    for (int bits = 0; bits < 256; ++bits)
        for (int x = 0; x < kCellPixels; ++x)
            t.of[bits][x] = (bits >> x) & 1 ? 0xFFFFFFFFu : 0u;
    return t;
}

constexpr RowMasks kRowMasks = makeRowMasks();

// A colour as the 4 bytes R, G, B, 255 in memory order.
std::array<std::uint8_t, 4> rgbaBytes(int index) {
    const Rgb c = consoleRgb(index);
    return {c.red, c.green, c.blue, 255};
}

} // namespace

void renderCellRgba(const CellBuffer& cells, std::uint8_t* rgba) {
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) {
        const std::array<std::uint8_t, 4> bytes = rgbaBytes(i);
        // Copying bytes keeps R, G, B, 255 in memory order on either endianness; the XOR and the
        // masks below work whatever the order.
        std::memcpy(&colours[i], bytes.data(), 4);
    }
    constexpr std::size_t kRowBytes = static_cast<std::size_t>(kCellImageWidth) * 4;
    for (int row = 0; row < kCellRows; ++row)
        for (int column = 0; column < kCellColumns; ++column) {
            const Cell cell = cells.cells[row * kCellColumns + column];
            const std::uint8_t attribute = cellAttribute(cell);
            const std::uint32_t background = colours[attribute >> 4];
            // Both alphas are 255, so flip's alpha byte is 0 and each pixel stays opaque. A full
            // mask turns background into foreground, a zero mask leaves it.
            const std::uint32_t flip = colours[attribute & 0x0F] ^ background;
            const ShadeRows& rows = kShadeRows[cellCharacter(cell)];
            std::uint8_t* block = rgba + static_cast<std::size_t>(row * kCellPixels) * kRowBytes +
                                  static_cast<std::size_t>(column) * kCellPixels * 4;
            for (int y = 0; y < kCellPixels; ++y) {
                const std::uint32_t* masks = kRowMasks.of[rows[y]];
                std::uint32_t line[kCellPixels];
                for (int x = 0; x < kCellPixels; ++x)
                    line[x] = background ^ (flip & masks[x]);
                // rgba is a plain byte pointer that need not be aligned for 32-bit writes, hence a
                // copy per line.
                std::memcpy(block + static_cast<std::size_t>(y) * kRowBytes, line, sizeof line);
            }
        }
}

} // namespace zora6
