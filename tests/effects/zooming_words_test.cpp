/*
 * Checks the zooming words in two stages: first the numbers `zoomingWordsAt` gives for a tick
 * (four texts with their horizontal offsets), then the pixels `drawZoomingWords` puts in a frame.
 * The drawing test swaps in a font of single dots through the program-wide font pointer, so each
 * word marks one row and its shadow another. `drawnAt` reduces a frame to those rows and its
 * leftmost changed column, and the pointer is put back at the end.
 */
#include "effects/zooming_words.h"

#include "draw2d/bitmap_font.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zora6 {
namespace {

TEST(ZoomingWords, OffsetsAtTheReferenceTicks) {
    struct Case {
        int tick;
        int word;
        std::string_view text;
        // Pixels from the word's resting place: negative on the way in, 0 at rest, positive on the
        // way out to the right, held within -2000 to 2000. The smallest int as a tick must give
        // -2000 too, so the tick arithmetic must not wrap.
        int offset;
    } cases[] = {
        {3085, 0, "CPU speed", 0},
        {3085, 1, "keeps", -328},
        {3035, 0, "CPU speed", -707},
        {3075, 0, "CPU speed", -63},
        {2985, 0, "CPU speed", -2000},
        {0, 3, "higher -", -2000},
        {-2147483647 - 1, 0, "CPU speed", -2000},
        {3149, 3, "higher -", 0},
        {3150, 0, "CPU speed", 0},
        {3150, 3, "higher -", 0},
        {3180, 0, "CPU speed", 0},
        {3200, 0, "CPU speed", 178},
        {3259, 3, "higher -", 165}, // 19 ticks into its 100 before 3340
        {3260, 0, "the", -63},
        {3299, 3, "same.", -2},
        {3300, 3, "same.", 0},
        {3300, 0, "the", 0},
        {3409, 1, "resolution", 487},
        {3410, 1, "question", -603},
        {3410, 0, "", 0}, // the empty words have T = 0
        {3465, 2, "remains", 0},
        {3470, 1, "question", 0},
        {3585, 1, "question", 2000},
        {3599, 2, "remains", 2000},
    };
    for (const Case& c : cases) {
        std::array<ZoomingWord, 4> words;
        ASSERT_TRUE(zoomingWordsAt(c.tick, words)) << c.tick;
        EXPECT_EQ(words[c.word].text, c.text) << c.tick;
        EXPECT_EQ(words[c.word].offset, c.offset) << "tick " << c.tick << " word " << c.word;
    }
}

// The ticks sit on both sides of each change of group: 3259 is the last of the first group and
// 3260 the first of the second, and likewise 3409 and 3410. The last group fills only slots 1 and
// 2; the outer slots must hold empty texts.
TEST(ZoomingWords, GroupsPerWindow) {
    struct Case {
        int tick;
        std::array<std::string_view, 4> texts;
    } cases[] = {
        {3149, {"CPU speed", "keeps", "getting", "higher -"}},
        {3259, {"CPU speed", "keeps", "getting", "higher -"}},
        {3260, {"the", "resolution", "stays the", "same."}},
        {3409, {"the", "resolution", "stays the", "same."}},
        {3410, {"", "question", "remains", ""}},
        {3599, {"", "question", "remains", ""}},
    };
    for (const Case& c : cases) {
        std::array<ZoomingWord, 4> words;
        ASSERT_TRUE(zoomingWordsAt(c.tick, words)) << c.tick;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(words[i].text, c.texts[i]) << c.tick << " word " << i;
    }
    // The last window ends before 3600, so from there on the call reports that there are no words.
    std::array<ZoomingWord, 4> words;
    EXPECT_FALSE(zoomingWordsAt(3600, words));
    EXPECT_FALSE(zoomingWordsAt(2147483647, words));
}

// A font whose every glyph from the space on is a 1 x 1 white dot at the cell's top left
// (cell 8: advance 2, the space 2).
BitmapFont dotFont() {
    const int glyphs = 96;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(8 * 8 * glyphs), 0);
    // The glyphs are stacked in a strip 8 pixels wide, 64 bytes each, so glyph g starts at g * 64.
    // Glyph 0, the space, stays blank.
    for (int g = 1; g < glyphs; ++g)
        indices[g * 64] = 1;
    std::vector<std::uint8_t> palette(768, 0);
    // Colour 1 takes bytes 3 to 5 of the palette, three bytes to a colour.
    palette[3] = palette[4] = palette[5] = 255;
    return *makeBitmapFont(indices.data(), 8, 8 * glyphs, palette.data());
}

// Rows that hold any pixel other than the background, and the leftmost changed column.
struct Drawn {
    std::vector<int> rows;
    int firstColumn = -1;
};

Drawn drawnAt(int tick) {
    auto frame = std::make_unique<FrameBuffer>();
    // The grey differs from both the white dots and their shadows, so either counts as a change.
    for (Pixel& p : frame->pixels)
        p = 0x00808080;
    drawZoomingWords(tick, *frame);
    Drawn drawn;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (frame->pixels[y * kFrameWidth + x] != 0x00808080) {
                // Rows are scanned from the top down, so comparing with the last one stored is
                // enough to keep each row once.
                if (drawn.rows.empty() || drawn.rows.back() != y)
                    drawn.rows.push_back(y);
                if (drawn.firstColumn < 0 || x < drawn.firstColumn)
                    drawn.firstColumn = x;
            }
    return drawn;
}

TEST(ZoomingWords, DrawsShadowAndWordPerLine) {
    const BitmapFont font = dotFont();
    const BitmapFont* before = programFont();
    setProgramFont(&font);
    struct Case {
        int tick;
        // The four lines start 17 rows apart, at 12, 29, 46 and 63; a word that is empty or out of
        // the frame leaves out its pair of rows.
        std::vector<int> rows;
        int firstColumn;
    } cases[] = {
        {3149, {12, 14, 29, 31, 46, 48, 63, 65}, 6}, // word rows, shadows two rows below
        {3150, {12, 14, 29, 31, 46, 48, 63, 65}, 6},
        {3200, {29, 31, 46, 48, 63, 65}, 6}, // word 0 is off the right edge
        {3470, {29, 31, 46, 48}, 6},         // group 2: only the middle lines
        {2000, {}, -1},                      // everything still 2000 px off
        {3600, {}, -1},
    };
    for (const Case& c : cases) {
        const Drawn drawn = drawnAt(c.tick);
        EXPECT_EQ(drawn.rows, c.rows) << c.tick;
        EXPECT_EQ(drawn.firstColumn, c.firstColumn) << c.tick;
    }
    // Tick 3149 drew eight rows above, so an empty result here comes from the missing font alone.
    setProgramFont(nullptr);
    EXPECT_TRUE(drawnAt(3149).rows.empty()) << "no program font draws nothing";
    // The font is local to this test, so the global pointer must not keep its address after the
    // return.
    setProgramFont(before);
}

} // namespace
} // namespace zora6
