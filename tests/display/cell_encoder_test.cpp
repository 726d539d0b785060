#include "display/cell_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "display/screen_model.h"

namespace zora6 {
namespace {

const std::string kBegin = "\x1b[?2026h\x1b[?25l";
const std::string kEnd = "\x1b[?2026l";

std::string encode(const CellBuffer& cells, ColourMode mode, int columns = 80, int rows = 50,
                   bool clear = false) {
    std::string out;
    encodeCells(cells, mode, columns, rows, out, clear);
    return out;
}

TEST(CellEncoder, FirstCellColourAndGlyph) {
    struct Case {
        const char* what;
        ColourMode mode;
        Cell cell;
        const char* expected; // bytes after the frame start and cursor home
    };
    const Case cases[] = {
        {"empty cell is a space in black", ColourMode::Palette16, makeCell(0, 0x00), "\x1b[30;40m "},
        {"white full block", ColourMode::Palette16, makeCell(219, 0x0F), "\x1b[97;40m\xe2\x96\x88"},
        {"bright red medium shade over dark red", ColourMode::Palette16, makeCell(177, 0x4C), "\x1b[91;41m\xe2\x96\x92"},
        {"console blue is terminal 4, red is 1", ColourMode::Palette16, makeCell(176, 0x14), "\x1b[31;44m\xe2\x96\x91"},
        {"bright cyan over bright blue", ColourMode::Palette16, makeCell(178, 0x9B), "\x1b[96;104m\xe2\x96\x93"},
        {"dark yellow over dark magenta", ColourMode::Palette16, makeCell('A', 0x56), "\x1b[33;45mA"},
        {"code page 437 letter", ColourMode::Palette16, makeCell(0x82, 0x07), "\x1b[37;40m\xc3\xa9"},
        {"control code shown as its glyph", ColourMode::Palette16, makeCell(1, 0x07), "\x1b[37;40m\xe2\x98\xba"},
        {"true colour white on black", ColourMode::TrueColour, makeCell(219, 0x0F),
         "\x1b[38;2;255;255;255;48;2;0;0;0m\xe2\x96\x88"},
        {"true colour dark level 32 is 130", ColourMode::TrueColour, makeCell(177, 0x47),
         "\x1b[38;2;130;130;130;48;2;130;0;0m\xe2\x96\x92"},
        {"true colour keeps the blue bit", ColourMode::TrueColour, makeCell(176, 0x19),
         "\x1b[38;2;0;0;255;48;2;0;0;130m\xe2\x96\x91"},
    };
    for (const Case& c : cases) {
        CellBuffer cells{};
        cells.cells[0] = c.cell;
        const std::string out = encode(cells, c.mode);
        const std::string prefix = kBegin + "\x1b[H" + c.expected;
        EXPECT_EQ(out.substr(0, prefix.size()), prefix) << c.what;
    }
}

TEST(CellEncoder, ColourSequenceOnlyWhereForegroundOrBackgroundChange) {
    CellBuffer cells{};
    const Cell row[] = {makeCell(219, 0x0F), makeCell(177, 0x0F), makeCell(177, 0x4F),
                        makeCell(178, 0x47), makeCell(178, 0x47), makeCell(176, 0x12)};
    for (int i = 0; i < kCellCount; ++i)
        cells.cells[i] = i < 6 ? row[i] : makeCell(176, 0x12);
    const std::string out = encode(cells, ColourMode::Palette16);
    const std::string expected = kBegin + "\x1b[H" + "\x1b[97;40m\xe2\x96\x88" + "\xe2\x96\x92" +
                                 "\x1b[41m\xe2\x96\x92" + "\x1b[37m\xe2\x96\x93" + "\xe2\x96\x93" +
                                 "\x1b[32;44m\xe2\x96\x91";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // The rest of the row repeats the last colour pair, and row 2 keeps it across the move.
    const size_t row2 = out.find("\x1b[2;1H");
    ASSERT_NE(row2, std::string::npos);
    EXPECT_EQ(out.substr(row2, 9), "\x1b[2;1H\xe2\x96\x91");
}

TEST(CellEncoder, FramePlaysBackAsTheCellsCentredOrClipped) {
    struct Case {
        int columns, rows;
        int left, top; // where cell (0, 0) lands
    };
    const Case cases[] = {{80, 50, 0, 0}, {100, 60, 10, 5}, {81, 51, 0, 0}, {120, 57, 20, 3},
                          {61, 41, 0, 0}, {30, 5, 0, 0},    {200, 20, 60, 0}};
    std::mt19937 random(7);
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = static_cast<Cell>(random());
    for (ColourMode mode : {ColourMode::Palette16, ColourMode::TrueColour}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows
                                            << (mode == ColourMode::TrueColour ? " true colour" : ""));
            const std::string out = encode(cells, mode, c.columns, c.rows);
            EXPECT_EQ(out.substr(0, kBegin.size()), kBegin);
            EXPECT_EQ(out.substr(out.size() - kEnd.size()), kEnd);
            EXPECT_EQ(out.find('\n'), std::string::npos) << "a newline could scroll";
            test::Screen screen = test::playBytes(out, c.columns, c.rows);
            EXPECT_EQ(screen.writesOutside, 0);
            EXPECT_FALSE(screen.sawUnknownSequence);
            EXPECT_TRUE(screen.cursorHidden);
            int wrong = 0;
            for (int y = 0; y < c.rows; ++y) {
                for (int x = 0; x < c.columns; ++x) {
                    const int column = x - c.left, row = y - c.top;
                    const test::ScreenCell& got = screen.at(x, y);
                    if (column < 0 || row < 0 || column >= 80 || row >= 50) {
                        wrong += got.glyph != " " || got.foreground != -1 || got.background != -1;
                        continue;
                    }
                    const Cell cell = cells.cells[row * 80 + column];
                    wrong += got.glyph != glyphUtf8(cellCharacter(cell)) ||
                             got.foreground != (cellAttribute(cell) & 15) ||
                             got.background != (cellAttribute(cell) >> 4);
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(CellEncoder, ClearAfterResizeUsesDefaultColours) {
    CellBuffer cells{};
    const std::string out = encode(cells, ColourMode::Palette16, 80, 50, true);
    EXPECT_EQ(out.substr(0, kBegin.size() + 8), kBegin + "\x1b[0m\x1b[2J");
}

TEST(CellEncoder, SteadyStateReusesTheBuffer) {
    CellBuffer worst{};
    for (int i = 0; i < kCellCount; ++i)
        worst.cells[i] = makeCell(177, static_cast<std::uint8_t>(i % 2 ? 0x9F : 0x60 + i % 7));
    std::string out;
    encodeCells(worst, ColourMode::TrueColour, 80, 50, out);
    const char* data = out.data();
    const size_t capacity = out.capacity();
    CellBuffer small{};
    for (int frame = 0; frame < 3; ++frame) {
        encodeCells(frame % 2 ? worst : small, ColourMode::TrueColour, 80, 50, out, frame == 2);
        EXPECT_EQ(out.data(), data);
        EXPECT_EQ(out.capacity(), capacity);
    }
}

TEST(CellEncoder, GlyphsAreCodePage437InUtf8) {
    struct Case {
        unsigned char character;
        const char* utf8;
    };
    const Case cases[] = {{0, " "},           {' ', " "},           {'A', "A"},           {'~', "~"},
                          {176, "\u2591"},    {177, "\u2592"},      {178, "\u2593"},      {219, "\u2588"},
                          {0x7F, "\u2302"},   {0x80, "\u00c7"},     {0xC4, "\u2500"},     {0xE1, "\u00df"},
                          {0x1B, "\u2190"},   {0xFE, "\u25a0"},     {0xFF, "\u00a0"},     {0x0A, "\u25d9"}};
    for (const Case& c : cases)
        EXPECT_STREQ(glyphUtf8(c.character), c.utf8) << int{c.character};
    // No glyph is a control byte: every cell moves the cursor exactly one column.
    for (int i = 0; i < 256; ++i)
        EXPECT_GE(static_cast<unsigned char>(glyphUtf8(static_cast<unsigned char>(i))[0]), 0x20) << i;
}

} // namespace
} // namespace zora6
