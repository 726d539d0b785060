#include "display/encoder/cheaper_updates.h"

#include <bit>
#include <climits>
#include <cstdint>

#include "display/colour_converter.h"
#include "display/encoder/sequence_writer.h"
#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

namespace {

constexpr int kWhole = 24;

// The ink of a code point in 24ths (see inkShare).
constexpr int inkOf(char32_t c) {
    if (c == 0x20 || c == 0)
        return 0;
    if (c == 0x2588)
        return kWhole;
    if (c == 0x2580 || c == 0x2584 || c == 0x258C || c == 0x2590)
        return kWhole / 2;
    if (c >= 0x2581 && c <= 0x2587) // lower one to seven eighths
        return 3 * static_cast<int>(c - 0x2580);
    if (c >= 0x2589 && c <= 0x258F) // left seven to one eighths
        return 3 * static_cast<int>(0x2590 - c);
    if (c == 0x2594 || c == 0x2595) // upper and right one eighth
        return 3;
    if (c >= 0x2596 && c <= 0x259F) {
        constexpr int kQuarters[10] = {1, 1, 1, 3, 2, 3, 3, 1, 2, 3}; // U+2596 on
        return 6 * kQuarters[c - 0x2596];
    }
    if (c >= 0x1FB00 && c <= 0x1FB3B) { // sextants, numbered by mask without 21 and 42
        unsigned mask = static_cast<unsigned>(c - 0x1FB00) + 1;
        mask += mask >= 21 ? 1 : 0;
        mask += mask >= 42 ? 1 : 0;
        return 4 * std::popcount(mask);
    }
    if (c == 0x2591 || c == 0x2592 || c == 0x2593) // the shades: a quarter, half, three quarters
        return 6 * static_cast<int>(c - 0x2590);
    return kWhole / 2;
}

struct InkTable {
    std::uint8_t of[2 * kGlyphPage];
};

constexpr InkTable makeInkTable() {
    InkTable t{};
    for (int i = 0; i < kGlyphPage; ++i) {
        t.of[i] = static_cast<std::uint8_t>(inkOf(kCodePage437[i]));
        t.of[kGlyphPage + i] = static_cast<std::uint8_t>(inkOf(shapeGlyphCodePoint(i)));
    }
    return t;
}

constexpr InkTable kInk = makeInkTable();

static_assert(kInk.of[kGlyphPage + 15] == kWhole && kInk.of[kGlyphPage + 6] == kWhole / 2,
              "quadrants by mask: all of them, two of them");
static_assert(kInk.of[kGlyphPage + kSextantGlyphs + 7] == 12, "a sextant of three sixths");

// A code's colour as the terminal shows it: 0xRRGGBB in true colour, an xterm-256 entry.
std::uint32_t shownRgb(ColourMode mode, std::uint32_t code) {
    return mode == ColourMode::TrueColour ? code : xterm256Packed(static_cast<int>(code & 0xFF));
}

// How far apart two codes' colours look: the squared RGB distance plus kLumaWeight times the
// squared difference of their luminance (BT.601 weights in 256ths).
int distance(ColourMode mode, std::uint32_t a, std::uint32_t b) {
    if (a == b)
        return 0;
    const std::uint32_t x = shownRgb(mode, a), y = shownRgb(mode, b);
    const int dr = redOf(x) - redOf(y), dg = greenOf(x) - greenOf(y), db = blueOf(x) - blueOf(y);
    const int luma = (77 * dr + 150 * dg + 29 * db) / 256;
    return dr * dr + dg * dg + db * db + kLumaWeight * luma * luma;
}

// The error of drawing exact's two sides in the colours ink and paper.
int errorIn(ColourMode mode, TerminalCell exact, int share, std::uint32_t ink,
            std::uint32_t paper) {
    return share * distance(mode, foregroundOf(exact), ink) +
           (kWhole - share) * distance(mode, backgroundOf(exact), paper);
}

// Whether two codes' colours are within `levels` of each other in every channel.
bool near(ColourMode mode, std::uint32_t a, std::uint32_t b, int levels) {
    const std::uint32_t x = shownRgb(mode, a), y = shownRgb(mode, b);
    const auto off = [levels](int d) { return d > levels || d < -levels; };
    return !off(redOf(x) - redOf(y)) && !off(greenOf(x) - greenOf(y)) &&
           !off(blueOf(x) - blueOf(y));
}

// Whether the shown cell may stay for exact: the same glyph, and each side that shows (a
// space's foreground and a full block's background do not) within `levels` of exact's.
bool leaveAlone(ColourMode mode, TerminalCell exact, int share, TerminalCell shown, int levels) {
    return glyphNumber(shown) == glyphNumber(exact) &&
           (share == 0 || near(mode, foregroundOf(exact), foregroundOf(shown), levels)) &&
           (share == kWhole || near(mode, backgroundOf(exact), backgroundOf(shown), levels));
}

// A code's luminance, 0-255 (BT.601 weights in 256ths).
int lumaOf(ColourMode mode, std::uint32_t code) {
    const std::uint32_t x = shownRgb(mode, code);
    return (77 * redOf(x) + 150 * greenOf(x) + 29 * blueOf(x)) / 256;
}

// What a byte is worth by the luminance of the cell drawn (see kBytesWorth): full from
// kDarkBelow up, below it falling as the fifth power of (luminance + 2).
struct PriceTable {
    std::int64_t of[256];
};

constexpr PriceTable makePriceTable() {
    PriceTable t{};
    std::int64_t knee = 1;
    for (int i = 0; i < 5; ++i)
        knee *= kDarkBelow + 2;
    for (int lit = 0; lit < 256; ++lit) {
        std::int64_t p = kBytesWorth;
        for (int i = 0; i < 5 && lit < kDarkBelow; ++i)
            p *= lit + 2;
        t.of[lit] = lit < kDarkBelow ? p / knee : kBytesWorth;
    }
    return t;
}

constexpr PriceTable kPrice = makePriceTable();

static_assert(kPrice.of[kDarkBelow] == kBytesWorth && kPrice.of[0] == 0 && kPrice.of[30] > 30 &&
                  kPrice.of[30] < 60,
              "full from the knee; a cell of luminance 30 about a thirtieth of it");

// The code of the colour a cell's two sides mix to by their areas.
std::uint32_t mixedCode(ColourMode mode, TerminalCell exact, int share) {
    const std::uint32_t f = shownRgb(mode, foregroundOf(exact)),
                        b = shownRgb(mode, backgroundOf(exact));
    const auto mix = [&](int shift) {
        const int fv = static_cast<int>(f >> shift & 0xFF),
                  bv = static_cast<int>(b >> shift & 0xFF);
        return (share * fv + (kWhole - share) * bv + kWhole / 2) / kWhole;
    };
    const int red = mix(16), green = mix(8), blue = mix(0);
    return mode == ColourMode::TrueColour
               ? packRgb(red, green, blue)
               : static_cast<std::uint32_t>(nearest256(red, green, blue));
}

// The glyph that inks what glyph number n leaves (the same picture with the colours swapped),
// or -1 where there is none: quadrants and sextants by the complement of their mask, the
// upper and lower halves, a space and a full block.
constexpr int complementOf(int n) {
    if (n >= kGlyphPage + kSextantGlyphs && n < kGlyphPage + kSextantGlyphs + 64)
        return kGlyphPage + kSextantGlyphs + (63 - (n - kGlyphPage - kSextantGlyphs));
    if (n >= kGlyphPage && n < kGlyphPage + 16)
        return kGlyphPage + (15 - (n - kGlyphPage));
    switch (n) {
    case kUpperHalfBlock: return kLowerHalfBlock;
    case kLowerHalfBlock: return kUpperHalfBlock;
    case ' ': return kFullBlock;
    case kFullBlock: return ' ';
    default: return -1;
    }
}

TerminalCell withGlyph(TerminalCell cell, int number) {
    return (cell & ~(kGlyphNumberMask << kGlyphShift)) | static_cast<std::uint64_t>(number)
                                                             << kGlyphShift;
}

TerminalCell withColours(TerminalCell cell, std::uint32_t ink, std::uint32_t paper) {
    return (cell & ~kColours) | (ink & kCodeMask) |
           static_cast<std::uint64_t>(paper & kCodeMask) << kBackgroundShift;
}

} // namespace

