// The encoder's tables: code page 437 in UTF-8 and its ASCII stand-ins, the colour codes of
// each mode (the console palette, the xterm-256 cube and greys), the SGR parameters of every
// code, and the packed terminal cell that the rest of the encoder compares and writes.
// Everything here is worked out at compile time from the rules stated beside each table.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"

namespace zora6::encoder {

// --- glyphs -------------------------------------------------------------------------------

// Code page 437 as Unicode code points; 0 is shown as a space (it is what an empty cell holds).
inline constexpr char32_t kCodePage437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18-1F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20-27
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28-2F
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30-37
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38-3F
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40-47
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48-4F
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50-57
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58-5F
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60-67
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68-6F
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70-77
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78-7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8-FF
};

struct Glyph {
    char bytes[4]; // UTF-8, NUL-terminated when shorter than 4 (code page 437's are 1-3 bytes)
    std::uint8_t length;
};

constexpr Glyph utf8Glyph(char32_t c) {
    Glyph g{};
    if (c < 0x80) {
        g.bytes[0] = static_cast<char>(c);
        g.length = 1;
    } else if (c < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 2;
    } else if (c < 0x10000) {
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    } else {
        g.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 4;
    }
    return g;
}

// --- block shapes (the small picture's glyphs, page 1) -------------------------------------

// Quadrants by mask (bit 0 top left, 1 top right, 2 bottom left, 3 bottom right inked).
inline constexpr char32_t kQuadrants[16] = {
    0x0020, 0x2598, 0x259D, 0x2580, 0x2596, 0x258C, 0x259E, 0x259B,
    0x2597, 0x259A, 0x2590, 0x259C, 0x2584, 0x2599, 0x259F, 0x2588,
};

// Sextants by mask (bit 0 top left, 1 top right, 2 middle left, ... 5 bottom right). Unicode
// numbers them the same way from U+1FB00 (mask 1) on, leaving out the masks that older blocks
// already have: none, the left half (21), the right half (42) and all (63).
constexpr char32_t sextantCodePoint(unsigned mask) {
    switch (mask) {
    case 0: return 0x0020;
    case 21: return 0x258C;
    case 42: return 0x2590;
    case 63: return 0x2588;
    default: return 0x1FB00 + (mask - 1) - (mask > 21 ? 1 : 0) - (mask > 42 ? 1 : 0);
    }
}

// Page 1's glyph numbers: the quadrant of mask m is m, the sextant of mask m is 16 + m.
constexpr int kSextantGlyphs = 16;
constexpr int kEighthGlyphs = 80;
constexpr int kUpperEighthGlyph = 87;

static_assert(sextantCodePoint(62) == 0x1FB3B, "the sextants end at U+1FB3B");

// Every glyph a terminal cell can show in UTF-8, by its number: page 0 (0-255) code page 437,
// page 1 (256-511) the block shapes, the numbers after the sextants shown as '?'.
constexpr int kGlyphPage = 256;

struct GlyphTable {
    Glyph glyphs[2 * kGlyphPage];
};

constexpr char32_t shapeGlyphCodePoint(int i) {
    if (i < kSextantGlyphs)
        return kQuadrants[i];
    if (i < kSextantGlyphs + 64)
        return sextantCodePoint(static_cast<unsigned>(i - kSextantGlyphs));
    if (i < kEighthGlyphs + 7)
        return 0x2581 + static_cast<char32_t>(i - kEighthGlyphs);
    if (i == kUpperEighthGlyph)
        return 0x2594;
    return U'?';
}

constexpr GlyphTable makeGlyphTable() {
    GlyphTable t{};
    for (int i = 0; i < kGlyphPage; ++i) {
        t.glyphs[i] = utf8Glyph(kCodePage437[i]);
        t.glyphs[kGlyphPage + i] = utf8Glyph(shapeGlyphCodePoint(i));
    }
    return t;
}

inline constexpr GlyphTable kGlyphs = makeGlyphTable();

