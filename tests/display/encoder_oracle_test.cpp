// The encoder against its plain twin and a model terminal, over a table of frame kinds, colour
// modes and terminals: row order byte for byte as the plain encoder writes it; an update no
// longer than the shorter of row order and grouped; and whichever way an update is written,
// the screen it leaves is the one the whole frame shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "display/cell_encoder.h"
#include "display/colour_converter.h"
#include "display/plain_encoder.h"
#include "display/screen_model.h"

namespace zora6 {
namespace {

// Two frames: the one a terminal shows, and the next.
struct FramePair {
    CellBuffer before{}, after{};
};

std::uint8_t pick(std::mt19937& random, std::initializer_list<std::uint8_t> from) {
    return *(from.begin() + random() % from.size());
}

// A picture the show could send: shades in pseudo-random pairs, some text, some empty cells.
CellBuffer busyFrame(unsigned seed) {
    std::mt19937 random(seed);
    CellBuffer cells{};
    for (Cell& cell : cells.cells)
        cell = makeCell(pick(random, {0, kLightShade, kMediumShade, kDarkShade, kFullBlock, 'Z'}),
                        static_cast<std::uint8_t>(random() & 0xFF));
    return cells;
}

struct FrameKind {
    const char* name;
    FramePair (*make)();
};

const FrameKind kFrameKinds[] = {
    {"Still",
     [] {
         FramePair f;
         f.before = f.after = busyFrame(1);
         return f;
     }},
    {"FewCells",
     [] {
         FramePair f;
         f.before = f.after = busyFrame(2);
         for (int i = 0; i < 12; ++i) // fewer than grouping is worked out for
             f.after.cells[i * 331 % kCellCount] = makeCell(kMediumShade, 0x5E);
         return f;
     }},
    {"ScatteredFewPairs",
     [] {
         FramePair f;
         for (Cell& cell : f.before.cells)
             cell = makeCell(kMediumShade, 0x47);
         f.after = f.before;
         const std::uint8_t pairs[] = {0x12, 0x1A, 0x34};
         for (int i = 0; i < kCellCount; i += 7)
             f.after.cells[i] = makeCell(kLightShade, pairs[i / 7 % 3]);
         return f;
     }},
    {"Bands",
     [] {
         FramePair f;
         f.before = busyFrame(3);
         f.after = f.before;
         for (int row : {4, 5, 6, 7, 20, 21, 33, 48, 49})
             for (int column = 0; column < kCellColumns; ++column)
                 f.after.cells[row * kCellColumns + column] =
                     makeCell(kDarkShade, row < 30 ? 0x1F : 0x62);
         return f;
     }},
    {"WholeScreen",
     [] {
         FramePair f;
         f.before = busyFrame(4);
         f.after = busyFrame(5);
         return f;
     }},
};

// A terminal of the table: size and charset (80 x 50 and more 1:1, smaller in half blocks).
struct Terminal {
    const char* name;
    int columns, rows;
    Charset charset;
};

const Terminal kTerminals[] = {
    {"Utf8Exact", 80, 50, Charset::Utf8},       {"Utf8Centred", 97, 53, Charset::Utf8},
    {"AsciiExact", 80, 50, Charset::Ascii},     {"HalfBlocks80x25", 80, 25, Charset::Utf8},
    {"HalfBlocks40x12", 40, 12, Charset::Utf8}, {"HalfBlocksAscii", 33, 9, Charset::Ascii},
    {"HalfBlocks20x6", 20, 6, Charset::Utf8},
};

const ColourMode kModes[] = {ColourMode::TrueColour, ColourMode::Colour256, ColourMode::Palette16,
                             ColourMode::Colour8};
const char* const kModeNames[] = {"TrueColour", "Colour256", "Palette16", "Colour8"};

using Case = std::tuple<int, int, int>; // frame kind, terminal, mode

class EncoderOracle : public testing::TestWithParam<Case> {
protected:
    const FrameKind& kind() const { return kFrameKinds[std::get<0>(GetParam())]; }
    const Terminal& terminal() const { return kTerminals[std::get<1>(GetParam())]; }
    TerminalFormat format() const {
        TerminalFormat f;
        f.colour = kModes[std::get<2>(GetParam())];
        f.charset = terminal().charset;
        f.columns = terminal().columns;
        f.rows = terminal().rows;
        return f;
    }

