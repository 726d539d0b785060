// The closing sentence told in three groups of up to four words, one word per line: each group
// flies in from far off the left, decelerating, rests, then speeds off to the right. All
// timing is in absolute ticks.
#pragma once

#include "core/frame.h"

#include <array>
#include <string_view>

namespace zora6 {

struct ZoomingWord {
    std::string_view text; // empty: nothing is drawn on this line
    int offset;            // px right of the word's resting place (negative: still to the left)
};

// The words of the tick's window and their offsets; false from tick 3600 on.
bool zoomingWordsAt(int tick, std::array<ZoomingWord, 4>& words);

// Draws the tick's words over the frame with the program font: word i on row 12 + 17 * i, a
// darkened shadow 2 px right and below, then the word added at x = 6 + offset.
void drawZoomingWords(int tick, FrameBuffer& frame);

} // namespace zora6
