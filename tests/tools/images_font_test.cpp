// The generated font sheet: a well-formed sheet for the loader, and every text the show
// lays out stays inside the 160 x 100 frame where the schedule puts it.
#include "images_fixture.h"

#include "draw2d/bitmap_font.h"
#include "resources/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace zora6::testing {
namespace {

class FontSheet : public GeneratedArchiveTest {
protected:
    void SetUp() override {
        GeneratedArchiveTest::SetUp();
        font = loadBitmapFont("fona_copperplate.pcx");
        ASSERT_TRUE(font.has_value());
    }
    std::optional<BitmapFont> font;
};

TEST_F(FontSheet, GreyPaletteAndEveryPrintableGlyphOnTheCellGridWithAFreeLastColumn) {
    std::optional<std::vector<std::uint8_t>> palette = loadPcxPalette("fona_copperplate.pcx");
    ASSERT_TRUE(palette.has_value());
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ((*palette)[i * 3 + c], i) << "entry " << i;

    const int cell = font->cellSize;
    ASSERT_EQ(font->glyphWidth.size(), 95u);
    for (int g = 1; g < 95; ++g) {
        SCOPED_TRACE(static_cast<char>(g + 32));
        // Lit columns left..left+width-2; the column after them must still be in the cell.
        EXPECT_GE(font->glyphWidth[g], 2);
        EXPECT_LE(font->glyphLeft[g] + font->glyphWidth[g], cell);
    }
    // The space advances a third of the cell and has no ink.
    EXPECT_EQ(font->glyphWidth[0], cell / 3);
    for (int i = 0; i < cell * cell; ++i)
        ASSERT_EQ(font->pixels[i], 0u);
    // Drawn in dots: the ink comes in whole 2 x 2 dots from the cell's second row and from its
    // first ink column (the cell's first, or its second after a faint lead pixel). The only
    // other lit pixels are faint ones (grey 1): a lead, and the one that lights the gap
    // column when the advance is to be one more.
    for (int g = 1; g < 95; ++g) {
        SCOPED_TRACE(static_cast<char>(g + 32));
        EXPECT_EQ(font->glyphLeft[g], 0);
        int inkLeft = cell, faint = 0;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
                if ((font->pixels[(g * cell + y) * cell + x] & 0xFF) == 255)
                    inkLeft = std::min(inkLeft, x);
        ASSERT_LE(inkLeft, 1);
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                const Pixel p = font->pixels[(g * cell + y) * cell + x] & 0xFF;
                faint += p == 1;
                if (p == 255 && y >= 1) {
                    const int dx = (x - inkLeft) % 2, dy = (y - 1) % 2;
                    const auto at = [&](int px, int py) {
                        return font->pixels[(g * cell + py) * cell + px] & 0xFF;
                    };
                    EXPECT_EQ(at(x - dx, y - dy) & at(x - dx + 1, y - dy) & at(x - dx, y - dy + 1) &
                                  at(x - dx + 1, y - dy + 1),
                              255u)
                        << "a broken dot at " << x << ", " << y;
                }
                EXPECT_TRUE(p == 0 || p == 1 || (p == 255 && y >= 1)) << x << ", " << y;
            }
        EXPECT_LE(faint, 2);
    }
}

// A glyph's ink is at most one line step (16 px) tall: descenders end above the next line's
// capitals, and the zooming words' rows, 17 px apart, keep a dark pixel row between them (a
// descender that reached into the line below joined "getting" to "higher" for the reader).
TEST_F(FontSheet, EveryGlyphFitsInOneLineStep) {
    const int cell = font->cellSize;
    const int step = static_cast<int>(cell * 0.699999988079071);
    ASSERT_EQ(step, 16);
    for (int g = 1; g < 95; ++g) {
        int top = cell, bottom = -1;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
                if ((font->pixels[(g * cell + y) * cell + x] & 0xFF) != 0)
                    top = std::min(top, y), bottom = std::max(bottom, y);
        EXPECT_LE(bottom - top + 1, step) << '\'' << static_cast<char>(g + 32) << '\'';
        EXPECT_GE(top, 1) << '\'' << static_cast<char>(g + 32) << '\'';
        EXPECT_LE(bottom, step) << '\'' << static_cast<char>(g + 32) << '\'';
    }
}

// Ink extent of a text drawn with its pen at (1, 1): the rightmost and lowest lit pixel,
// relative to the pen. A text that overruns 158 x 98 px shows as touching the frame's edge.
struct Extent {
    int right = -1, bottom = -1, top = 1 << 20;
};

Extent inkExtent(const BitmapFont& font, std::string_view text) {
    static FrameBuffer frame;
    std::fill(std::begin(frame.pixels), std::end(frame.pixels), 0u);
    drawText(font, frame, 1, 1, text, BlendMode::Add, 255, 16777215);
    Extent e;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (frame.pixels[y * kFrameWidth + x] != 0) {
                e.right = std::max(e.right, x - 1);
                e.bottom = std::max(e.bottom, y - 1);
                e.top = std::min(e.top, y - 1);
            }
    return e;
}

