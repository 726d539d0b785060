#include "draw2d/bitmap_font.h"

#include "draw2d/archive_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zora6 {
namespace {

using testing::makePalette;

constexpr std::uint8_t kWhite = 1;  // palette (255, 255, 255)
constexpr std::uint8_t kGreen = 2;  // palette (0, 200, 0): drawn, but not lit for measuring
constexpr std::uint8_t kColour = 3; // palette (100, 50, 7)

const std::vector<std::uint8_t>& fontPalette() {
    static const auto palette =
        makePalette({{kWhite, 255, 255, 255}, {kGreen, 0, 200, 0}, {kColour, 100, 50, 7}});
    return palette;
}

// A font sheet of cells size x size, one string per cell row: '#' white, 'g' green, 'c' the
// coloured entry, anything else 0. Rows not given stay 0.
struct Sheet {
    int size;
    std::vector<std::uint8_t> indices;

    Sheet(int cellSize, int glyphs)
        : size(cellSize), indices(static_cast<std::size_t>(cellSize * cellSize * glyphs), 0) {}

    Sheet& glyph(int g, std::initializer_list<const char*> rows) {
        int r = 0;
        for (const char* row : rows) {
            for (int c = 0; row[c] && c < size; ++c) {
                const char ch = row[c];
                indices[(g * size + r) * size + c] = ch == '#'   ? kWhite
                                                     : ch == 'g' ? kGreen
                                                     : ch == 'c' ? kColour
                                                                 : 0;
            }
            ++r;
        }
        return *this;
    }

    int height() const { return static_cast<int>(indices.size()) / size; }

