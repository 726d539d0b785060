// Cheaper updates of the small picture. A whole frame shows each terminal cell exactly as the
// small picture draws it; a frame sent as changes may instead send a cell in colours that are
// already selected (the cell before it left them), or leave a cell the terminal shows as it
// is, where the difference costs less picture than the colour sequences it saves. Every
// choice is made against the exact cell of the frame being sent, never against the frame
// before, so the error cannot creep: it stays within what one cell's bytes are worth (see
// kBytesWorth). A still frame is then sent exact (change_detection.cpp).
#pragma once

#include <cstdint>

#include "display/cell_encoder.h"

namespace zora6::encoder {

// The share of a cell a glyph inks, in 24ths (24 = 2 x 3 x 4: halves, thirds, quarters and
// eighths come out whole), found from the glyph's code point: block elements, quadrants and
// sextants by their area; a character of no known shape counts half.
int inkShare(TerminalCell cell);

// How far `cell`'s colours, drawn in exact's glyph, are from exact's: per side the distance of
// the two colours as the format's codes show them (8-bit RGB: the squared distance plus
// kLumaWeight times the squared luminance difference, the eye being keener on lightness than
// on hue), weighted by the share of the cell the side covers, in 24ths.
int sideError(const TerminalFormat& format, TerminalCell exact, TerminalCell cell);

constexpr int kLumaWeight = 6;

// What one byte of an update is worth in picture error (sideError's units), for a cell whose
// luminance (its two sides' by their areas, 0-255) is kDarkBelow or more: a cell is drawn
// otherwise than exactly where that costs less error than the price for every byte it saves.
// Below kDarkBelow the price falls as the fifth power of (luminance + 2): an error of a few
// levels is most of a dark picture's contrast, and at one absolute price a landscape fading
// in out of black came out as runs of one colour (luminance 30: about a thirtieth of the
// price). So no cell's error exceeds the bytes it could save (its colour sequences and glyph,
// at most 39 in true colour) times the price: over a whole bright cell about 30 levels a
// channel, and in the show far less (figures in the measuring tool's stream mode). Chosen over
// the show at 80 x 24 (quadrants) with kLeaveAloneLumaStep: the true-colour stream is 1.49x the
// cells' half blocks where exact updates are 2.34x, the luminance SSIM of what it leaves on
// the terminal 0.909 against 0.929 (mean of 13 ticks), each of them ahead of chafa's picture.
// One price for all (1000) was 1.47x and 0.903, the fade and the landscape's first light
// behind chafa.
constexpr int kBytesWorth = 1350;
constexpr int kDarkBelow = 61;

// A cell the terminal shows with the same glyph is left as it is while each side it shows is
// within kLeaveAloneLevels, plus one for every kLeaveAloneLumaStep of the cell's luminance,
// of exact's in every channel: a fade's step, which would otherwise resend every cell of the
// picture at every step; a bright cell hides a level or two more than a dark one (up to 17
// levels at white). Per channel, not a sum of errors: a budget summed over the cell let a
// dark blue stay five levels off on black, and the ghosts of moving things stayed on dark
// scenes (luminance SSIM 0.964 -> 0.915 at a scene of the show).
constexpr int kLeaveAloneLevels = 2;
constexpr int kLeaveAloneLumaStep = 16;

// Row `exact` of the small picture (width cells, as smallPictureRow made it) as an update
// sends it, given `shown`, what the terminal shows there: into out. True colour only: the
// palette modes' codes are short (an xterm-256 colour is at most 11 bytes against 19), their
// exact stream stays within 1.25x the cells' half blocks, and every saving there cost picture;
// their rows are copied unchanged.
void cheaperRow(const TerminalFormat& format, const TerminalCell* exact, const TerminalCell* shown,
                int width, TerminalCell* out);

} // namespace zora6::encoder
