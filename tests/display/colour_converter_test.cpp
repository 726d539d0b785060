/*
 * Tests the converter from 6-bit colours to character cells, first through calcCell alone, then
 * through the 64 x 64 x 64 table that buildTable fills from it, and last through the block
 * conversions that read that table. Two subclasses replace calcCell with plain arithmetic, so a
 * table entry or a converted cell can be predicted without the palette matching. The built
 * converters are shared between tests as const references, and a table has to be built before a
 * conversion looks anything up in it.
 */
#include "display/colour_converter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zora6 {
namespace {

// One converter with its table, built once for the whole file (a build is 262144 cells).
const ShadeConverter& builtConverter() {
    // Built on the first call and never deleted, so the reference stays valid for every test that
    // runs later.
    static ShadeConverter* converter = [] {
        auto* c = new ShadeConverter;
        c->buildTable();
        return c;
    }();
    return *converter;
}

// Channels run from 0 to 63. The attribute has the foreground in its low four bits and the
// background in its high four: 0x6E is colour 14 on colour 6.
struct CellCase {
    int r, g, b;
    int character, attribute;
};

TEST(ShadeConverter, CalcCellPicksNearestPureColourOrMixture) {
    const CellCase cases[] = {
        {0, 0, 0, 219, 0x00},    // black block on black
        {63, 63, 63, 219, 0x0F}, // white
        {32, 32, 32, 219, 0x07},
        {31, 31, 31, 219, 0x07},
        {16, 16, 16, 177, 0x07}, // tie on 0-7 goes to 0; then halves with 1, 3 and exactly 7
        // quarter-j with j = 0 wins; the equal half with 4 does not replace it
        {48, 0, 0, 178, 0x0C},
        {62, 62, 62, 176, 0xFF}, // 15 mixed with itself: 15 + 47 = 62
        {40, 40, 40, 176, 0x7F},
        {47, 47, 47, 177, 0x7F},
        {24, 24, 24, 178, 0x07},
        {8, 8, 8, 176, 0x07},
        {0, 0, 16, 177, 0x01},
        {63, 32, 0, 177, 0x6E},
        {10, 20, 30, 176, 0x35},
    };
    // No buildTable here: calcCell works without the table.
    const ShadeConverter converter;
    for (const CellCase& c : cases) {
        const std::int32_t cell = converter.calcCell(c.r, c.g, c.b);
        // Compared at full 32-bit width, so stray upper bits would fail too. For 63,32,0 the cell
        // is 177 + 256 * 0x6E = 28337.
        EXPECT_EQ(cell, c.character + 256 * c.attribute)
            << "colour " << c.r << "," << c.g << "," << c.b;
    }
}

TEST(ShadeConverter, WholeTableCountsAndNoColourEight) {
    const std::uint16_t* table = builtConverter().table();
    ASSERT_NE(table, nullptr);
    std::array<int, 256> characters{};
    int colourEight = 0;
    for (int i = 0; i < kShadeTableEntries; ++i) {
        ++characters[cellCharacter(table[i])];
        const int attribute = cellAttribute(table[i]);
        // Adds one per cell, even when both halves of the attribute are 8.
        colourEight += (attribute & 15) == 8 || (attribute >> 4) == 8;
    }
    // The exact counts pin the tie-breaking and rounding over the whole colour cube: a change that
    // moves even one colour to another character shows up here.
    EXPECT_EQ(characters[219], 3734);
    EXPECT_EQ(characters[176], 120346);
    EXPECT_EQ(characters[177], 78502);
    EXPECT_EQ(characters[178], 59562);
    // The four counts add up to 262144, which leaves no room for a fifth character.
    EXPECT_EQ(characters[176] + characters[177] + characters[178] + characters[219],
              kShadeTableEntries);
    EXPECT_EQ(colourEight, 0);
}

TEST(ShadeConverter, TableHoldsCalcCellAtEveryIndex) {
    const ShadeConverter& converter = builtConverter();
    int mismatches = 0;
    // Red is the slowest index and blue the fastest: colour 1,2,3 is at 4096 + 128 + 3 = 4227.
    for (int r = 0; r < 64; ++r)
        for (int g = 0; g < 64; ++g)
            for (int b = 0; b < 64; ++b)
                mismatches += converter.table()[r * 4096 + g * 64 + b] !=
                              static_cast<std::uint16_t>(converter.calcCell(r, g, b));
    EXPECT_EQ(mismatches, 0);
}

// A converter with its own matching rule: the table must be filled through calcCell.
class IndexConverter : public ShadeConverter {
public:
    std::int32_t calcCell(std::int32_t red, std::int32_t green, std::int32_t blue) const override {
        // The product and remainder are taken before the OR, so bit 16 is set on top of a 16-bit
        // value. Index 123456 gives 864192 % 65536 = 12224, and the table must hold just that.
        return 0x10000 | (red * 4096 + green * 64 + blue) * 7 % 65536; // upper bits dropped
    }
};

TEST(ShadeConverter, BuildTableFillsThroughTheInterfaceAndReplacesTheTable) {
    IndexConverter converter;
    EXPECT_EQ(converter.table(), nullptr);
    converter.buildTable();
    converter.buildTable();
    ASSERT_NE(converter.table(), nullptr);
    // 4095 and 4096 lie on either side of a step in red; the last index checks that the fill
    // reaches the end.
    for (int i : {0, 1, 4095, 4096, 123456, kShadeTableEntries - 1})
        EXPECT_EQ(converter.table()[i], static_cast<std::uint16_t>(i * 7 % 65536)) << i;
}

// A converter whose every cell spells out the colour it was made for (blue only to 4 bits),
// so that a converted cell shows exactly which block average it looked up.
class ProbeConverter : public ShadeConverter {
public:
    std::int32_t calcCell(std::int32_t red, std::int32_t green, std::int32_t blue) const override {
        // Six bits of red, six of green and four of blue fill the 16-bit cell exactly (at most
        // 65535), so no field runs into another.
        return red + 64 * green + 4096 * (blue & 15);
    }
};

const ProbeConverter& probeConverter() {
    static ProbeConverter* converter = [] {
        auto* c = new ProbeConverter;
        c->buildTable();
        return c;
    }();
    return *converter;
}

// Must match ProbeConverter::calcCell. It takes 6-bit channels, hence the >> 2 on 8-bit averages
// in the cases: 10, 56, 15 become 2, 14, 3 and the cell 2 + 896 + 12288 = 13186.
Cell entryFor(int r6, int g6, int b6) { return static_cast<Cell>(r6 + 64 * g6 + 4096 * (b6 & 15)); }

TEST(ShadeConverter, Convert2x2AveragesBlocksRoundingDown) {
    struct BlockCase {
        const char* what;
        Pixel block[4];
        Cell expected;
    };
    const BlockCase cases[] = {
        {"red 0,0,0,3 sums to 3 and averages to 0", {0, 0, 0, 3}, entryFor(0, 0, 0)},
        {"top byte ignored", {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}, entryFor(0, 0, 0)},
        {"white", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, entryFor(63, 63, 63)},
        // channels are averaged on their own: red (4+8+12+16)/4 = 10, green 40, blue 255
        // red (4+8+12+16)/4 = 10, green (16+32+48+128)/4 = 56, blue (0+8+16+36)/4 = 15
        {"separate channels",
         {0x001004, 0x082008, 0x10300C, 0x248010},
         entryFor(10 >> 2, 56 >> 2, 15 >> 2)},
        {"full channels with top bytes do not spill",
         {0xFFFFFFFF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF},
         entryFor(63, 191 >> 2, 191 >> 2)},
    };
    for (const BlockCase& c : cases) {
        const Pixel pixels[4] = {c.block[0], c.block[1], c.block[2], c.block[3]};
        Cell cells[kCellColumns] = {};
        // The source is exactly one block with a pitch of 2, so only cells[0] is of interest.
        probeConverter().convert2x2(pixels, SourceRect{0, 0, 2, 2}, 2, 0, 0, cells);
        EXPECT_EQ(cells[0], c.expected) << c.what;
    }
}

// A source where each pixel's colour tells where it is, so a cell shows which pixels it took.
std::vector<Pixel> positionPixels(int width, int height) {
    // Red is 4x and green 4y, so dropping the low two bits gives the position back; pixel (3,5) is
    // 0xAB00140C. The top byte is noise that the conversion must ignore, and blue stays 0.
    std::vector<Pixel> pixels(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y * width + x)] =
                static_cast<Pixel>((x * 4) | (y * 4) << 8 | 0xAB000000);
    return pixels;
}