    BitmapFont font() const {
        auto f = makeBitmapFont(indices.data(), size, height(), fontPalette().data());
        EXPECT_TRUE(f.has_value());
        return f ? *f : BitmapFont{};
    }
};

std::unique_ptr<FrameBuffer> blankFrame(Pixel value = 0) {
    auto frame = std::make_unique<FrameBuffer>();
    for (Pixel& p : frame->pixels)
        p = value;
    return frame;
}

Pixel at(const FrameBuffer& frame, int x, int y) { return frame.pixels[y * kFrameWidth + x]; }

// The frame positions that differ from the background, as "x,y" strings in row-major order.
std::vector<std::string> drawnPositions(const FrameBuffer& frame, Pixel background = 0) {
    std::vector<std::string> out;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (at(frame, x, y) != background)
                out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
}

TEST(BitmapFont, MeasuresEachCell) {
    const BitmapFont font = Sheet(10, 6)
                                .glyph(0, {"##########"})            // the space: overridden
                                .glyph(1, {"", "   ##", "   #   #"}) // columns 3-7
                                .glyph(2, {})                        // empty
                                .glyph(3, {"", "", "         #"})    // the cell's last column
                                .glyph(4, {"g#gggggggg"})            // only red counts as lit
                                .glyph(5, {"", "      #", "#"})      // scan order does not matter
                                .font();
    struct Expect {
        int glyph, left, width;
    } cases[] = {
        {0, 0, 3}, {1, 3, 6}, {2, 0, 3}, {3, 9, 2}, {4, 1, 2}, {5, 0, 8},
    };
    ASSERT_EQ(font.glyphLeft.size(), 6u);
    ASSERT_EQ(font.glyphWidth.size(), 6u);
    EXPECT_EQ(font.cellSize, 10);
    for (const Expect& e : cases) {
        EXPECT_EQ(font.glyphLeft[e.glyph], e.left) << "glyph " << e.glyph;
        EXPECT_EQ(font.glyphWidth[e.glyph], e.width) << "glyph " << e.glyph;
    }
    EXPECT_EQ(Sheet(16, 1).font().glyphWidth[0], 5); // 16 / 3
}

TEST(BitmapFont, PutsRedInBothOuterChannels) {
    const BitmapFont font = Sheet(4, 1).glyph(0, {"#gc"}).font();
    EXPECT_EQ(font.pixels[0], 0x00FFFFFFu);
    EXPECT_EQ(font.pixels[1], 200u << 8);
    EXPECT_EQ(font.pixels[2], 100u * 65537u + 50u * 256u);
    EXPECT_EQ(font.pixels[3], 0u);
}

TEST(BitmapFont, SheetsWithoutAWholeCellMakeNoFont) {
    const std::vector<std::uint8_t> indices(64, 1);
    struct Case {
        int width, height;
    } cases[] = {{0, 10}, {10, 0}, {8, 7}, {-4, 16}};
    for (const Case& c : cases)
        EXPECT_FALSE(
            makeBitmapFont(indices.data(), c.width, c.height, fontPalette().data()).has_value())
            << c.width << "x" << c.height;
    // A height that is not a whole number of cells: the partial cell is not a glyph.
    auto font = makeBitmapFont(indices.data(), 4, 11, fontPalette().data());
    ASSERT_TRUE(font.has_value());
    EXPECT_EQ(font->glyphWidth.size(), 2u);
}

// A 4-pixel cell glyph with columns 0-2 lit (advance 4) and a row below it.
BitmapFont boxFont() { return Sheet(4, 2).glyph(1, {"###", "#c#", "###"}).font(); }

TEST(DrawGlyph, ClipsAtTheFrameEdges) {
    const BitmapFont font = boxFont();
    struct Case {
        const char* what;
        int x, y;
        std::vector<std::string> drawn;
    } cases[] = {
        {"inside", 5, 5, {"5,5", "6,5", "7,5", "5,6", "6,6", "7,6", "5,7", "6,7", "7,7"}},
        {"x = 0 loses the first column", 0, 5, {"1,5", "2,5", "1,6", "2,6", "1,7", "2,7"}},
        {"y = 0 loses the first row", 5, 0, {"5,1", "6,1", "7,1", "5,2", "6,2", "7,2"}},
        {"x = 159 draws the first column only", 159, 5, {"159,5", "159,6", "159,7"}},
        {"row 99 is drawn", 5, 98, {"5,98", "6,98", "7,98", "5,99", "6,99", "7,99"}},
        {"x = -1 keeps the last lit column", -1, 5, {"1,5", "1,6", "1,7"}},
        {"off the left", -3, 5, {}},
        {"off the right", 160, 5, {}},
        {"off the bottom", 5, 100, {}},
        {"off the top", 5, -3, {}},
        {"far off", 2147483647, 2147483647, {}},
        {"far off, negative", -2147483647 - 1, -2147483647 - 1, {}},
    };
    for (const Case& c : cases) {
        auto frame = blankFrame();
        EXPECT_EQ(drawGlyph(font, *frame, c.x, c.y, 1, BlendMode::Copy, 255), 4) << c.what;
        EXPECT_EQ(drawnPositions(*frame), c.drawn) << c.what;
    }
}

TEST(DrawGlyph, ModesAndAmounts) {
    const BitmapFont font = boxFont();
    const Pixel background = 0x00808080;
    struct Case {
        int mode;
        int amount;
        Pixel edge;   // what a white glyph pixel leaves
        Pixel centre; // what the (100, 50, 7)-entry pixel leaves
    } cases[] = {
        {0, 0, 0x00FFFFFF, 100u * 65537u + 50u * 256u},
        {1, 255, 0x00FFFFFF, blendAdd(background, 100u * 65537u + 50u * 256u, 255)},
        {2, 128, blendMix(background, 0xFFFFFF, 128),
         blendMix(background, 100u * 65537u + 50u * 256u, 128)},
        {3, 255, 0x00010101, blendDarken(background, 100u * 65537u + 50u * 256u, 255)},
        {4, 255, background, background},
        {-1, 255, background, background},
    };
    for (const Case& c : cases) {
        auto frame = blankFrame(background);
        EXPECT_EQ(drawGlyph(font, *frame, 10, 10, 1, static_cast<BlendMode>(c.mode), c.amount), 4)
            << c.mode;
        EXPECT_EQ(at(*frame, 10, 10), c.edge) << "mode " << c.mode;
        EXPECT_EQ(at(*frame, 11, 11), c.centre) << "mode " << c.mode;
        EXPECT_EQ(at(*frame, 13, 10), background) << "the gap column is blank, mode " << c.mode;
    }
}

// Every drawn pixel of a glyph is the blend of blend.h, for sources of every palette entry over
// frame pixels of every kind (the top byte set too) and amounts in range and past it; pixels
// that are 0 in the cell leave the frame as it was.
TEST(DrawGlyph, EveryDrawnPixelIsTheBlendOfItsMode) {
    const int size = 16;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(size * size * 2), 0);
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        indices[static_cast<std::size_t>(size * size + i)] = static_cast<std::uint8_t>(i);
        palette[3 * i] = static_cast<std::uint8_t>(i * 7);
        palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<std::uint8_t>(i * 29);
    }
    const auto font = makeBitmapFont(indices.data(), size, 2 * size, palette.data());
    ASSERT_TRUE(font.has_value());
    const int left = font->glyphLeft[1];
    const int columns = std::min(font->glyphWidth[1], size - left);
    for (const BlendMode mode : {BlendMode::Add, BlendMode::Mix, BlendMode::Darken})
        for (const int amount : {-4, 0, 1, 100, 128, 254, 255, 300}) {
            auto frame = blankFrame();
            for (int i = 0; i < kFramePixels; ++i)
                frame->pixels[i] = static_cast<Pixel>(i) * 2654435761u;
            const auto before = std::make_unique<FrameBuffer>(*frame);
            drawGlyph(*font, *frame, 20, 30, 1, mode, amount);
            for (int y = 0; y < kFrameHeight; ++y)
                for (int x = 0; x < kFrameWidth; ++x) {
                    Pixel want = at(*before, x, y);
                    const int row = y - 30, column = x - 20;
                    if (row >= 0 && row < size && column >= 0 && column < columns) {
                        const Pixel source = font->pixels[static_cast<std::size_t>(
                            (size + row) * size + left + column)];
                        if (source != 0)
                            blendInto(want, source, mode, amount);
                    }
                    ASSERT_EQ(at(*frame, x, y), want)
                        << "mode " << static_cast<int>(mode) << ", amount " << amount << " at " << x
                        << "," << y;
                }
        }
}

