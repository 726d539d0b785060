/*
 * Checks how an 80 by 50 buffer of character cells becomes terminal escape sequences. Some tests
 * compare exact bytes; others play the bytes on a model terminal and compare its cells with what
 * the buffer should look like, so the encoder may choose its own byte order there. The first half
 * encodes whole frames, at full size or shrunk to half blocks, in several colour modes and
 * charsets. The damage tracking tests pass one ShownScreen from call to call: it holds what the
 * terminal shows, so each update has meaning only after the ones before it, and the order of calls
 * matters.
 */
#include "display/cell_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/screen_model.h"

namespace zora6 {
namespace {

// A terminal a table case describes: colours, charset and size.
struct FormatCase {
    ColourMode mode;
    Charset charset;
    int columns, rows;

    // Fields that are not set here, such as synchronized, keep TerminalFormat's defaults.
    TerminalFormat format() const {
        TerminalFormat f;
        f.colour = mode;
        f.charset = charset;
        f.columns = columns;
        f.rows = rows;
        return f;
    }
};

// Opens a synchronized update, so that the terminal can show the frame in one go, then hides the
// cursor. kEnd closes the update but does not bring the cursor back: it stays hidden between
// frames, which the playback test checks.
const std::string kBegin = "\x1b[?2026h\x1b[?25l";
const std::string kEnd = "\x1b[?2026l";

// Encodes into a fresh string, so nothing from an earlier frame can reach the result. Tests about
// reusing the buffer call encodeCells directly instead.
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
    // The low four bits of an attribute are the foreground and the high four the background. The
    // console counts blue as 1 and red as 4, SGR the other way round: 0x14 is foreground 4 and
    // background 1, red on blue, hence 31;44. Indices 8 to 15 move to the 90 and 100 ranges, as in
    // 0x9B, which gives 96;104.
    const Case cases[] = {
        {"empty cell is a space in black", ColourMode::Palette16, makeCell(0, 0x00),
         "\x1b[30;40m "},
        {"white full block", ColourMode::Palette16, makeCell(219, 0x0F), "\x1b[97;40m\xe2\x96\x88"},
        {"bright red medium shade over dark red", ColourMode::Palette16, makeCell(177, 0x4C),
         "\x1b[91;41m\xe2\x96\x92"},
        {"console blue is terminal 4, red is 1", ColourMode::Palette16, makeCell(176, 0x14),
         "\x1b[31;44m\xe2\x96\x91"},
        {"bright cyan over bright blue", ColourMode::Palette16, makeCell(178, 0x9B),
         "\x1b[96;104m\xe2\x96\x93"},
        {"dark yellow over dark magenta", ColourMode::Palette16, makeCell('A', 0x56),
         "\x1b[33;45mA"},
        {"code page 437 letter", ColourMode::Palette16, makeCell(0x82, 0x07),
         "\x1b[37;40m\xc3\xa9"},
        {"control code shown as its glyph", ColourMode::Palette16, makeCell(1, 0x07),
         "\x1b[37;40m\xe2\x98\xba"},
        {"true colour white on black", ColourMode::TrueColour, makeCell(219, 0x0F),
         "\x1b[38;2;255;255;255;48;2;0;0;0m\xe2\x96\x88"},
        {"true colour dark level 32 is 130", ColourMode::TrueColour, makeCell(177, 0x47),
         "\x1b[38;2;130;130;130;48;2;130;0;0m\xe2\x96\x92"},
        {"true colour keeps the blue bit", ColourMode::TrueColour, makeCell(176, 0x19),
         "\x1b[38;2;0;0;255;48;2;0;0;130m\xe2\x96\x91"},
    };
    for (const Case& c : cases) {
        // The other 3999 cells stay zero and follow in the output, so only the bytes up to and
        // including the first glyph are compared.
        CellBuffer cells{};
        cells.cells[0] = c.cell;
        const std::string out = encode(cells, c.mode);
        const std::string prefix = kBegin + "\x1b[H" + c.expected;
        EXPECT_EQ(out.substr(0, prefix.size()), prefix) << c.what;
    }
}

TEST(CellEncoder, ColourSequenceOnlyWhereForegroundOrBackgroundChange) {
    CellBuffer cells{};
    // Each step changes a different part of the pair: 0x0F to 0x0F nothing, to 0x4F the background
    // only (41), to 0x47 the foreground only (37), to 0x47 nothing, to 0x12 both (32;44). A
    // sequence names just the part that changed.
    const Cell row[] = {makeCell(219, 0x0F), makeCell(177, 0x0F), makeCell(177, 0x4F),
                        makeCell(178, 0x47), makeCell(178, 0x47), makeCell(176, 0x12)};
    // The rest of the buffer repeats the sixth cell, so no further colour sequence is due anywhere
    // after it.
    for (int i = 0; i < kCellCount; ++i)
        cells.cells[i] = i < 6 ? row[i] : makeCell(176, 0x12);
    const std::string out = encode(cells, ColourMode::Palette16);
    const std::string expected = kBegin + "\x1b[H" + "\x1b[97;40m\xe2\x96\x88" + "\xe2\x96\x92" +
                                 "\x1b[41m\xe2\x96\x92" + "\x1b[37m\xe2\x96\x93" + "\xe2\x96\x93" +
                                 "\x1b[32;44m\xe2\x96\x91";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // The rest of the row repeats the last colour pair, and row 2 keeps it across the move.
    const size_t row2 = out.find("\x1b[2;1H");
    // Has to stop the test here: substr at npos would throw.
    ASSERT_NE(row2, std::string::npos);
    // Nine bytes are the six of the move and the three of the glyph, which leaves no room for a
    // colour sequence between them.
    EXPECT_EQ(out.substr(row2, 9), "\x1b[2;1H\xe2\x96\x91");
}

TEST(CellEncoder, FramePlaysBackAsTheCellsCentred) {
    struct Case {
        int columns, rows;
        int left, top; // where cell (0, 0) lands
    };
    // Spare space is halved and rounded down, so an odd column or row ends up on the right or at
    // the bottom: 81 by 51 starts at 0, 0, and 57 rows leave 7 spare, 3 of them above the picture.
    const Case cases[] = {{80, 50, 0, 0}, {100, 60, 10, 5}, {81, 51, 0, 0}, {120, 57, 20, 3}};
    // A fixed seed gives the same cells on each run, so a failure can be repeated. The random
    // values also bring in character codes below 0x20, which must come out as glyphs and not as
    // control bytes.
    std::mt19937 random(7);
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = static_cast<Cell>(random());
    for (ColourMode mode : {ColourMode::Palette16, ColourMode::TrueColour}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.columns << "x" << c.rows
                         << (mode == ColourMode::TrueColour ? " true colour" : ""));
            const std::string out = encode(cells, mode, c.columns, c.rows);
            EXPECT_EQ(out.substr(0, kBegin.size()), kBegin);
            EXPECT_EQ(out.substr(out.size() - kEnd.size()), kEnd);
            EXPECT_EQ(out.find('\n'), std::string::npos) << "a newline could scroll";
            test::Screen screen = test::playBytes(out, c.columns, c.rows);
            EXPECT_EQ(screen.writesOutside, 0);
            EXPECT_FALSE(screen.sawUnknownSequence);
            EXPECT_TRUE(screen.cursorHidden);
            // Mismatches are counted and reported once, since a check per cell could print
            // thousands of lines for a single mistake.
            int wrong = 0;
            for (int y = 0; y < c.rows; ++y) {
                for (int x = 0; x < c.columns; ++x) {
                    const int column = x - c.left, row = y - c.top;
                    const test::ScreenCell& got = screen.at(x, y);
                    if (column < 0 || row < 0 || column >= 80 || row >= 50) {
                        // Outside the picture the screen must be untouched: a blank with -1 for
                        // both colours, the model's value for a cell that no colour was written
                        // to.
                        wrong += got.glyph != " " || got.foreground != -1 || got.background != -1;
                        continue;
                    }
                    const Cell cell = cells.cells[row * 80 + column];
                    // The model gives colours back as console indices 0 to 15 in either mode, so
                    // the same comparison serves palette and true colour output.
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
    // The eight bytes are the colour reset and the erase, in that order. Many terminals erase with
    // the current background, so a colour left over from the last frame would otherwise fill the
    // margins.
    EXPECT_EQ(out.substr(0, kBegin.size() + 8), kBegin + "\x1b[0m\x1b[2J");
}

TEST(CellEncoder, SteadyStateReusesTheBuffer) {
    // Odd cells have attribute 0x9F and even ones 0x60 to 0x66, so neighbours differ in foreground
    // and background alike and each cell needs a full true colour sequence. That makes the first
    // frame long enough for the later ones to fit in its storage.
    CellBuffer worst{};
    for (int i = 0; i < kCellCount; ++i)
        worst.cells[i] = makeCell(177, static_cast<std::uint8_t>(i % 2 ? 0x9F : 0x60 + i % 7));
    std::string out;
    encodeCells(worst, ColourMode::TrueColour, 80, 50, out);
    const char* data = out.data();
    const size_t capacity = out.capacity();
    CellBuffer small{};
    for (int frame = 0; frame < 3; ++frame) {
        // Runs a small frame, the worst one again, then a small one with a clear. Both address and
        // capacity are compared, because a new allocation of equal capacity would show only in the
        // address.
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
    // Codes 0x0A and 0x1B matter most here: sent raw, the first would move the cursor down and the
    // second would start an escape sequence, so they must become the glyphs code page 437 gives
    // them. Code 0 has no picture and is shown as a space.
    const Case cases[] = {{0, " "},         {' ', " "},       {'A', "A"},       {'~', "~"},
                          {176, "\u2591"},  {177, "\u2592"},  {178, "\u2593"},  {219, "\u2588"},
                          {0x7F, "\u2302"}, {0x80, "\u00c7"}, {0xC4, "\u2500"}, {0xE1, "\u00df"},
                          {0x1B, "\u2190"}, {0xFE, "\u25a0"}, {0xFF, "\u00a0"}, {0x0A, "\u25d9"}};
    for (const Case& c : cases)
        EXPECT_STREQ(glyphUtf8(c.character), c.utf8) << int{c.character};
    // No glyph is a control byte: every cell moves the cursor exactly one column.
    for (int i = 0; i < 256; ++i)
        EXPECT_GE(static_cast<unsigned char>(glyphUtf8(static_cast<unsigned char>(i))[0]), 0x20)
            << i;
}

} // namespace
} // namespace zora6

namespace zora6 {
namespace {

// --- colour modes -------------------------------------------------------------------------

TEST(CellEncoder, EachModeSendsTheSixteenColoursAsItsOwnSgr) {
    // For example, colour 7 is grey 130: grey entry 244 is 8 + 10 * 12 = 128, 2 away, and beats
    // the cube's 135, 5 away. Colour 6 (130, 130, 0) takes cube level 2 twice: 16 + 72 + 12 = 100.
    // With eight colours the dark foregrounds carry 22, because bold stays on until it is turned
    // off and would brighten a dark colour that follows an intense one.
    struct Row {
        int index;
        const char* sgr[8]; // foreground, background in 16, 8, 256 colours and true colour
    };
    // 256: the cube (16 + 36 r + 6 g + b over 0 95 135 175 215 255) or grey (232 + k: 8 + 10 k)
    // entry nearest to the converter's colour (levels 0, 130, 255; colour 8 as grey 85).
    // 8: backgrounds the nearest of the first eight, intense foregrounds bold.
    const Row rows[] = {
        {0, {"30", "40", "22;30", "40", "38;5;16", "48;5;16", "38;2;0;0;0", "48;2;0;0;0"}},
        {1, {"34", "44", "22;34", "44", "38;5;18", "48;5;18", "38;2;0;0;130", "48;2;0;0;130"}},
        {2, {"32", "42", "22;32", "42", "38;5;28", "48;5;28", "38;2;0;130;0", "48;2;0;130;0"}},
        {3, {"36", "46", "22;36", "46", "38;5;30", "48;5;30", "38;2;0;130;130", "48;2;0;130;130"}},
        {4, {"31", "41", "22;31", "41", "38;5;88", "48;5;88", "38;2;130;0;0", "48;2;130;0;0"}},
        {5, {"35", "45", "22;35", "45", "38;5;90", "48;5;90", "38;2;130;0;130", "48;2;130;0;130"}},
        {6,
         {"33", "43", "22;33", "43", "38;5;100", "48;5;100", "38;2;130;130;0", "48;2;130;130;0"}},
        {7,
         {"37", "47", "22;37", "47", "38;5;244", "48;5;244", "38;2;130;130;130",
          "48;2;130;130;130"}},
        {8, {"90", "100", "1;30", "47", "38;5;240", "48;5;240", "38;2;85;85;85", "48;2;85;85;85"}},
        {9, {"94", "104", "1;34", "44", "38;5;21", "48;5;21", "38;2;0;0;255", "48;2;0;0;255"}},
        {10, {"92", "102", "1;32", "42", "38;5;46", "48;5;46", "38;2;0;255;0", "48;2;0;255;0"}},
        {11, {"96", "106", "1;36", "46", "38;5;51", "48;5;51", "38;2;0;255;255", "48;2;0;255;255"}},
        {12, {"91", "101", "1;31", "41", "38;5;196", "48;5;196", "38;2;255;0;0", "48;2;255;0;0"}},
        {13,
         {"95", "105", "1;35", "45", "38;5;201", "48;5;201", "38;2;255;0;255", "48;2;255;0;255"}},
        {14,
         {"93", "103", "1;33", "43", "38;5;226", "48;5;226", "38;2;255;255;0", "48;2;255;255;0"}},
        {15,
         {"97", "107", "1;37", "47", "38;5;231", "48;5;231", "38;2;255;255;255",
          "48;2;255;255;255"}},
    };
    // Must keep the order of the pairs in Row::sgr: mode m has its foreground at 2 * m and its
    // background at 2 * m + 1.
    const ColourMode modes[] = {ColourMode::Palette16, ColourMode::Colour8, ColourMode::Colour256,
                                ColourMode::TrueColour};
    for (const Row& row : rows) {
        for (int m = 0; m < 4; ++m) {
            EXPECT_EQ(colourParameters(modes[m], false, row.index), row.sgr[2 * m])
                << row.index << " mode " << m;
            EXPECT_EQ(colourParameters(modes[m], true, row.index), row.sgr[2 * m + 1])
                << row.index << " mode " << m;
            // What a frame sends for a full block in that foreground over that background.
            CellBuffer cells{};
            // Multiplying by 17 puts the index in both halves of the attribute: 9 * 17 = 153 =
            // 0x99. One cell then tests the same colour as foreground and as background.
            cells.cells[0] = makeCell(219, static_cast<std::uint8_t>(row.index * 17));
            TerminalFormat format;
            format.colour = modes[m];
            std::string out;
            encodeFrame(cells, format, out);
            const std::string expected =
                kBegin + "\x1b[H\x1b[" + row.sgr[2 * m] + ";" + row.sgr[2 * m + 1] + "m\u2588";
            EXPECT_EQ(out.substr(0, expected.size()), expected) << row.index << " mode " << m;
        }
    }
}

TEST(CellEncoder, Xterm256IsTheNearestOfTheStandardEntries) {
    // Against every entry 16-255 by brute force, on a spread of colours and on the greys and
    // the colours next to them (where the grey ramp competes with the cube).
    std::vector<std::array<int, 3>> colours;
    // The steps of 17, 23 and 29 start at different offsets, so the samples fall between the
    // palette's levels as well as on some of them: 16 * 11 * 9 = 1584 colours.
    for (int r = 0; r < 256; r += 17)
        for (int g = 3; g < 256; g += 23)
            for (int b = 5; b < 256; b += 29)
                colours.push_back({r, g, b});
    for (int v = 0; v < 256; ++v)
        for (int d : {0, 1, 4})
            colours.push_back({v, std::min(255, v + d), std::max(0, v - d)});
    for (const auto& [r, g, b] : colours) {
        // The starting distance is above any real one, since the farthest two colours can be apart
        // is 3 * 255 * 255 = 195075. The search begins at entry 16 because users can redefine the
        // first sixteen colours of a terminal.
        int best = 16, bestDistance = 1 << 30;
        for (int entry = 16; entry < 256; ++entry) {
            const std::uint32_t c = xterm256Rgb(entry);
            const int dr = int(c >> 16) - r, dg = int(c >> 8 & 255) - g, db = int(c & 255) - b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = entry;
            }
        }
        const std::uint32_t got = xterm256Rgb(nearestXterm256(r, g, b));
        const int dr = int(got >> 16) - r, dg = int(got >> 8 & 255) - g, db = int(got & 255) - b;
        // Compares distances and not entry numbers, since two entries can be equally near. Grey
        // 113 lies 5 from both 108 (entry 242) and 118 (entry 243), a distance of 75 either way,
        // and either answer is right.
        EXPECT_EQ(dr * dr + dg * dg + db * db, bestDistance)
            << r << "," << g << "," << b << " best " << best;
    }
}

// --- any size -----------------------------------------------------------------------------

// What a shade cell looks like: its two colours mixed by the share of ink of its character.
std::uint32_t looks(Cell cell) {
    // Ink is counted in 64ths: the three shades cover a quarter, a half and three quarters, the
    // full block all of it. Other characters count as no ink, so they look like their background.
    const int ink = cellCharacter(cell) == 176   ? 16
                    : cellCharacter(cell) == 177 ? 32
                    : cellCharacter(cell) == 178 ? 48
                    : cellCharacter(cell) == 219 ? 64
                                                 : 0;
    const std::uint8_t attribute = cellAttribute(cell);
    // Scales the palette's 0 to 63 up to 0 to 255 with rounding: 32 becomes (32 * 255 + 31) / 63 =
    // 130 and 63 becomes 255. Colour 8 is set to 85 in each channel whatever its palette entry
    // holds.
    auto level = [](int index, int channel) {
        const PaletteEntry& e = ConsolePalette[index];
        const int v = channel == 0 ? e.red : channel == 1 ? e.green : e.blue;
        return index == 8 ? 85 : (v * 255 + 31) / 63;
    };
    // Mixes channel by channel, red first, so that red ends in the top byte of 0xRRGGBB. Shade 177
    // in 0x47 is half of (130, 130, 130) and half of (130, 0, 0): red stays 130, green and blue
    // are (130 * 32 + 32) / 64 = 65.
    std::uint32_t rgb = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const int fg = level(attribute & 15, channel), bg = level(attribute >> 4, channel);
        rgb = rgb << 8 | static_cast<std::uint32_t>((fg * ink + bg * (64 - ink) + 32) / 64);
    }
    return rgb;
}

// Puts an expected colour through the model's own conversion, so that it can be compared with the
// numbers the model stores in its cells.
int asScreenColour(std::uint32_t rgb) {
    return test::consoleFromRgb(int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255));
}

TEST(CellEncoder, EightyByTwentyFiveShowsEveryCellAsAHalfBlock) {
    std::mt19937 random(11);
    // Only characters whose share of ink looks() knows are used; for a letter the expected mix
    // would be a guess.
    const std::uint8_t shades[] = {0, 176, 177, 178, 219};
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = makeCell(shades[random() % 5], static_cast<std::uint8_t>(random()));
    // 49 rows is one short of the full picture, so it is still drawn in half blocks: 25 rows that
    // start at (49 - 25) / 2 = 12.
    for (const int rows : {25, 49}) {
        TerminalFormat format;
        format.colour = ColourMode::TrueColour;
        format.rows = rows;
        std::string out;
        encodeFrame(cells, format, out);
        test::Screen screen = test::playBytes(out, 80, rows);
        EXPECT_EQ(screen.writesOutside, 0);
        const int top = (rows - 25) / 2;
        int wrong = 0;
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 80; ++x) {
                // The upper half block paints its top half in the foreground and the rest in the
                // background, so screen row y shows cell row 2 * y as foreground and 2 * y + 1 as
                // background.
                const test::ScreenCell& got = screen.at(x, top + y);
                wrong += got.glyph != "\u2580" ||
                         got.foreground != asScreenColour(looks(cells.cells[2 * y * 80 + x])) ||
                         got.background != asScreenColour(looks(cells.cells[(2 * y + 1) * 80 + x]));
            }
        }
        EXPECT_EQ(wrong, 0) << rows << " rows";
        for (int y = 0; y < rows; ++y) {
            if (y < top || y >= top + 25) {
                EXPECT_EQ(screen.at(0, y).glyph, " ") << "row " << y << " is outside the picture";
            }
        }
    }
}

