#include "display/cell_pixels.h"

namespace zora6 {

namespace {

struct StandardColours {
    Rgb of[16];
};

constexpr StandardColours makeStandardColours() {
    StandardColours t{};
    for (int i = 0; i < 16; ++i)
        t.of[i] = consoleRgb(i);
    return t;
}

constexpr StandardColours kStandardColours = makeStandardColours();

} // namespace

void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb) {
    renderCellPixels(cells, rgb, kStandardColours.of);
}

void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb, const Rgb (&palette)[16]) {
    for (int row = 0; row < kCellRows; ++row)
        for (int column = 0; column < kCellColumns; ++column) {
            const Cell cell = cells.cells[row * kCellColumns + column];
            const std::uint8_t attribute = cellAttribute(cell);
            const Rgb foreground = palette[attribute & 0x0F];
            const Rgb background = palette[attribute >> 4];
            const std::uint8_t character = cellCharacter(cell);
            for (int y = 0; y < kCellPixels; ++y) {
                std::uint8_t* p =
                    rgb + (static_cast<std::size_t>(row * kCellPixels + y) * kCellImageWidth +
                           static_cast<std::size_t>(column) * kCellPixels) * 3;
                for (int x = 0; x < kCellPixels; ++x, p += 3) {
                    const Rgb& c = shadeShowsForeground(character, x, y) ? foreground : background;
                    p[0] = c.red;
                    p[1] = c.green;
                    p[2] = c.blue;
                }
            }
        }
}

} // namespace zora6