TEST(DrawGlyph, NumbersWithoutAGlyph) {
    const BitmapFont font = boxFont();
    struct Case {
        int glyph;
        int advance;
    } cases[] = {{-1, 0}, {2, 0}, {127, 0}, {128, 0}, {255, 0}, {257, 4}, {256, 1}};
    for (const Case& c : cases) {
        auto frame = blankFrame();
        EXPECT_EQ(drawGlyph(font, *frame, 10, 10, c.glyph, BlendMode::Copy, 255), c.advance)
            << c.glyph;
        EXPECT_EQ(drawnPositions(*frame).empty(), c.advance != 4) << c.glyph;
    }
}

// A glyph lit up to its cell's last column draws one column further, which lies outside the
// cell: that column is transparent, whatever follows the cell in the sheet.
TEST(DrawGlyph, TheColumnPastTheCellIsTransparent) {
    const BitmapFont font =
        Sheet(3, 2).glyph(0, {"###", "###", "###"}).glyph(1, {"  #", "###", "  #"}).font();
    ASSERT_EQ(font.glyphLeft[1], 0);
    ASSERT_EQ(font.glyphWidth[1], 4);
    auto frame = blankFrame();
    EXPECT_EQ(drawGlyph(font, *frame, 20, 20, 1, BlendMode::Copy, 255), 4);
    const std::vector<std::string> want = {"22,20", "20,21", "21,21", "22,21", "22,22"};
    EXPECT_EQ(drawnPositions(*frame), want);
}

