// Cheaper updates of the small picture: the rules for one row, and what a stream of them leaves
// on a terminal against what whole frames show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/encoder/cheaper_updates.h"
#include "display/encoder/terminal_codes.h"
#include "support/terminal_picture.h"

namespace zora6::encoder {
namespace {

TerminalFormat trueColour80x24() {
    TerminalFormat format;
    format.colour = ColourMode::TrueColour;
    format.columns = 80;
    format.rows = 24;
    format.shapes = Shapes::Quadrants;
    return format;
}

constexpr std::uint32_t kGreen = 0x204010, kBlue = 0x102060, kGrey = 0x808080;

TEST(CheaperUpdates, InkShareByShape) {
    const struct {
        TerminalCell cell;
        int share;
    } cases[] = {
        {terminalCell(0, 0, ' '), 0},
        {terminalCell(0, 0, kFullBlock), 24},
        {terminalCell(0, 0, kUpperHalfBlock), 12},
        {shapeCell(0, 0, 1), 6},                    // one quadrant
        {shapeCell(0, 0, 7), 18},                   // three
        {shapeCell(0, 0, kSextantGlyphs + 1), 4},   // one sextant
        {shapeCell(0, 0, kSextantGlyphs + 21), 12}, // the left half as sextants
        {shapeCell(0, 0, kSextantGlyphs + 62), 20}, // five sextants
        {terminalCell(0, 0, 'A'), 12},              // no known shape: half
    };
    for (const auto& c : cases)
        EXPECT_EQ(inkShare(c.cell), c.share) << std::hex << c.cell;
}

// One row of two cells: the first sets what is selected, the second is the case.
TEST(CheaperUpdates, RulesForACell) {
    const TerminalCell first = shapeCell(kGreen, kBlue, 5);
    const struct {
        const char* what;
        TerminalCell exact, shown, sent;
    } cases[] = {
        {"unchanged: left alone", shapeCell(kGrey, kBlue, 9), shapeCell(kGrey, kBlue, 9),
         shapeCell(kGrey, kBlue, 9)},
        {"a fade's step of two levels: left alone", shapeCell(0x828282, 0x12225F, 9),
         shapeCell(kGrey, kBlue, 9), shapeCell(kGrey, kBlue, 9)},
        // At this cell's luminance (about 80) a side may stay 2 + 80 / 16 = 7 levels off.
        {"eight levels: not left alone; the background near the selected one takes it",
         shapeCell(0x888888, 0x12225F, 9), shapeCell(kGrey, kBlue, 9),
         shapeCell(0x888888, kBlue, 9)},
        {"another glyph: sent", shapeCell(kGrey, 0x000000, 6), shapeCell(kGrey, 0x000000, 9),
         shapeCell(kGrey, 0x000000, 6)},
        {"a foreground near the selected one takes it", shapeCell(0x224212, 0x600000, 6),
         shapeCell(kGrey, 0x000000, 6), shapeCell(kGreen, 0x600000, 6)},
        {"the other way round repeats the selected background", shapeCell(kBlue, 0xC0C0C0, 6),
         shapeCell(kGrey, 0x000000, 6), shapeCell(0xC0C0C0, kBlue, 9)},
        {"a far colour is sent exact", shapeCell(0xE0E0E0, 0x600000, 6),
         shapeCell(kGrey, 0x000000, 6), shapeCell(0xE0E0E0, 0x600000, 6)},
        {"a space keeps the selected foreground", terminalCell(kGrey, 0xA0A000, ' '),
         shapeCell(kGrey, 0x000000, 6), terminalCell(kGreen, 0xA0A000, ' ')},
        // Levels count per channel: a dark blue five levels off black is not left (it was the
        // ghost of things moving over dark scenes), nor eight in one channel of a quadrant.
        {"black after a dark blue: sent", terminalCell(kGrey, 0x000000, ' '),
         terminalCell(kGrey, 0x000005, ' '), terminalCell(kGreen, 0x000000, ' ')},
        {"eight levels in one channel: not left alone", shapeCell(0x808088, kBlue, 9),
         shapeCell(kGrey, kBlue, 9), shapeCell(0x808088, kBlue, 9)},
        {"a space's foreground does not count", terminalCell(0xFFFFFF, 0x000001, ' '),
         terminalCell(0x000000, 0x000000, ' '), terminalCell(0x000000, 0x000000, ' ')},
    };
    const TerminalFormat format = trueColour80x24();
    for (const auto& c : cases) {
        const TerminalCell exact[2] = {first, c.exact}, shown[2] = {0, c.shown};
        TerminalCell out[2];
        cheaperRow(format, exact, shown, 2, out);
        EXPECT_EQ(out[0], first) << c.what;
        EXPECT_EQ(out[1], c.sent) << c.what << ": " << std::hex << out[1];
    }
    // The same error, ten levels a channel on the paper of two quadrants, buys the 19 bytes of
    // a background sequence in a bright cell and not in a dark one: there it is most of the
    // picture's contrast (a landscape fading in out of black came out as runs of one colour).
    const struct {
        const char* what;
        std::uint32_t ink, paper, wantedPaper;
        bool sentExact;
    } byBrightness[] = {
        {"bright: the selected paper stays", 0xC0C0C0, 0xA0A0A0, 0xAAAAAA, false},
        {"dark: sent exact", 0x141414, 0x000000, 0x0A0A0A, true},
    };
    for (const auto& c : byBrightness) {
        const TerminalCell exact[2] = {shapeCell(c.ink, c.paper, 5),
                                       shapeCell(c.ink, c.wantedPaper, 6)};
        const TerminalCell shown[2] = {0, 0};
        TerminalCell out[2];
        cheaperRow(format, exact, shown, 2, out);
        EXPECT_EQ(out[1], c.sentExact ? exact[1] : shapeCell(c.ink, c.paper, 6))
            << c.what << ": " << std::hex << out[1];
    }
    // The palette modes' codes are short: their rows are sent exact, even where a selected
    // code is near (xterm-256 colours 16 and 232 are black and a near black).
    for (const ColourMode mode : {ColourMode::Colour256, ColourMode::Palette16}) {
        TerminalFormat palette = format;
        palette.colour = mode;
        const TerminalCell exact[2] = {shapeCell(16, 1, 5), shapeCell(232, 4, 6)};
        const TerminalCell shown[2] = {shapeCell(16, 1, 5), shapeCell(16, 4, 6)};
        TerminalCell out[2];
        cheaperRow(palette, exact, shown, 2, out);
        EXPECT_EQ(out[1], exact[1]) << static_cast<int>(mode);
    }
}

// A frame of moving things: a gradient that drifts and fades, a bright square that walks,
// noise in a band.
void movingFrame(int k, FrameBuffer& frame) {
    std::mt19937 random(static_cast<unsigned>(k));
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            Pixel p = 0;
            if (y < 30)
                p = static_cast<Pixel>(((x + k) & 255) | ((y * 8 + k) & 255) << 8 | 128u << 16);
            else if (y >= 60 && y < 80)
                p = static_cast<Pixel>((random() & 0x3F3F3F) + 0x402010);
            if (x >= 10 + 3 * k && x < 30 + 3 * k && y >= 35 && y < 55)
                p = 0xF0E0D0;
            frame.pixels[y * kFrameWidth + x] = p;
        }
}

// The stream of updates played on a terminal stays near what whole frames show (its picture's
// mean colour error against theirs small, no cell far off; the rules' savings are in
// RulesForACell, the show's in the measuring tool), and a still frame makes it exact.
TEST(CheaperUpdates, StayNearTheWholeFramesAndSettleWhenStill) {
    for (const ColourMode mode : {ColourMode::TrueColour, ColourMode::Colour256}) {
        for (const Shapes shapes : {Shapes::Quadrants, Shapes::Sextants}) {
            TerminalFormat format = trueColour80x24();
            format.colour = mode;
            format.shapes = shapes;
            SCOPED_TRACE(static_cast<int>(mode) * 10 + static_cast<int>(shapes));
            auto cheap = std::make_unique<ShownScreen>();
            auto frame = std::make_unique<FrameBuffer>();
            const CellBuffer cells{};
            std::string update, whole;
            testing::TerminalScreen screen(80, 24);
            testing::TerminalPlayer player(screen);
            for (int k = 0; k < 16; ++k) {
                movingFrame(k, *frame);
                encodeFrameUpdate(frame.get(), cells, format, *cheap, update);
                player.play(update);
                encodeFrame(*frame, cells, format, whole);
                const testing::RgbImage fresh = testing::pictureAsFrame(whole, 80, 24);
                const testing::RgbImage streamed =
                    testing::resampleArea(testing::renderScreen(screen, screen.left, screen.top,
                                                                screen.right, screen.bottom, 8, 16),
                                          kFrameWidth, kFrameHeight);
                EXPECT_LT(testing::meanColourError(streamed, fresh), 8.0) << "frame " << k;
                // No pixel of the picture (a sixteenth of a cell and less) far off.
                double worst = 0;
                for (std::size_t i = 0; i < fresh.rgb.size(); i += 3) {
                    double d = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double e =
                            static_cast<double>(fresh.rgb[i + c]) - streamed.rgb[i + c];
                        d += e * e;
                    }
                    worst = std::max(worst, std::sqrt(d));
                }
                EXPECT_LT(worst, 70.0) << "frame " << k;
            }
            // Still: the picture is now exactly the whole frame's, and then nothing is sent.
            encodeFrameUpdate(frame.get(), cells, format, *cheap, update);
            player.play(update);
            encodeFrame(*frame, cells, format, whole);
            testing::TerminalScreen fresh(80, 24);
            testing::TerminalPlayer(fresh).play(whole);
            for (int r = 0; r < 24; ++r)
                for (int c = 0; c < 80; ++c) {
                    const testing::ScreenCell &x = screen.at(c, r), &y = fresh.at(c, r);
                    ASSERT_TRUE(x.glyph == y.glyph && x.background == y.background &&
                                (x.glyph == U' ' || x.foreground == y.foreground))
                        << "row " << r << " column " << c;
                }
            encodeFrameUpdate(frame.get(), cells, format, *cheap, update);
            EXPECT_TRUE(update.empty());
        }
    }
}

} // namespace
} // namespace zora6::encoder