TEST(ShadeConverter, ConvertWritesOnlyWholeBlocksOfTheRectangle) {
    struct RectCase {
        const char* what;
        int blockSize;
        SourceRect rect;
        int cellColumn, cellRow;
        int across, down; // cells expected
    };
    // Rectangles are left, top, right, bottom with the last two exclusive. Leftover pixels make no
    // cell: 5 x 3 in 2x2 blocks gives 5 / 2 = 2 across and 3 / 2 = 1 down.
    const RectCase cases[] = {
        {"2x2 of 5x3 writes 2x1", 2, {0, 0, 5, 3}, 0, 0, 2, 1},
        {"2x2 offset source and cells", 2, {3, 5, 11, 9}, 7, 2, 4, 2},
        {"2x2 bottom <= top writes nothing", 2, {0, 4, 8, 4}, 0, 0, 0, 0},
        {"2x2 right < left writes nothing", 2, {6, 0, 2, 4}, 0, 0, 0, 0},
        {"1x1 copies pixel for pixel", 1, {2, 1, 7, 4}, 1, 1, 5, 3},
        {"1x1 bottom < top writes nothing", 1, {0, 3, 4, 1}, 0, 0, 0, 0},
        {"4x4 of 9x9 writes 2x2", 4, {0, 0, 9, 9}, 3, 0, 2, 2},
        {"4x4 of 3 rows writes nothing", 4, {0, 0, 16, 3}, 0, 0, 0, 0},
    };
    const int pitch = 16, height = 16;
    const std::vector<Pixel> pixels = positionPixels(pitch, height);
    const ProbeConverter& converter = probeConverter();
    for (const RectCase& c : cases) {
        // 0xBEEF marks untouched cells. The source has no blue, so a converted cell is at most
        // 4095 and cannot be mistaken for the mark.
        CellBuffer cells{};
        for (Cell& cell : cells.cells)
            cell = 0xBEEF;
        if (c.blockSize == 1)
            converter.convert1x1(pixels.data(), c.rect, pitch, c.cellColumn, c.cellRow,
                                 cells.cells);
        else if (c.blockSize == 2)
            converter.convert2x2(pixels.data(), c.rect, pitch, c.cellColumn, c.cellRow,
                                 cells.cells);
        else
            converter.convert4x4(pixels.data(), c.rect, pitch, c.cellColumn, c.cellRow,
                                 cells.cells);

        // Goes over the whole screen, not just the target area, so a write anywhere outside it is
        // caught.
        for (int row = 0; row < kCellRows; ++row) {
            for (int column = 0; column < kCellColumns; ++column) {
                const int x = column - c.cellColumn, y = row - c.cellRow;
                const Cell got = cells.cells[row * kCellColumns + column];
                if (x < 0 || y < 0 || x >= c.across || y >= c.down) {
                    ASSERT_EQ(got, 0xBEEF)
                        << c.what << ": cell " << column << "," << row << " written";
                    continue;
                }
                // Block average of a linear ramp: its x and y at the block's centre, rounded down.
                const int n = c.blockSize;
                const int px = c.rect.left + n * x, py = c.rect.top + n * y;
                // The ramp rises by 4 per pixel, so the average lies 0, 2 or 6 above the first
                // pixel for n = 1, 2 or 4. In the offset 2x2 case, cell 8,3 starts at pixel 5,7:
                // red 22, green 30, which shift down to 5 and 7.
                const int red = 4 * px + 4 * (n - 1) / 2, green = 4 * py + 4 * (n - 1) / 2;
                ASSERT_EQ(got, entryFor(red >> 2, green >> 2, 0))
                    << c.what << ": cell " << column << "," << row;
            }
        }
    }
}

} // namespace
} // namespace zora6