// A pixel that is drawn without being lit (green only) is drawn wherever it lies in the glyph's
// columns, also in a row with nothing lit; one left of the first lit column is not.
TEST(DrawGlyph, PixelsThatAreNotLitAreDrawnInsideTheGlyph) {
    const BitmapFont font = Sheet(5, 2).glyph(1, {"  g", " #g#", "g", "    g"}).font();
    ASSERT_EQ(font.glyphLeft[1], 1);
    ASSERT_EQ(font.glyphWidth[1], 4);
    auto frame = blankFrame();
    drawGlyph(font, *frame, 20, 20, 1, BlendMode::Copy, 255);
    const std::vector<std::string> want = {"21,20", "20,21", "21,21", "22,21", "23,23"};
    EXPECT_EQ(drawnPositions(*frame), want);
}

// Cell 10: the space advances 3, 'A' (glyph 33) is a 2-wide bar advancing 3, 'B' a 1-wide bar
// advancing 2.
BitmapFont textFont() {
    Sheet sheet(10, 35);
    sheet.glyph(33, {"##", "##"});
    sheet.glyph(34, {"#", "#"});
    return sheet.font();
}

TEST(DrawText, LimitsLineFeedsAndSkippedCharacters) {
    const BitmapFont font = textFont();
    struct Case {
        const char* what;
        std::string text;
        int x, y, limit;
        std::vector<std::string> drawn; // the top-left pixel of each glyph drawn, in order
    } cases[] = {
        {"two letters", "AB", 10, 20, 100, {"10,20", "13,20"}},
        {"limit 0 draws nothing", "AB", 10, 20, 0, {}},
        {"negative limit draws nothing", "AB", 10, 20, -5, {}},
        {"limit 1", "AB", 10, 20, 1, {"10,20"}},
        {"limit 3 stops before the letter after the line feed",
         "AB\nA",
         10,
         20,
         3,
         {"10,20", "13,20"}},
        {"a line feed returns to the x of the call, 6 rows down",
         "AB\nA",
         10,
         20,
         4,
         {"10,20", "13,20", "10,26"}},
        {"the space advances a third of the cell", "A A", 10, 20, 9, {"10,20", "16,20"}},
        {"control characters are skipped without advance",
         "A\x01\tB",
         10,
         20,
         9,
         {"10,20", "13,20"}},
        {"bytes of 128 and up are skipped",
         "A\x80\xff"
         "B",
         10,
         20,
         9,
         {"10,20", "13,20"}},
        {"characters past the last glyph are skipped", "ACB", 10, 20, 9, {"10,20", "13,20"}},
        {"a zero byte ends the text", std::string("A\0B", 3), 10, 20, 9, {"10,20"}},
        {"glyphs off the left still advance", "AAAAB", -11, 20, 9, {"1,20"}},
        {"two line feeds", "A\n\nB", 5, 3, 9, {"5,3", "5,15"}},
    };
    for (const Case& c : cases) {
        auto frame = blankFrame();
        drawText(font, *frame, c.x, c.y, c.text, BlendMode::Copy, 255, c.limit);
        // Each drawn glyph's top-left lit pixel: a drawn pixel whose left and upper
        // neighbours are not drawn.
        std::vector<std::string> corners;
        for (int y = 1; y < kFrameHeight; ++y)
            for (int x = 1; x < kFrameWidth; ++x)
                if (at(*frame, x, y) && !at(*frame, x - 1, y) && !at(*frame, x, y - 1))
                    corners.push_back(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(corners, c.drawn) << c.what;
    }
}

// The line step is cellSize times the single-precision 0.7 (0.699999988...), truncated: 13 rows
// for a 20-pixel cell, 11 for a 16-pixel cell, 6 for a 10-pixel cell.
TEST(DrawText, LineStepIsTruncatedSinglePrecision) {
    for (const auto& [size, step] : {std::pair{20, 13}, std::pair{16, 11}, std::pair{10, 6}}) {
        Sheet sheet(size, 34);
        sheet.glyph(33, {"#"});
        const BitmapFont font = sheet.font();
        auto frame = blankFrame();
        drawText(font, *frame, 30, 5, "A\nA\nA", BlendMode::Copy, 255, 100);
        const std::vector<std::string> want = {"30,5", "30," + std::to_string(5 + step),
                                               "30," + std::to_string(5 + 2 * step)};
        EXPECT_EQ(drawnPositions(*frame), want) << "cell " << size;
    }
}

// What drawText draws, glyph by glyph through drawGlyph: the pen back at x and 0.7 cells down
// (truncated) after a line feed, characters outside 32-127 skipped.
void drawTextByGlyphs(const BitmapFont& font, FrameBuffer& frame, int x, int y,
                      std::string_view text, BlendMode mode, int amount, int limit) {
    long long penX = x, penY = y;
    for (long long k = 0; k < static_cast<long long>(text.size()) && k < limit; ++k) {
        const int c = static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
        if (c == 0)
            return;
        if (c == '\n') {
            penX = x;
            penY = static_cast<long long>(static_cast<double>(penY) +
                                          font.cellSize * static_cast<double>(0.7f));
        } else if (c >= 32 && c < 128) {
            penX += drawGlyph(font, frame, static_cast<int>(penX), static_cast<int>(penY), c - 32,
                              mode, amount);
        }
    }
}

// A font of noise: every cell pixel one of the grey levels or 0, glyphs of many widths.
BitmapFont noiseFont(unsigned seed) {
    const int size = 10, glyphs = 96;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(size * size * glyphs), 0);
    std::uint32_t state = seed;
    for (int g = 1; g < glyphs; ++g)
        for (int row = 0; row < size; ++row)
            for (int column = 0; column < 2 + g % 8; ++column) {
                state = state * 1664525u + 1013904223u;
                if ((state >> 28) < 11)
                    indices[static_cast<std::size_t>((g * size + row) * size + column)] =
                        static_cast<std::uint8_t>(state >> 20);
            }
    return *makeBitmapFont(indices.data(), size, size * glyphs, testing::greyPalette().data());
}

