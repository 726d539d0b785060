#include "display/cell_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace zora6 {
namespace {

// Every attribute with each shade, a character the show never writes, and the palette's odd
// colour 8 on both sides, laid over the whole buffer so that every cell position is drawn.
CellBuffer everyKindOfCell() {
    const std::uint8_t characters[] = {kLightShade, kMediumShade, kDarkShade, kFullBlock, 0, 'A'};
    CellBuffer cells{};
    for (int k = 0; k < kCellCount; ++k)
        cells.cells[k] =
            makeCell(characters[k % std::size(characters)],
                     static_cast<std::uint8_t>((k / std::size(characters) + k) & 0xFF));
    return cells;
}

// The page's RGBA drawing is the PNG capture's picture with an opaque alpha byte added.
TEST(CellPixels, RgbaIsTheRgbPictureWithOpaqueAlpha) {
    const CellBuffer cells = everyKindOfCell();
    std::vector<std::uint8_t> rgb(kCellImageBytes), rgba(kCellImageRgbaBytes, 7);
    renderCellPixels(cells, rgb.data());
    renderCellRgba(cells, rgba.data());
    int differing = 0;
    for (int i = 0; i < kCellImageWidth * kCellImageHeight; ++i)
        if (rgba[i * 4] != rgb[i * 3] || rgba[i * 4 + 1] != rgb[i * 3 + 1] ||
            rgba[i * 4 + 2] != rgb[i * 3 + 2] || rgba[i * 4 + 3] != 255)
            ++differing;
    EXPECT_EQ(differing, 0);
}

// A cell's block in the picture: the medium shade's checkerboard in its two colours, and the
// blocks beside it untouched by it.
TEST(CellPixels, RgbaCellBlockHasItsPattern) {
    CellBuffer cells{};
    cells.cells[kCellColumns + 1] = makeCell(kMediumShade, 0x1E); // yellow on blue
    std::vector<std::uint8_t> rgba(kCellImageRgbaBytes);
    renderCellRgba(cells, rgba.data());
    const Rgb yellow = consoleRgb(14), blue = consoleRgb(1), black = consoleRgb(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const std::uint8_t* p =
                &rgba[(static_cast<std::size_t>(8 + y) * kCellImageWidth + x) * 4];
            const bool inside = y < 8 && x >= 8 && x < 16;
            const Rgb want = !inside ? black : (x + y) % 2 == 0 ? yellow : blue;
            EXPECT_EQ(p[0], want.red) << x << "," << y;
            EXPECT_EQ(p[1], want.green) << x << "," << y;
            EXPECT_EQ(p[2], want.blue) << x << "," << y;
        }
}

} // namespace
} // namespace zora6