// ASCII stand-ins for the shade characters: a ':' covers about a quarter of a cell, a '#' about
// half; the dark shade is the light one with its colours swapped; the full block a space in
// its foreground colour. Other printable ASCII stays; anything else shows as '?'.
struct AsciiGlyph {
    char glyph;
    bool swap;  // foreground and background exchanged
    bool solid; // a space whose background is the cell's foreground
};

constexpr AsciiGlyph asciiGlyph(unsigned char c) {
    switch (c) {
    case 0: return {' ', false, false};
    case kLightShade: return {':', false, false};
    case kMediumShade: return {'#', false, false};
    case kDarkShade: return {':', true, false};
    case kFullBlock: return {' ', false, true};
    default: return {c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?', false, false};
    }
}

constexpr std::uint8_t kUpperHalfBlock = 0xDF; // code page 437: the top half of the cell inked
constexpr std::uint8_t kLowerHalfBlock = 0xDC; // and the bottom half

// --- colours ------------------------------------------------------------------------------

constexpr std::uint32_t packRgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}
constexpr int redOf(std::uint32_t rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
constexpr int greenOf(std::uint32_t rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
constexpr int blueOf(std::uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

constexpr std::uint32_t consolePacked(int index) {
    const Rgb c = consoleRgb(index);
    return packRgb(c.red, c.green, c.blue);
}

constexpr int distance2(std::uint32_t rgb, int r, int g, int b) {
    const int dr = redOf(rgb) - r, dg = greenOf(rgb) - g, db = blueOf(rgb) - b;
    return dr * dr + dg * dg + db * db;
}

// The nearest of console colours 0..count-1 by the converter's palette; the lower index wins
// a tie. Colour 8 counts as the terminals' usual dark grey (85, 85, 85).
constexpr int nearestConsole(int count, int r, int g, int b) {
    int best = 0, bestDistance = distance2(consolePacked(0), r, g, b);
    for (int i = 1; i < count; ++i) {
        const int d = distance2(consolePacked(i), r, g, b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// xterm-256: 16 + 36 r + 6 g + b over the levels below, then 24 greys 8 + 10 k.
inline constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

constexpr int nearestCubeLevel(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        const int d = kCubeLevels[i] - v, bestD = kCubeLevels[best] - v;
        if (d * d < bestD * bestD)
            best = i;
    }
    return best;
}

// nearestCubeLevel of every 8-bit value, for the half blocks' colours worked out per frame.
struct CubeLevels {
    std::uint8_t of[256];
};

constexpr CubeLevels makeCubeLevels() {
    CubeLevels t{};
    for (int v = 0; v < 256; ++v)
        t.of[v] = static_cast<std::uint8_t>(nearestCubeLevel(v));
    return t;
}

inline constexpr CubeLevels kCubeLevels256 = makeCubeLevels();

constexpr std::uint32_t xterm256Packed(int entry) {
    if (entry >= 232) {
        const int level = 8 + 10 * (entry - 232);
        return packRgb(level, level, level);
    }
    const int cube = entry - 16;
    return packRgb(kCubeLevels[cube / 36], kCubeLevels[cube / 6 % 6], kCubeLevels[cube % 6]);
}

// The cube's nearest point is the nearest level per channel (the distance adds up per
// channel). The distance to grey L is 3 (L - mean)^2 + a constant, so the nearest grey is one
// of the two around the mean, (r + g + b) / 3. A grey wins only when strictly nearer.
constexpr int nearest256(int r, int g, int b) {
    const int cube = 16 + 36 * kCubeLevels256.of[r & 0xFF] + 6 * kCubeLevels256.of[g & 0xFF] +
                     kCubeLevels256.of[b & 0xFF];
    int best = cube, bestDistance = distance2(xterm256Packed(cube), r, g, b);
    const int below = std::clamp((r + g + b - 24) / 30, 0, 23); // 8 + 10 k <= mean
    for (int entry = 232 + below; entry < 256 && entry <= 233 + below; ++entry) {
        const int d = distance2(xterm256Packed(entry), r, g, b);
        if (d < bestDistance) {
            best = entry;
            bestDistance = d;
        }
    }
    return best;
}

// The colour codes of an 8-bit colour in a mode: a palette index, or the colour itself.
inline std::uint32_t foregroundCode(ColourMode mode, std::uint32_t rgb) {
    const int r = redOf(rgb), g = greenOf(rgb), b = blueOf(rgb);
    switch (mode) {
    case ColourMode::TrueColour: return rgb;
    case ColourMode::Colour256: return static_cast<std::uint32_t>(nearest256(r, g, b));
    default: return static_cast<std::uint32_t>(nearestConsole(16, r, g, b));
    }
}

inline std::uint32_t backgroundCode(ColourMode mode, std::uint32_t rgb) {
    if (mode == ColourMode::Colour8)
        return static_cast<std::uint32_t>(nearestConsole(8, redOf(rgb), greenOf(rgb), blueOf(rgb)));
    return foregroundCode(mode, rgb);
}

// The codes of the 16 console colours per mode: their own indices in the 16-colour modes
// (Colour8 backgrounds: the nearest of the first 8), else their palette colour's code.
struct ConsoleCodes {
    std::uint32_t foreground[16];
    std::uint32_t background[16];
};

constexpr ConsoleCodes makeConsoleCodes(ColourMode mode) {
    ConsoleCodes t{};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t rgb = consolePacked(i);
        const int r = redOf(rgb), g = greenOf(rgb), b = blueOf(rgb);
        switch (mode) {
        case ColourMode::TrueColour: t.foreground[i] = t.background[i] = rgb; break;
        case ColourMode::Colour256:
            t.foreground[i] = t.background[i] = static_cast<std::uint32_t>(nearest256(r, g, b));
            break;
        case ColourMode::Palette16:
            t.foreground[i] = t.background[i] = static_cast<std::uint32_t>(i);
            break;
        case ColourMode::Colour8:
            t.foreground[i] = static_cast<std::uint32_t>(i);
            t.background[i] = static_cast<std::uint32_t>(nearestConsole(8, r, g, b));
            break;
        }
    }
    return t;
}

inline constexpr ConsoleCodes kConsoleCodes[4] = {
    makeConsoleCodes(ColourMode::TrueColour), makeConsoleCodes(ColourMode::Colour256),
    makeConsoleCodes(ColourMode::Palette16), makeConsoleCodes(ColourMode::Colour8)};

inline const ConsoleCodes& consoleCodes(ColourMode mode) {
    return kConsoleCodes[static_cast<int>(mode)];
}

// SGR parameters of one colour code, without the CSI and the final 'm'. The text is copied
// whole (16 bytes in one step) and the output advanced by length.
struct ColourParam {
    char text[16];
    std::uint8_t length;
};

// Console index (bit 0 blue, bit 2 red) to the terminal's (bit 0 red, bit 2 blue).
constexpr int ansiIndex(int console) {
    return ((console & 1) << 2) | (console & 2) | ((console & 4) >> 2);
}

constexpr void appendNumber(ColourParam& p, int n) {
    if (n >= 100)
        p.text[p.length++] = static_cast<char>('0' + n / 100);
    if (n >= 10)
        p.text[p.length++] = static_cast<char>('0' + n / 10 % 10);
    p.text[p.length++] = static_cast<char>('0' + n % 10);
}

constexpr void appendText(ColourParam& p, const char* text) {
    while (*text)
        p.text[p.length++] = *text++;
}

// The parameters of a code in an indexed mode (codes 0-255; the 16-colour modes use 0-15).
constexpr ColourParam indexedParam(ColourMode mode, bool background, int code) {
    ColourParam p{};
    switch (mode) {
    case ColourMode::Colour256:
        appendText(p, background ? "48;5;" : "38;5;");
        appendNumber(p, code);
        break;
    case ColourMode::Colour8:
        if (!background)
            appendText(p, code & 8 ? "1;" : "22;");
        appendNumber(p, (background ? 40 : 30) + ansiIndex(code & 7));
        break;
    default: {
        const bool intense = (code & 8) != 0;
        appendNumber(p, (background ? (intense ? 100 : 40) : (intense ? 90 : 30)) +
                            ansiIndex(code & 7));
        break;
    }
    }
    return p;
}

struct IndexedParams {
    ColourParam foreground[256];
    ColourParam background[256];
    std::uint8_t foregroundLength[256]; // the lengths again, packed for counting
    std::uint8_t backgroundLength[256];
};

constexpr IndexedParams makeIndexedParams(ColourMode mode) {
    IndexedParams t{};
    for (int i = 0; i < 256; ++i) {
        t.foreground[i] = indexedParam(mode, false, i);
        t.background[i] = indexedParam(mode, true, i);
        t.foregroundLength[i] = t.foreground[i].length;
        t.backgroundLength[i] = t.background[i].length;
    }
    return t;
}

// Per mode in enum order; true colour is written out per code instead.
inline constexpr IndexedParams kIndexedParams[4] = {
    IndexedParams{}, makeIndexedParams(ColourMode::Colour256),
    makeIndexedParams(ColourMode::Palette16), makeIndexedParams(ColourMode::Colour8)};

// The shortest colour sequence a mode has: CSI, one colour's parameters, 'm'. True colour's
// shortest is "38;2;0;0;0".
constexpr int shortestSgr(const IndexedParams& params) {
    int shortest = 16;
    for (int i = 0; i < 256; ++i)
        shortest =
            std::min({shortest, int{params.foregroundLength[i]}, int{params.backgroundLength[i]}});
    return 3 + shortest;
}

inline constexpr int kShortestSgr[4] = {3 + 10, shortestSgr(kIndexedParams[1]),
                                        shortestSgr(kIndexedParams[2]),
                                        shortestSgr(kIndexedParams[3])};

// --- the terminal cell --------------------------------------------------------------------

// TerminalCell's fields: the foreground code in bits 0-23, the glyph's number in kGlyphs in
// 24-32 (its code in 24-31, its page in 32), the background code in 33-56. The number is one
// field, so that a glyph's bytes and length are found with a shift and a mask, whatever its
// page. The colours alone (kColours): the foreground in the low 32 bits, the background above.
constexpr int kGlyphShift = 24, kGlyphPageShift = 32, kBackgroundShift = 33;
constexpr std::uint64_t kCodeMask = 0xFFFFFF, kGlyphNumberMask = 0x1FF;
constexpr std::uint64_t kColours = kCodeMask | kCodeMask << kBackgroundShift;
static_assert((kColours & kGlyphNumberMask << kGlyphShift) == 0, "the glyph is no colour");
static_assert((kColours & 0xFFFFFFFF) == kCodeMask, "the low 32 bits: the foreground alone");
// The colours a terminal has before any is selected: no cell's colours are these, in either half.
constexpr std::uint64_t kUnknownColours = ~std::uint64_t{0};

constexpr TerminalCell terminalCell(std::uint32_t foreground, std::uint32_t background,
                                    std::uint8_t glyph) {
    return (foreground & kCodeMask) | std::uint64_t{glyph} << kGlyphShift |
           (background & kCodeMask) << kBackgroundShift;
}
// A cell whose glyph is a block shape (page 1), not a code page 437 character.
constexpr TerminalCell shapeCell(std::uint32_t foreground, std::uint32_t background,
                                 std::uint8_t glyph) {
    return terminalCell(foreground, background, glyph) | std::uint64_t{1} << kGlyphPageShift;
}
constexpr std::uint32_t foregroundOf(TerminalCell cell) {
    return static_cast<std::uint32_t>(cell & kCodeMask);
}
constexpr std::uint32_t backgroundOf(TerminalCell cell) {
    return static_cast<std::uint32_t>(cell >> kBackgroundShift & kCodeMask);
}
// The glyph's code on its page (in ASCII, where there is only page 0, the byte sent).
constexpr std::uint8_t glyphOf(TerminalCell cell) {
    return static_cast<std::uint8_t>(cell >> kGlyphShift);
}
// The glyph's number in kGlyphs: its page and its code.
constexpr int glyphNumber(TerminalCell cell) {
    return static_cast<int>(cell >> kGlyphShift & kGlyphNumberMask);
}

// --- numbers ------------------------------------------------------------------------------

// 0-255 in decimal and a ';' after, as 4 bytes copied whole; length counts the digits.
struct Decimal {
    char text[4];
    std::uint8_t length;
};

struct DecimalTable {
    Decimal numbers[256];
};

constexpr DecimalTable makeDecimals() {
    DecimalTable t{};
    for (int n = 0; n < 256; ++n) {
        ColourParam digits{};
        appendNumber(digits, n);
        for (int k = 0; k < digits.length; ++k)
            t.numbers[n].text[k] = digits.text[k];
        t.numbers[n].text[digits.length] = ';';
        t.numbers[n].length = digits.length;
    }
    return t;
}

inline constexpr DecimalTable kDecimals = makeDecimals();

// The colours of each attribute in a mode, packed as in TerminalCell (glyph 0), in the three
// ways a glyph may take them: as they are, exchanged (the ASCII dark shade), or the foreground
// on both sides (the ASCII full block).
enum AsciiLook : std::uint8_t { kAsIs, kSwapped, kSolid };

struct AttributeCodes {
    TerminalCell look[3][256];
};

constexpr AttributeCodes makeAttributeCodes(ColourMode mode) {
    const ConsoleCodes codes = makeConsoleCodes(mode);
    AttributeCodes t{};
    for (int attribute = 0; attribute < 256; ++attribute) {
        const int ink = attribute & 15, paper = attribute >> 4;
        t.look[kAsIs][attribute] = terminalCell(codes.foreground[ink], codes.background[paper], 0);
        t.look[kSwapped][attribute] =
            terminalCell(codes.foreground[paper], codes.background[ink], 0);
        t.look[kSolid][attribute] = terminalCell(codes.foreground[ink], codes.background[ink], 0);
    }
    return t;
}

inline constexpr AttributeCodes kAttributeCodes[4] = {
    makeAttributeCodes(ColourMode::TrueColour), makeAttributeCodes(ColourMode::Colour256),
    makeAttributeCodes(ColourMode::Palette16), makeAttributeCodes(ColourMode::Colour8)};

// asciiGlyph per character: the glyph as a TerminalCell's glyph field, and its look.
struct AsciiCharacters {
    TerminalCell glyph[256];
    AsciiLook look[256];
};

constexpr AsciiCharacters makeAsciiCharacters() {
    AsciiCharacters t{};
    for (int c = 0; c < 256; ++c) {
        const AsciiGlyph ascii = asciiGlyph(static_cast<unsigned char>(c));
        t.glyph[c] = terminalCell(0, 0, static_cast<std::uint8_t>(ascii.glyph));
        t.look[c] = ascii.swap ? kSwapped : ascii.solid ? kSolid : kAsIs;
    }
    return t;
}

inline constexpr AsciiCharacters kAsciiCharacters = makeAsciiCharacters();

// The terminal cell of a cell shown 1:1.
inline TerminalCell wholeCell(Cell cell, const AttributeCodes& codes, Charset charset) {
    const std::uint8_t character = cellCharacter(cell);
    if (charset == Charset::Utf8)
        return codes.look[kAsIs][cellAttribute(cell)] | terminalCell(0, 0, character);
    return codes.look[kAsciiCharacters.look[character]][cellAttribute(cell)] |
           kAsciiCharacters.glyph[character];
}

// The terminal cells of a row of cells shown 1:1 (a loop per charset, without a test per cell).
inline void wholeRow(const Cell* cells, const TerminalFormat& format, TerminalCell* out) {
    const AttributeCodes& codes = kAttributeCodes[static_cast<int>(format.colour)];
    if (format.charset == Charset::Utf8) {
        for (int column = 0; column < kCellColumns; ++column)
            out[column] = wholeCell(cells[column], codes, Charset::Utf8);
    } else {
        for (int column = 0; column < kCellColumns; ++column)
            out[column] = wholeCell(cells[column], codes, Charset::Ascii);
    }
}
} // namespace zora6::encoder