TEST(CellEncoder, SmallerTerminalsShowTheWholePictureShrunkAndCentred) {
    struct Case {
        int columns, rows;
        int left, top, width, height; // the picture's terminal cells
    };
    // A terminal row holds two half blocks, so the picture's shape is 80 to 50 in columns and
    // halves. With 200 by 20 there are 40 halves, which allow 64 columns, starting at (200 - 64) /
    // 2 = 68. The shape may give a little: 24 rows would allow only 76.8 columns, yet all 80 are
    // used.
    const Case cases[] = {{80, 24, 0, 0, 80, 24},   {40, 12, 0, 0, 40, 12},
                          {79, 50, 0, 12, 79, 25},  {61, 41, 0, 11, 61, 19},
                          {200, 20, 68, 0, 64, 20}, {30, 5, 7, 0, 16, 5}};
    // Four quadrants of four colours: each must land in its own quarter of the picture.
    CellBuffer cells{};
    const std::uint8_t quadrant[4] = {0x0C, 0x0A, 0x09, 0x0F}; // red, green, blue, white blocks
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x)
            cells.cells[y * 80 + x] = makeCell(219, quadrant[(y >= 25) * 2 + (x >= 40)]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        // The layout is checked by itself before the bytes, so a failure tells a wrong placement
        // from a wrong drawing.
        const PictureLayout layout = pictureLayout(c.columns, c.rows);
        EXPECT_TRUE(layout.halfBlocks);
        EXPECT_EQ(layout.left, c.left);
        EXPECT_EQ(layout.top, c.top);
        EXPECT_EQ(layout.columns, c.width);
        EXPECT_EQ(layout.rows, c.height);
        std::string out;
        encodeCells(cells, ColourMode::Palette16, c.columns, c.rows, out);
        test::Screen screen = test::playBytes(out, c.columns, c.rows);
        EXPECT_EQ(screen.writesOutside, 0);
        EXPECT_FALSE(screen.sawUnknownSequence);
        int wrong = 0;
        for (int y = 0; y < c.rows; ++y) {
            for (int x = 0; x < c.columns; ++x) {
                const int u = x - c.left, v = y - c.top;
                const test::ScreenCell& got = screen.at(x, y);
                if (u < 0 || v < 0 || u >= c.width || v >= c.height) {
                    wrong += got.glyph != " " || got.background != -1;
                    continue;
                }
                // Each half shows its quadrant's colour, the halves that straddle the middle
                // either.
                const int right = 2 * u >= c.width ? 1 : 0;
                // The picture has twice c.height halves, so its middle is at half number c.height.
                // With 25 rows, row 12 holds halves 24 and 25: the upper one still belongs to the
                // top quadrants, the lower one to the bottom ones.
                const int upper = quadrant[(2 * v >= c.height ? 2 : 0) + right] & 15;
                const int lower = quadrant[(2 * v + 1 >= c.height ? 2 : 0) + right] & 15;
                // Only an odd width has a column across the middle: with 79 columns it is u = 39,
                // since 2 * 39 + 1 = 79. Its colours are left open, but its glyph is still
                // checked.
                const bool middle = 2 * u + 1 == c.width;
                wrong += got.glyph != "\u2580" ||
                         (!middle && (got.foreground != upper || got.background != lower));
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// --- characters per locale ----------------------------------------------------------------

TEST(CellEncoder, AsciiShowsTheShadesWithoutAByteAbove0x7F) {
    struct Case {
        std::uint8_t character;
        const char* shown; // glyph, then colours: F foreground, B background
        bool swapped;      // the colours exchanged
        bool solid;        // a space in the foreground colour
    };
    // ASCII has no block characters, so two marks and the colours stand in for the shades. Shade
    // 178 is mostly ink and uses the light mark of 176 with the colours exchanged; the full block
    // is a space on the foreground colour. A letter outside ASCII becomes a question mark.
    const Case cases[] = {{176, ":", false, false}, {177, "#", false, false},
                          {178, ":", true, false},  {219, " ", false, true},
                          {0, " ", false, false},   {'L', "L", false, false},
                          {0x82, "?", false, false}};
    for (const Case& c : cases) {
        CellBuffer cells{};
        cells.cells[0] = makeCell(c.character, 0x1C); // bright red over dark blue
        TerminalFormat format;
        format.charset = Charset::Ascii;
        std::string out;
        encodeFrame(cells, format, out);
        test::Screen screen = test::playBytes(out, 80, 50);
        const test::ScreenCell& got = screen.at(0, 0);
        EXPECT_EQ(got.glyph, c.shown) << int{c.character};
        // Attribute 0x1C has foreground 12 and background 1, so an exchanged or solid cell must
        // have 12 behind it and any other cell 1.
        EXPECT_EQ(got.background, c.swapped || c.solid ? 12 : 1) << int{c.character};
        // A space shows nothing of its foreground, so the encoder is free to leave any value
        // there.
        if (!c.solid) {
            EXPECT_EQ(got.foreground, c.swapped ? 1 : 12) << int{c.character};
        }
    }
    std::mt19937 random(5);
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = static_cast<Cell>(random());
    for (ColourMode mode : {ColourMode::Palette16, ColourMode::Colour8, ColourMode::Colour256,
                            ColourMode::TrueColour}) {
        // 50 rows take the path that draws cell by cell and 24 the half block path, which would
        // use a character outside ASCII in a UTF-8 terminal.
        for (const int rows : {50, 24}) {
            TerminalFormat format;
            format.colour = mode;
            format.charset = Charset::Ascii;
            format.rows = rows;
            std::string out;
            encodeFrame(cells, format, out);
            int high = 0;
            for (unsigned char byte : out)
                high += byte > 0x7F;
            EXPECT_EQ(high, 0) << rows << " rows, mode " << static_cast<int>(mode);
        }
    }
}

// --- damage tracking ----------------------------------------------------------------------

// A run of frames as a show makes them: the same frame again, a few cells, a moving band, all.
std::vector<CellBuffer> frameSequence() {
    // The seed is fixed and the cells carry over from one step to the next, so each frame is the
    // previous one with the changes of its step.
    std::mt19937 random(3);
    const std::uint8_t shades[] = {176, 177, 178, 219};
    const std::uint8_t pairs[] = {0x26, 0x2E, 0x62, 0x6A};
    std::vector<CellBuffer> frames;
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = makeCell(shades[random() % 4],
                        static_cast<std::uint8_t>(random() % 3 ? 0x07 : random()));
    // Frame k gets the change for k % 4, so frames 4, 8 and so on equal the one before them. The
    // update test relies on this when it expects no bytes there.
    for (int k = 0; k < 24; ++k) {
        switch (k % 4) {
        case 0: break; // identical
        case 1:
            for (int n = 0; n < 30; ++n)
                cells.cells[random() % kCellCount] =
                    makeCell(shades[random() % 4], static_cast<std::uint8_t>(random()));
            break;
        case 2:
            // The band is three rows high and starts at row k. Its colours are shifted k columns
            // to the right and wrap round at column 80, so its contents differ from one pass to
            // the next.
            for (int x = 0; x < 80; ++x)
                for (int y = k % 50; y < k % 50 + 3 && y < 50; ++y)
                    cells.cells[y * 80 + (x + k) % 80] = makeCell(
                        shades[(x / 3) % 4], static_cast<std::uint8_t>(0x10 * (x % 16) + k % 16));
            break;
        default:
            // Half the cells anew: in any colours, or (as the landscape changes) in four pairs.
            for (Cell& cell : cells.cells)
                if (random() % 2)
                    cell = makeCell(shades[random() % 4], k % 8 == 3
                                                              ? static_cast<std::uint8_t>(random())
                                                              : pairs[random() % 4]);
        }
        frames.push_back(cells);
    }
    return frames;
}

// Plays each whole frame on an empty screen and the updates on another, and expects equal screens
// after each frame, so that an error is reported at the frame that caused it.
TEST(CellEncoder, UpdatesLeaveTheScreenAsTheWholeFrameWould) {
    const std::vector<CellBuffer> frames = frameSequence();
    // Between them the cases cover the picture at full size, one with margins, and the half block
    // layout, in both charsets.
    const FormatCase cases[] = {{ColourMode::Palette16, Charset::Utf8, 80, 50},
                                {ColourMode::TrueColour, Charset::Utf8, 100, 60},
                                {ColourMode::Colour256, Charset::Utf8, 80, 24},
                                {ColourMode::Colour8, Charset::Ascii, 80, 50},
                                {ColourMode::TrueColour, Charset::Ascii, 40, 12}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.columns << "x" << c.rows << " mode " << static_cast<int>(c.mode));
        const TerminalFormat format = c.format();
        auto shown = std::make_unique<ShownScreen>();
        std::string stream, whole, update;
        std::size_t updateBytes = 0, wholeBytes = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            encodeFrame(frames[k], format, whole);
            encodeFrameUpdate(frames[k], format, *shown, update);
            // Frame 0 is left out because the terminal shows nothing yet and the frame has to be
            // sent whole.
            if (k > 0 && k % 4 == 0) {
                EXPECT_TRUE(update.empty()) << "frame " << k << " is the same as the one before";
            }
            // All updates so far are replayed from the start, because one update alone holds only
            // the changes and needs the screen that the earlier ones built.
            stream += update;
            updateBytes += update.size();
            wholeBytes += whole.size();
            const test::Screen expected = test::playBytes(whole, c.columns, c.rows);
            const test::Screen got = test::playBytes(stream, c.columns, c.rows);
            EXPECT_EQ(got.writesOutside, 0);
            EXPECT_FALSE(got.sawUnknownSequence);
            int wrong = 0;
            for (std::size_t i = 0; i < expected.cells.size(); ++i)
                wrong += !(got.cells[i] == expected.cells[i]);
            EXPECT_EQ(wrong, 0) << "after frame " << k;
        }
        // A correct screen alone would also pass if whole frames were sent each time. This asks
        // that the updates together stay below 70 percent of that.
        EXPECT_LT(updateBytes, wholeBytes * 7 / 10);
    }
}

// The steps share one ShownScreen and one format, so each expectation depends on the calls before
// it; a step moved or removed changes what the later ones should send.
TEST(CellEncoder, UpdateSkipsOrRewritesWhicheverIsShorter) {
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = makeCell(177, 0x47);
    cells.cells[11] = makeCell('A', 0x47);
    TerminalFormat format;
    auto shown = std::make_unique<ShownScreen>();
    std::string out;
    encodeFrameUpdate(cells, format, *shown, out);
    EXPECT_EQ(out.substr(0, kBegin.size() + 3), kBegin + "\x1b[H") << "the first frame is whole";

    CellBuffer next = cells;
    // Cell 11 lies between two changes and costs one byte to write again, less than a move. Cells
    // 13 to 17 would cost 15 bytes, so the four-byte move by five columns wins. Cell 85 is row 1,
    // column 5 counted from 0, hence the position 2;6.
    next.cells[10] = makeCell(176, 0x47); // row 1: a one-byte glyph between two changes
    next.cells[12] = makeCell(176, 0x47);
    next.cells[18] = makeCell(178, 0x47); // five three-byte glyphs between: skipped
    next.cells[85] = makeCell(219, 0x0F); // row 2: new colours
    // The first frame was in 37;41 throughout, yet the update names that pair again: it does not
    // count on the colours the last frame left behind.
    encodeFrameUpdate(next, format, *shown, out);
    EXPECT_EQ(out, kBegin + "\x1b[1;11H\x1b[37;41m\u2591A\u2591\x1b[5C\u2593" +
                       "\x1b[2;6H\x1b[97;40m\u2588" + kEnd);

    encodeFrameUpdate(next, format, *shown, out);
    EXPECT_EQ(out, "") << "an unchanged frame sends nothing";

    format.colour = ColourMode::TrueColour;
    encodeFrameUpdate(next, format, *shown, out);
    EXPECT_EQ(out.substr(0, kBegin.size() + 3), kBegin + "\x1b[H") << "a new mode repaints all";
    // With 60 rows the picture starts 5 rows lower, so what was drawn at the old place has to be
    // erased first. The new colour mode above keeps the place and paints over it without a clear.
    format.rows = 60;
    encodeFrameUpdate(next, format, *shown, out);
    EXPECT_EQ(out.substr(0, kBegin.size() + 8), kBegin + "\x1b[0m\x1b[2J")
        << "a new size clears first";
    encodeFrameUpdate(next, format, *shown, out, true);
    EXPECT_EQ(out.substr(0, kBegin.size() + 8), kBegin + "\x1b[0m\x1b[2J") << "as asked";
    // Marks what the terminal shows as unknown. The frame is the same as the last, so without this
    // nothing would be sent; the size has not changed, so no clear is due either.
    shown->valid = false;
    encodeFrameUpdate(next, format, *shown, out);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    // There are 4000 cells and each takes at least one byte, so a larger output means that none
    // was skipped.
    EXPECT_GT(out.size(), 4000u) << "a screen that may be lost is sent whole";

    // Goes back to the earlier cells so that there are changes to send; an empty output would pass
    // this check without showing anything.
    format.synchronized = false;
    encodeFrameUpdate(cells, format, *shown, out);
    EXPECT_EQ(out.find("2026"), std::string::npos) << "no bracket where the terminal has none";
}

// Colour sequences in a stream (CSI ... m).
int sgrCount(const std::string& bytes) {
    int count = 0;
    // Goes on two bytes after each match, past the ESC and the bracket, so that no sequence is
    // counted twice.
    for (std::size_t i = bytes.find("\x1b["); i != std::string::npos;
         i = bytes.find("\x1b[", i + 2)) {
        // Skips digits and semicolons and looks at the byte that ends them: 37;41m counts, 5C does
        // not, and ?2026h stops at the question mark. The bounds check comes first because a
        // stream may end inside a sequence.
        std::size_t j = i + 2;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'))
            ++j;
        count += j < bytes.size() && bytes[j] == 'm';
    }
    return count;
}

// The screen an update leaves against the one the whole frame shows, on a terminal that was
// shown `before` whole.
void expectUpdateShowsFrame(const CellBuffer& before, const CellBuffer& after,
                            const TerminalFormat& format, const std::string& update) {
    // The update must have been made with a ShownScreen that held `before`. The terminal is set up
    // here by a whole frame, which may end in other colours than the updates really sent, so an
    // update that leans on leftover colours can show up as wrong cells.
    std::string first, whole;
    encodeFrame(before, format, first);
    encodeFrame(after, format, whole);
    const test::Screen expected = test::playBytes(whole, format.columns, format.rows);
    const test::Screen got = test::playBytes(first + update, format.columns, format.rows);
    EXPECT_EQ(got.writesOutside, 0);
    EXPECT_FALSE(got.sawUnknownSequence);
    int wrong = 0;
    for (std::size_t i = 0; i < expected.cells.size(); ++i)
        wrong += !(got.cells[i] == expected.cells[i]);
    EXPECT_EQ(wrong, 0);
}

// Cells changed all over the screen in few colour pairs, as in the landscape: written a pair
// at a time, one colour sequence each, far shorter than row order's sequence for nearly every
// cell. Where both take the same bytes (bands of rows in one pair), row order stays.
TEST(CellEncoder, ScatteredChangesInFewPairsAreSentAPairAtATime) {
    CellBuffer before{};
    for (Cell& cell : before.cells)
        cell = makeCell(177, 0x47);
    CellBuffer scattered = before, bands = before;
    const std::uint8_t pairs[] = {0x12, 0x1A, 0x34};
    // Changed cells that follow each other differ in pair, the worst case for row order: 1334
    // changes with a new pair at each.
    for (int i = 0; i < kCellCount; i += 3) // every third cell, the pairs in turn
        scattered.cells[i] = makeCell(176, pairs[i / 3 % 3]);
    for (int i = 0; i < kCellCount; ++i) // the upper half in one pair, the lower in another
        bands.cells[i] = makeCell(178, pairs[i < kCellCount / 2 ? 0 : 1]);
    const FormatCase cases[] = {{ColourMode::Colour256, Charset::Utf8, 80, 50},
                                {ColourMode::Palette16, Charset::Ascii, 80, 50},
                                {ColourMode::TrueColour, Charset::Utf8, 97, 53}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.columns << "x" << c.rows << " mode " << static_cast<int>(c.mode));
        const TerminalFormat format = c.format();
        // Indexed by the bool: 0 is row order and 1 the shorter of the two ways. The second index
        // is 0 for the scattered frame and 1 for the bands.
        std::string updates[2][2]; // [grouping][frame]
        for (const bool grouping : {false, true}) {
            // Each way of writing starts with its own ShownScreen, so both make the same two steps
            // from the same screen and their bytes can be compared.
            auto shown = std::make_unique<ShownScreen>();
            shown->writing =
                grouping ? ShownScreen::Writing::Shorter : ShownScreen::Writing::RowOrder;
            std::string out;
            encodeFrameUpdate(before, format, *shown, out);
            encodeFrameUpdate(scattered, format, *shown, updates[grouping][0]);
            expectUpdateShowsFrame(before, scattered, format, updates[grouping][0]);
            encodeFrameUpdate(bands, format, *shown, updates[grouping][1]);
            expectUpdateShowsFrame(scattered, bands, format, updates[grouping][1]);
        }
        // 1333 less a margin of 10, for the few places where a colour sequence may not be needed.
        EXPECT_GT(sgrCount(updates[0][0]), kCellCount / 3 - 10)
            << "row order: one for nearly every cell";
        EXPECT_EQ(sgrCount(updates[1][0]), 3) << "one colour sequence per pair";
        EXPECT_LT(updates[1][0].size(), updates[0][0].size() / 2);
        // The bands have two pairs, each in one unbroken run of rows, so grouping by pair gives
        // the same order as going row by row and saves nothing.
        EXPECT_EQ(updates[1][1], updates[0][1]) << "the same length either way: row order";
    }
}