// Texts are drawn a line at a time from lines laid out once; what lands on the frame is what
// drawing them glyph by glyph leaves, at the frame's edges, with the lines overlapping (a line
// steps 7 rows of a 10-row cell), in every mode, the first time and the times after.
TEST(DrawText, LinesDrawWhatTheirGlyphsDraw) {
    const BitmapFont font = noiseFont(1);
    struct Case {
        const char* what;
        std::string text;
        int x, y, limit;
    } cases[] = {
        {"inside", "Zora VI\nmusic by\n  Kestrel", 20, 30, 1000},
        {"a limit in the second line", "Zora VI\nmusic by\n  Kestrel", 20, 30, 12},
        {"off the left and top", "wide line of text\nand more", -25, -6, 1000},
        {"past the right and the bottom", "wide line of text\nand more\nand more", 120, 85, 1000},
        {"starting past the right", "abc\ndef", 160, 20, 1000},
        {"far up", "abc\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\ndef", 5, -100, 1000},
        {"skipped characters and a zero byte",
         std::string("a\x01\tb\x80"
                     "c\nd\0e",
                     10),
         30, 40, 1000},
        {"empty lines", "\n\nab\n", 30, 40, 1000},
    };
    const std::pair<BlendMode, int> modes[] = {
        {BlendMode::Copy, 255},
        {BlendMode::Add, 255},
        {BlendMode::Add, 90},
        {BlendMode::Mix, 128},
        {BlendMode::Darken, 255},
        {BlendMode::Darken, 300},
        {static_cast<BlendMode>(7), 255},
    };
    for (const Case& c : cases)
        for (const auto& [mode, amount] : modes)
            for (int time = 0; time < 2; ++time) {
                auto frame = blankFrame();
                for (int i = 0; i < kFramePixels; ++i)
                    frame->pixels[i] = static_cast<Pixel>(i) * 2654435761u;
                auto want = std::make_unique<FrameBuffer>(*frame);
                drawText(font, *frame, c.x, c.y, c.text, mode, amount, c.limit);
                drawTextByGlyphs(font, *want, c.x, c.y, c.text, mode, amount, c.limit);
                ASSERT_EQ(std::memcmp(frame->pixels, want->pixels, sizeof want->pixels), 0)
                    << c.what << ", mode " << static_cast<int>(mode) << ", amount " << amount
                    << ", time " << time;
            }
}