struct Placement {
    int x, y;
    const char* text;
    bool shadowed; // also drawn 2 px right of and below the text
};

// Every text of the show at its place: the announcement blocks, the credits, the closing
// words and the zooming words (on rows 12, 29, 46 and 63 at x = 6, shadowed).
constexpr Placement kTexts[] = {
    {6, 19, "Zora VI", true},
    {4, 6, "start date\n11.11.2003\n\ndeadline\n12.12.2003", true},
    {42, 17, "prize\n info", true},
    {17, 49, "follows:", true},
    {7, 7, "> signed <\nglowreel\n    DVD!\n\n (winner)", true},
    {2, 7, "free entry to\n Moorfest\n    2004!\n\n   (top 3)", true},
    {14, 7, "infamous\n  ZORA\ndiplomas!\n\n  (top 3)", true},
    {2, 7, "..and more.\n\nFor full\nup to date\ninfo, visit:", true},
    {7, 17, "zora\n.example\n.org", true},
    {9, 80, "gimme six!", false},
    {12, 7, "demo\ncredits:", true},
    {12, 47, "code by\n  Orin", true},
    {12, 47, "music by\n  Kestrel", true},
    {60, 40, "can", false},
    {60, 40, "you", false},
    {50, 40, "make", false},
    {10, 40, "text mode", false},
    {50, 40, "look", false},
    {50, 40, "good", false},
    {75, 41, "?", false},
    {6, 12, "CPU speed", true},
    {6, 29, "keeps", true},
    {6, 46, "getting", true},
    {6, 63, "higher -", true},
    {6, 12, "the", true},
    {6, 29, "resolution", true},
    {6, 46, "stays the", true},
    {6, 63, "same.", true},
    {6, 29, "question", true},
    {6, 46, "remains", true},
};

TEST_F(FontSheet, EveryScheduleTextStaysInsideTheFrame) {
    for (const Placement& t : kTexts) {
        SCOPED_TRACE(t.text);
        const Extent e = inkExtent(*font, t.text);
        ASSERT_GE(e.right, 0) << "no ink";
        // Measured away from the edges, so the extent itself is not clipped.
        ASSERT_LT(e.right, kFrameWidth - 2);
        ASSERT_LT(e.bottom, kFrameHeight - 2);
        const int spill = t.shadowed ? 2 : 0;
        // Column 0 and row 0 are never drawn; column 159 and row 99 are.
        EXPECT_GE(t.x, 1);
        EXPECT_GE(t.y + e.top, 1);
        EXPECT_LE(t.x + e.right + spill, kFrameWidth - 1);
        EXPECT_LE(t.y + e.bottom + spill, kFrameHeight - 1);
    }
}

// How many glyphs of a line drawn with its pen at x stand half a cell off across: a glyph's
// ink comes in dots two columns wide from its first ink column, so it covers whole cells
// exactly when that column is even.
int glyphsOffTheCells(const BitmapFont& font, int x, std::string_view line) {
    const int cell = font.cellSize;
    int pen = x, off = 0;
    for (const char c : line) {
        const int g = static_cast<unsigned char>(c) - 32;
        if (g <= 0 || g >= static_cast<int>(font.glyphWidth.size())) {
            pen += font.glyphWidth[0];
            continue;
        }
        int ink = cell;
        for (int y = 0; y < cell; ++y)
            for (int column = 0; column < cell; ++column)
                if ((font.pixels[(g * cell + y) * cell + column] & 0xFF) == 255)
                    ink = std::min(ink, column);
        off += (pen + ink - font.glyphLeft[g]) % 2 != 0;
        pen += font.glyphWidth[g];
    }
    return off;
}

// The glyphs that stand half a cell off across, by line: a glyph places its ink at the pen (or
// one column after it) whatever line it is in, so a line that starts on an odd column stays
// off the grid unless its glyphs are laid out for it, and a glyph that also starts lines on
// even columns (the g of "good", the '.' of "..and more.") cannot be. Every other line stands
// on whole cells.
TEST_F(FontSheet, EveryLineButAFewStandsOnWholeCellsAcross) {
    const std::map<std::string_view, int> off = {
        {"prize", 2},    {"follows:", 5}, {"glowreel", 3},   {" (winner)", 1},
        {".example", 8}, {".org", 4},     {"gimme six!", 9},
    };
    for (const Placement& t : kTexts) {
        std::string_view rest = t.text;
        while (!rest.empty()) {
            const std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            if (line.find_first_not_of(' ') == std::string_view::npos)
                continue;
            const auto known = off.find(line);
            EXPECT_EQ(glyphsOffTheCells(*font, t.x, line), known == off.end() ? 0 : known->second)
                << '"' << line << "\" at x = " << t.x;
        }
    }
}

// Legible at 80 x 50 cells: capitals at least 5 cells (10 px) tall.
TEST_F(FontSheet, CapitalsAreTallEnoughForTextCells) {
    const Extent e = inkExtent(*font, "HZ");
    EXPECT_GE(e.bottom - e.top + 1, 10);
}

} // namespace
} // namespace zora6::testing