// In half blocks a picture row is worked out again only where a cell row it samples changed:
// a change in any one cell row, alone, must reach the picture, on terminals whose picture rows
// sample one, two or more cell rows each (and rows shared by two picture rows).
TEST(CellEncoder, HalfBlocksFollowAChangeInAnyOneCellRow) {
    CellBuffer before{};
    for (Cell& cell : before.cells)
        cell = makeCell(177, 0x47);
    // True colour: any changed sample shows (a nearest palette entry might not change).
    const FormatCase cases[] = {{ColourMode::TrueColour, Charset::Utf8, 80, 24},
                                {ColourMode::TrueColour, Charset::Ascii, 41, 13},
                                {ColourMode::TrueColour, Charset::Utf8, 17, 4}};
    for (const FormatCase& c : cases) {
        const TerminalFormat format = c.format();
        auto shown = std::make_unique<ShownScreen>();
        std::string out;
        encodeFrameUpdate(before, format, *shown, out);
        // Follows what the terminal shows. The changes add up, row after row, so each step differs
        // from the last in one cell row only.
        CellBuffer shownCells = before;
        for (int y = 0; y < kCellRows; ++y) {
            SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " cell row " << y);
            CellBuffer after = shownCells;
            // Full blocks show only their foreground, a plain palette colour with levels 0, 85,
            // 130 or 255. The old cells mix to (130, 65, 65), which none of these equals, so each
            // new row is a visible change.
            for (int x = 0; x < kCellColumns; ++x)
                after.cells[y * kCellColumns + x] =
                    makeCell(219, static_cast<std::uint8_t>(0x10 + y % 15));
            encodeFrameUpdate(after, format, *shown, out);
            // An empty update would mean that the changed cell row was not traced to a picture row
            // that samples it.
            EXPECT_FALSE(out.empty()) << "the row's samples changed";
            expectUpdateShowsFrame(shownCells, after, format, out);
            shownCells = after;
        }
    }
}