// A font made where another was, with other glyphs, draws its own: lines are kept per font.
TEST(DrawText, LinesAreKeptPerFont) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const BitmapFont font = noiseFont(seed);
        auto frame = blankFrame();
        auto want = blankFrame();
        drawText(font, *frame, 10, 10, "same text", BlendMode::Copy, 255, 100);
        drawTextByGlyphs(font, *want, 10, 10, "same text", BlendMode::Copy, 255, 100);
        ASSERT_EQ(std::memcmp(frame->pixels, want->pixels, sizeof want->pixels), 0)
            << "font " << seed;
    }
}

TEST(DrawText, ShadowThenTextPattern) {
    const BitmapFont font = textFont();
    auto frame = blankFrame(0x00C0C0C0);
    drawText(font, *frame, 20, 20, "A", BlendMode::Darken, 255, 100);
    EXPECT_EQ(at(*frame, 20, 20), 0x00010101u);
    drawText(font, *frame, 20, 20, "A", BlendMode::Add, 255, 100);
    EXPECT_EQ(at(*frame, 20, 20), 0x00FFFFFFu);
    EXPECT_EQ(at(*frame, 22, 20), 0x00C0C0C0u);
}

TEST(BitmapFontLoader, ReadsAPcxMember) {
    Sheet sheet(8, 5);
    sheet.glyph(1, {"", " ##c#"}).glyph(3, {"g", "       #"});
    testing::ProgramArchive archive({
        testing::pcxMember("font.pcx", sheet.indices, 8, 40, fontPalette()),
        testing::pcxMember("wide.pcx", sheet.indices, 40, 8, fontPalette()),
        PackMember{"notpcx.pcx", ByteBuffer(1000, 7)},
    });
    const auto loaded = loadBitmapFont("font.pcx");
    ASSERT_TRUE(loaded.has_value());
    const BitmapFont direct = sheet.font();
    EXPECT_EQ(loaded->cellSize, 8);
    EXPECT_EQ(loaded->pixels, direct.pixels);
    EXPECT_EQ(loaded->glyphLeft, direct.glyphLeft);
    EXPECT_EQ(loaded->glyphWidth, direct.glyphWidth);
    EXPECT_EQ(loaded->glyphLeft[1], 1);
    EXPECT_EQ(loaded->glyphWidth[1], 5);

    struct Bad {
        const char* name;
    } bad[] = {{"missing.pcx"}, {"wide.pcx"}, {"notpcx.pcx"}};
    std::string why;
    EXPECT_TRUE(checkFontMember("font.pcx", why));
    for (const Bad& b : bad) {
        EXPECT_FALSE(loadBitmapFont(b.name).has_value()) << b.name;
        why.clear();
        EXPECT_FALSE(checkFontMember(b.name, why)) << b.name;
        EXPECT_FALSE(why.empty()) << b.name;
    }
}

TEST(BitmapFontLoader, ProgramFontIsWhatWasSet) {
    const BitmapFont font = textFont();
    const BitmapFont* before = programFont();
    setProgramFont(&font);
    EXPECT_EQ(programFont(), &font);
    setProgramFont(before);
}

} // namespace
} // namespace zora6