    // The whole frame `before`, then the update to `after`, written the way asked.
    std::pair<std::string, std::string> encoded(const FramePair& frames,
                                                ShownScreen::Writing writing) const {
        auto shown = std::make_unique<ShownScreen>();
        shown->writing = writing;
        std::pair<std::string, std::string> out;
        encodeFrameUpdate(frames.before, format(), *shown, out.first);
        encodeFrameUpdate(frames.after, format(), *shown, out.second);
        return out;
    }

    // What a terminal shows after the whole frame and the update, against what the whole
    // frame `after` shows on a fresh one.
    void expectShowsAfter(const FramePair& frames,
                          const std::pair<std::string, std::string>& bytes) const {
        test::Player player(terminal().columns, terminal().rows);
        player.feed(bytes.first);
        player.feed(bytes.second);
        std::string whole;
        encodeFrame(frames.after, format(), whole);
        const test::Screen expected = test::playBytes(whole, terminal().columns, terminal().rows);
        EXPECT_FALSE(player.s.sawUnknownSequence);
        EXPECT_EQ(player.s.writesOutside, 0);
        int wrong = 0;
        for (std::size_t i = 0; i < expected.cells.size(); ++i)
            wrong += !(player.s.cells[i] == expected.cells[i]);
        EXPECT_EQ(wrong, 0) << "cells that differ from the whole frame's";
    }
};

TEST_P(EncoderOracle, RowOrderIsThePlainEncodersBytes) {
    const FramePair frames = kind().make();
    const auto rowOrder = encoded(frames, ShownScreen::Writing::RowOrder);
    test::PlainEncoder plain(format());
    EXPECT_EQ(rowOrder.first, plain.update(frames.before)) << "the whole frame";
    EXPECT_EQ(rowOrder.second, plain.update(frames.after)) << "the update";
}

TEST_P(EncoderOracle, UpdateIsTheShorterWay) {
    const FramePair frames = kind().make();
    const auto shorter = encoded(frames, ShownScreen::Writing::Shorter);
    const auto rowOrder = encoded(frames, ShownScreen::Writing::RowOrder);
    const auto grouped = encoded(frames, ShownScreen::Writing::Grouped);
    EXPECT_EQ(shorter.first, rowOrder.first) << "a whole frame is always in row order";
    test::PlainEncoder plain(format());
    plain.update(frames.before);
    plain.update(frames.after);
    if (plain.changedCells() == 0) {
        EXPECT_EQ(shorter.second, "") << "nothing changed: nothing is sent";
        EXPECT_EQ(grouped.second, "");
        return;
    }
    if (plain.changedCells() < 64) { // grouping is not worked out for so few
        EXPECT_EQ(shorter.second, rowOrder.second);
        return;
    }
    EXPECT_EQ(shorter.second.size(), std::min(rowOrder.second.size(), grouped.second.size()));
    EXPECT_TRUE(shorter.second == rowOrder.second || shorter.second == grouped.second);
}

TEST_P(EncoderOracle, EveryWayLeavesTheWholeFramesScreen) {
    const FramePair frames = kind().make();
    for (const auto writing : {ShownScreen::Writing::Shorter, ShownScreen::Writing::RowOrder,
                               ShownScreen::Writing::Grouped}) {
        SCOPED_TRACE(static_cast<int>(writing));
        expectShowsAfter(frames, encoded(frames, writing));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderOracle,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kFrameKinds))),
                     testing::Range(0, static_cast<int>(std::size(kTerminals))),
                     testing::Range(0, static_cast<int>(std::size(kModes)))),
    [](const testing::TestParamInfo<Case>& param) {
        return std::string(kFrameKinds[std::get<0>(param.param)].name) + "_" +
               kTerminals[std::get<1>(param.param)].name + "_" +
               kModeNames[std::get<2>(param.param)];
    });

} // namespace
} // namespace zora6