// A glyph in the terminal's last column leaves the cursor there (waiting to wrap, or, with
// autowrap off, staying), so the next cell, even the next row's first of the same pair, must
// be reached by an absolute move. The picture reaches the last column of an 80-column
// terminal; on a wider one it does not.
TEST(CellEncoder, GroupedChangesNeverRelyOnTheCursorPastTheLastColumn) {
    CellBuffer before{};
    for (Cell& cell : before.cells)
        cell = makeCell(177, 0x47);
    CellBuffer after = before;
    // One pair holds columns 79 and 0, which follow each other in the buffer but lie on different
    // rows; the other holds columns 40 and 78. Writing a pair at a time therefore goes straight
    // from the end of one row to the start of the next.
    for (int row = 0; row < kCellRows; ++row) {
        after.cells[row * kCellColumns + 79] = makeCell(219, 0x1E); // the last column and the
        after.cells[row * kCellColumns] = makeCell(178, 0x1E);      // next row's first: one pair
        after.cells[row * kCellColumns + 40] = makeCell(176, 0x2A);
        after.cells[row * kCellColumns + 78] = makeCell(176, 0x2A); // beside the last column
    }
    // At 80 columns the picture ends in the terminal's last column. At 81 it still starts at
    // column 0 and leaves one column free, and at 90 it starts at column 5.
    for (const int columns : {80, 81, 90}) {
        SCOPED_TRACE(testing::Message() << columns << " columns");
        TerminalFormat format;
        format.colour = ColourMode::Colour256;
        format.columns = columns;
        auto shown = std::make_unique<ShownScreen>();
        std::string out;
        encodeFrameUpdate(before, format, *shown, out);
        encodeFrameUpdate(after, format, *shown, out);
        // Two pairs and two sequences prove that grouping was chosen; in row order the risky step
        // from column 79 to column 0 would not be tested in the same way.
        EXPECT_EQ(sgrCount(out), 2) << "grouped";
        expectUpdateShowsFrame(before, after, format, out);
    }
}

TEST(CellEncoder, UpdatesReuseTheBuffer) {
    const std::vector<CellBuffer> frames = frameSequence();
    TerminalFormat format;
    format.colour = ColourMode::TrueColour;
    auto shown = std::make_unique<ShownScreen>();
    std::string out;
    // The first call sends frame 3 whole, in true colour and with many random colours, which gives
    // the string its storage. Later frames are sent as changes and must fit in it.
    encodeFrameUpdate(frames[3], format, *shown, out);
    const char* data = out.data();
    for (const CellBuffer& frame : frames) {
        encodeFrameUpdate(frame, format, *shown, out);
        // Also holds for frames equal to the one before, where the output is empty: the string has
        // to be emptied without giving up its storage.
        EXPECT_EQ(out.data(), data);
    }
}

} // namespace
} // namespace zora6