int inkShare(TerminalCell cell) { return kInk.of[glyphNumber(cell)]; }

int sideError(const TerminalFormat& format, TerminalCell exact, TerminalCell cell) {
    return errorIn(format.colour, exact, inkShare(exact), foregroundOf(cell), backgroundOf(cell));
}

void cheaperRow(const TerminalFormat& format, const TerminalCell* exact, const TerminalCell* shown,
                int width, TerminalCell* out) {
    const ColourMode mode = format.colour;
    if (mode != ColourMode::TrueColour) {
        for (int column = 0; column < width; ++column)
            out[column] = exact[column];
        return;
    }
    const CellWriter writer(mode, format.charset);
    const TerminalCell fullBlock = terminalCell(0, 0, kFullBlock);
    // The colours selected when the cell is written: the last cell written before it in the row
    // (a cell left alone is skipped, so it selects nothing). Unknown at the row's start.
    std::uint64_t selected = kUnknownColours;
    for (int column = 0; column < width; ++column) {
        const TerminalCell want = exact[column], was = shown[column];
        const int share = inkShare(want);
        // The luminance of the cell as drawn: its two sides' by their areas.
        const int lit = (share * lumaOf(mode, foregroundOf(want)) +
                         (kWhole - share) * lumaOf(mode, backgroundOf(want))) /
                        kWhole;
        if (leaveAlone(mode, want, share, was, kLeaveAloneLevels + lit / kLeaveAloneLumaStep)) {
            out[column] = was;
            continue;
        }
        TerminalCell best = want;
        std::int64_t bestCost = INT64_MAX;
        // bytes: of the colour sequence and glyph that draw cell after what is selected.
        const auto consider = [&](TerminalCell cell, int error, int bytes) {
            const std::int64_t cost = error + kPrice.of[lit] * bytes;
            if (cost < bestCost) {
                bestCost = cost;
                best = cell;
            }
        };
        if (selected != kUnknownColours) {
            const std::uint32_t ink = foregroundOf(selected), paper = backgroundOf(selected);
            const std::uint32_t wantInk = foregroundOf(want), wantPaper = backgroundOf(want);
            const int inkArea = share, paperArea = kWhole - share;
            // Every candidate's error is a sum of these: exact's ink or paper side drawn in the
            // selected ink or paper.
            const int inkAsInk = distance(mode, wantInk, ink),
                      inkAsPaper = distance(mode, wantInk, paper),
                      paperAsInk = distance(mode, wantPaper, ink),
                      paperAsPaper = distance(mode, wantPaper, paper);
            // And its bytes of these (a true-colour parameter is as long for the foreground as
            // for the background), worked out once rather than per candidate.
            const int wantInkLength = writer.colourLength(false, wantInk),
                      wantPaperLength = writer.colourLength(true, wantPaper);
            const int glyphBytes = writer.glyphLength(want);
            const auto sgr = [](bool newFg, int fgLength, bool newBg, int bgLength) {
                return sgrBytes(newFg ? 1 : 0, newBg ? 1 : 0, fgLength, bgLength);
            };
            // A space shows no foreground, a full block no background: those keep what is
            // selected.
            const std::uint32_t exactInk = share == 0 ? ink : wantInk;
            const std::uint32_t exactPaper = share == kWhole ? paper : wantPaper;
            consider(withColours(want, exactInk, exactPaper), 0,
                     sgr(exactInk != ink, wantInkLength, exactPaper != paper, wantPaperLength) +
                         glyphBytes);
            if (share > 0 && share < kWhole) {
                if (ink != wantPaper)
                    consider(withColours(want, ink, wantPaper), inkArea * inkAsInk,
                             sgr(false, 0, wantPaper != paper, wantPaperLength) + glyphBytes);
                if (paper != wantInk)
                    consider(withColours(want, wantInk, paper), paperArea * paperAsPaper,
                             sgr(wantInk != ink, wantInkLength, false, 0) + glyphBytes);
                if (ink != paper)
                    consider(withColours(want, ink, paper),
                             inkArea * inkAsInk + paperArea * paperAsPaper, glyphBytes);
                // The other way round: the complement's glyph, the colours swapped.
                const int other = complementOf(glyphNumber(want));
                if (other >= 0) {
                    const TerminalCell flipped = withGlyph(want, other);
                    const int flippedBytes = writer.glyphLength(flipped);
                    consider(
                        withColours(flipped, wantPaper, wantInk), 0,
                        sgr(wantPaper != ink, wantPaperLength, wantInk != paper, wantInkLength) +
                            flippedBytes);
                    if (ink != wantInk)
                        consider(withColours(flipped, ink, wantInk), paperArea * paperAsInk,
                                 sgr(false, 0, wantInk != paper, wantInkLength) + flippedBytes);
                    if (paper != wantPaper)
                        consider(withColours(flipped, wantPaper, paper), inkArea * inkAsPaper,
                                 sgr(wantPaper != ink, wantPaperLength, false, 0) + flippedBytes);
                    if (ink != paper)
                        consider(withColours(flipped, ink, paper),
                                 inkArea * inkAsPaper + paperArea * paperAsInk, flippedBytes);
                }
            }
            // One colour: a space in the selected background or in the two sides' mix, a full
            // block in the selected foreground.
            const TerminalCell space = terminalCell(ink, paper, ' ');
            const int spaceBytes = writer.glyphLength(space);
            consider(space, inkArea * inkAsPaper + paperArea * paperAsPaper, spaceBytes);
            const std::uint32_t mixed = mixedCode(mode, want, share);
            consider(withColours(space, ink, mixed), errorIn(mode, want, share, mixed, mixed),
                     sgr(false, 0, mixed != paper, writer.colourLength(true, mixed)) + spaceBytes);
            if (format.charset == Charset::Utf8)
                consider(withColours(fullBlock, ink, paper),
                         inkArea * inkAsInk + paperArea * paperAsInk,
                         writer.glyphLength(fullBlock));
        }
        out[column] = best;
        if (best != was)
            selected = best & kColours;
    }
}

} // namespace zora6::encoder
