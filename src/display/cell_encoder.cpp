#include "display/cell_encoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "display/cell_pixels.h"

namespace zora6 {

namespace {

// --- glyphs -------------------------------------------------------------------------------

// Code page 437 as Unicode code points; 0 is shown as a space (it is what an empty cell holds).
constexpr char32_t kCodePage437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Glyph {
    char bytes[4]; // UTF-8, NUL-terminated (every glyph here is 1-3 bytes)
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
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    }
    return g;
}

struct GlyphTable {
    Glyph glyphs[256];
};

constexpr GlyphTable makeGlyphTable() {
    GlyphTable t{};
    for (int i = 0; i < 256; ++i)
        t.glyphs[i] = utf8Glyph(kCodePage437[i]);
    return t;
}

constexpr GlyphTable kGlyphs = makeGlyphTable();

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
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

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

constexpr CubeLevels kCubeLevels256 = makeCubeLevels();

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
    const int cube = 16 + 36 * kCubeLevels256.of[r & 0xFF] + 6 * kCubeLevels256.of[g & 0xFF] + kCubeLevels256.of[b & 0xFF];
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
std::uint32_t foregroundCode(ColourMode mode, std::uint32_t rgb) {
    const int r = redOf(rgb), g = greenOf(rgb), b = blueOf(rgb);
    switch (mode) {
    case ColourMode::TrueColour: return rgb;
    case ColourMode::Colour256: return static_cast<std::uint32_t>(nearest256(r, g, b));
    default: return static_cast<std::uint32_t>(nearestConsole(16, r, g, b));
    }
}

std::uint32_t backgroundCode(ColourMode mode, std::uint32_t rgb) {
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
        case ColourMode::TrueColour:
            t.foreground[i] = t.background[i] = rgb;
            break;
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

constexpr ConsoleCodes kConsoleCodes[4] = {
    makeConsoleCodes(ColourMode::TrueColour), makeConsoleCodes(ColourMode::Colour256),
    makeConsoleCodes(ColourMode::Palette16), makeConsoleCodes(ColourMode::Colour8)};

const ConsoleCodes& consoleCodes(ColourMode mode) { return kConsoleCodes[static_cast<int>(mode)]; }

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
        appendNumber(p, (background ? (intense ? 100 : 40) : (intense ? 90 : 30)) + ansiIndex(code & 7));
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
constexpr IndexedParams kIndexedParams[4] = {
    IndexedParams{}, makeIndexedParams(ColourMode::Colour256),
    makeIndexedParams(ColourMode::Palette16), makeIndexedParams(ColourMode::Colour8)};

// The shortest colour sequence a mode has: CSI, one colour's parameters, 'm'. True colour's
// shortest is "38;2;0;0;0".
constexpr int shortestSgr(const IndexedParams& params) {
    int shortest = 16;
    for (int i = 0; i < 256; ++i)
        shortest = std::min({shortest, int{params.foregroundLength[i]}, int{params.backgroundLength[i]}});
    return 3 + shortest;
}

constexpr int kShortestSgr[4] = {3 + 10, shortestSgr(kIndexedParams[1]), shortestSgr(kIndexedParams[2]),
                                 shortestSgr(kIndexedParams[3])};

// --- frame bytes --------------------------------------------------------------------------

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kSyncEnd[] = "\x1b[?2026l";
constexpr char kClear[] = "\x1b[0m\x1b[2J";

// TerminalCell's fields. The colours alone (kColours) are the low 24 bits of each 32-bit half.
constexpr int kGlyphShift = 24, kBackgroundShift = 32;
constexpr std::uint64_t kCodeMask = 0xFFFFFF;
constexpr std::uint64_t kColours = kCodeMask | kCodeMask << kBackgroundShift;
// The colours a terminal has before any is selected: no cell's colours are these, in either half.
constexpr std::uint64_t kUnknownColours = ~std::uint64_t{0};

constexpr TerminalCell terminalCell(std::uint32_t foreground, std::uint32_t background, std::uint8_t glyph) {
    return (foreground & kCodeMask) | std::uint64_t{glyph} << kGlyphShift |
           (background & kCodeMask) << kBackgroundShift;
}
constexpr std::uint32_t foregroundOf(TerminalCell cell) { return static_cast<std::uint32_t>(cell & kCodeMask); }
constexpr std::uint32_t backgroundOf(TerminalCell cell) {
    return static_cast<std::uint32_t>(cell >> kBackgroundShift & kCodeMask);
}
constexpr std::uint8_t glyphOf(TerminalCell cell) { return static_cast<std::uint8_t>(cell >> kGlyphShift); }

// The most one frame can take: every cell a new colour pair and a glyph, a cursor skip after
// every other cell, a cursor move per row. Per cell: CSI, both colours, ';', 'm', a glyph of
// up to 3 bytes, and a skip of up to 6 ("CSI 80 C" at most).
constexpr std::size_t kFrameOverhead = sizeof kSyncBegin + sizeof kHideCursor + sizeof kClear +
                                       sizeof kSyncEnd + kCellRows * 16;
constexpr std::size_t kMaxColourLength[4] = {16, 8, 5, 5}; // "38;2;255;255;255", "38;5;255", "22;37", "107"

std::size_t maxFrameBytes(ColourMode mode) {
    const std::size_t colour = kMaxColourLength[static_cast<int>(mode)];
    return kFrameOverhead + static_cast<std::size_t>(kCellCount) * (3 + 2 * colour + 3 + 6);
}

// A row is written into a buffer of its own, then appended to the frame: the frame's string
// then never has to be grown (and filled) to the most a frame can take. A row takes at most a
// cursor move (CSI, two numbers of up to 5 digits, ';', 'H'), then per cell a colour sequence
// (CSI, two colours of up to 16 bytes, ';', 'm'), a glyph of up to 3 bytes and a skip of up to
// 6. Glyphs and colours are copied in fixed blocks of up to 16 bytes, hence the slack.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kRowBytes = 14 + kCellColumns * (2 + 2 * 16 + 2 + 3 + 6) + kCopySlack;

char* put(char* p, const char* text, std::size_t length) {
    std::memcpy(p, text, length);
    return p + length;
}

char* putNumber(char* p, int n) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0)
        *p++ = digits[--count];
    return p;
}

// Decimal digits of n >= 0, without a branch.
int digitCount(int n) {
    return 1 + (n >= 10) + (n >= 100) + (n >= 1000) + (n >= 10000) + (n >= 100000) + (n >= 1000000) +
           (n >= 10000000) + (n >= 100000000) + (n >= 1000000000);
}

// Cursor n columns to the right (CUF; autowrap is off, so it never leaves the row).
int forwardLength(int n) { return 3 + (n >= 2) + (n >= 10) + (n >= 100); }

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

constexpr DecimalTable kDecimals = makeDecimals();

// n and a ';' after it, for n >= 1 (the ';' is part of what is copied, not of what is kept).
char* putCoordinate(char* p, int n) {
    if (n < 256) {
        const Decimal& d = kDecimals.numbers[n];
        std::memcpy(p, d.text, sizeof d.text);
        return p + d.length;
    }
    return putNumber(p, n);
}

int decimalLength(int n) { return n >= 0 && n < 256 ? kDecimals.numbers[n].length : digitCount(n); }

// Bytes of putCursor(row, column).
int cursorLength(int row, int column) {
    return row == 0 && column == 0 ? 3 : 4 + decimalLength(row + 1) + decimalLength(column + 1);
}

char* putForward(char* p, int n) {
    p = put(p, "\x1b[", 2);
    if (n != 1)
        p = putCoordinate(p, n);
    *p++ = 'C';
    return p;
}

// Cursor to (row, column), both counted from 0 on the screen.
char* putCursor(char* p, int row, int column) {
    if (row == 0 && column == 0)
        return put(p, "\x1b[H", 3);
    p = put(p, "\x1b[", 2);
    p = putCoordinate(p, row + 1);
    *p++ = ';';
    p = putCoordinate(p, column + 1);
    *p++ = 'H';
    return p;
}

// Bytes of a colour sequence with a new foreground (newFg 1) or background (newBg 1) or both:
// CSI, the foreground's parameters, ';' between the two, the background's, 'm'; 0 if neither.
constexpr int sgrBytes(int newFg, int newBg, int foregroundLength, int backgroundLength) {
    return 3 * (newFg | newBg) + newFg * foregroundLength + (newFg & newBg) + newBg * backgroundLength;
}

// Bytes of the colour sequence that selects `colours` (TerminalCell's colour fields, whose
// parameters take foregroundLength and backgroundLength bytes) after `selected`; 0 if none.
// Counted without a branch on what changed: that follows the picture, which a branch
// predictor cannot learn.
int sgrLengthOf(std::uint64_t selected, std::uint64_t colours, int foregroundLength, int backgroundLength) {
    const std::uint64_t differ = colours ^ selected;
    const int newFg = (differ & 0xFFFFFFFF) != 0 ? 1 : 0, newBg = (differ >> 32) != 0 ? 1 : 0;
    return sgrBytes(newFg, newBg, foregroundLength, backgroundLength);
}

// Bytes of each glyph as a charset sends it: its UTF-8 length, or 1 in ASCII.
struct GlyphLengths {
    std::uint8_t of[256];
};

constexpr GlyphLengths makeGlyphLengths(Charset charset) {
    GlyphLengths t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = charset == Charset::Ascii ? 1 : kGlyphs.glyphs[c].length;
    return t;
}

constexpr GlyphLengths kGlyphLengths[2] = {makeGlyphLengths(Charset::Utf8), makeGlyphLengths(Charset::Ascii)};

// A cell's glyph in a charset: copied whole (4 bytes) in UTF-8.
template <Charset charset>
char* putGlyphOf(char* p, TerminalCell cell) {
    if (charset == Charset::Ascii) {
        *p = static_cast<char>(glyphOf(cell));
        return p + 1;
    }
    const Glyph& glyph = kGlyphs.glyphs[glyphOf(cell)];
    std::memcpy(p, glyph.bytes, sizeof glyph.bytes);
    return p + glyph.length;
}

// Writes cells in one format, keeping track of the colours the terminal has selected.
struct CellWriter {
    Charset charset;
    const IndexedParams* params;       // null in true colour
    const GlyphLengths* glyphLengths;  // the charset's
    std::uint64_t colours = kUnknownColours; // selected, as TerminalCell's colour fields

    CellWriter(ColourMode m, Charset c)
        : charset(c), params(m == ColourMode::TrueColour ? nullptr : &kIndexedParams[static_cast<int>(m)]),
          glyphLengths(&kGlyphLengths[c == Charset::Ascii ? 1 : 0]) {}

    int colourLength(bool isBackground, std::uint32_t code) const {
        if (params)
            return (isBackground ? params->backgroundLength : params->foregroundLength)[code & 0xFF];
        return 5 + kDecimals.numbers[redOf(code)].length + kDecimals.numbers[greenOf(code)].length +
               kDecimals.numbers[blueOf(code)].length + 2;
    }

    char* putColour(char* p, bool isBackground, std::uint32_t code) const {
        if (params) {
            const ColourParam& c = (isBackground ? params->background : params->foreground)[code & 0xFF];
            std::memcpy(p, c.text, sizeof c.text);
            return p + c.length;
        }
        std::memcpy(p, isBackground ? "48;2;" : "38;2;", 5);
        p += 5;
        const Decimal& red = kDecimals.numbers[redOf(code)];
        std::memcpy(p, red.text, sizeof red.text);
        p += red.length + 1;
        const Decimal& green = kDecimals.numbers[greenOf(code)];
        std::memcpy(p, green.text, sizeof green.text);
        p += green.length + 1;
        const Decimal& blue = kDecimals.numbers[blueOf(code)];
        std::memcpy(p, blue.text, sizeof blue.text);
        return p + blue.length;
    }

    // Bytes of the colour sequence that selects cell's colours after `selected`; 0 if none.
    int sgrLength(std::uint64_t selected, TerminalCell cell) const {
        return sgrLengthOf(selected, cell & kColours, colourLength(false, foregroundOf(cell)),
                           colourLength(true, backgroundOf(cell)));
    }

    int glyphLength(TerminalCell cell) const { return glyphLengths->of[glyphOf(cell)]; }

    char* putColours(char* p, std::uint64_t next) {
        const std::uint64_t differ = next ^ colours;
        const bool newFg = (differ & 0xFFFFFFFF) != 0, newBg = (differ >> 32) != 0;
        std::memcpy(p, "\x1b[", 2);
        p += 2;
        if (newFg)
            p = putColour(p, false, foregroundOf(next));
        if (newFg && newBg)
            *p++ = ';';
        if (newBg)
            p = putColour(p, true, backgroundOf(next));
        *p++ = 'm';
        colours = next;
        return p;
    }

    char* putCell(char* p, TerminalCell cell) {
        const std::uint64_t next = cell & kColours;
        if (next != colours)
            p = putColours(p, next);
        return putGlyph(p, cell);
    }

    // The glyph alone, for a cell whose colours are selected.
    char* putGlyph(char* p, TerminalCell cell) const {
        return charset == Charset::Ascii ? putGlyphOf<Charset::Ascii>(p, cell) : putGlyphOf<Charset::Utf8>(p, cell);
    }
};

// --- what each terminal cell shows --------------------------------------------------------

// Foreground pixels of a character's 8 x 8 block (shadeShowsForeground's pattern): 64 ink.
constexpr int inkOf(std::uint8_t character) {
    int ink = 0;
    for (int y = 0; y < kCellPixels; ++y)
        for (int x = 0; x < kCellPixels; ++x)
            ink += shadeShowsForeground(character, x, y) ? 1 : 0;
    return ink;
}

struct InkTable {
    std::uint8_t ink[256];
};

constexpr InkTable makeInkTable() {
    InkTable t{};
    for (int c = 0; c < 256; ++c)
        t.ink[c] = static_cast<std::uint8_t>(inkOf(static_cast<std::uint8_t>(c)));
    return t;
}

constexpr InkTable kInk = makeInkTable();
static_assert(kCellPixels * kCellPixels == 64, "ink is counted of 64 pixels, at most all");

// consoleRgb of the 16 console colours, looked up instead of worked out per sampled cell.
struct ConsoleColours {
    Rgb of[16];
};

constexpr ConsoleColours makeConsoleColours() {
    ConsoleColours t{};
    for (int i = 0; i < 16; ++i)
        t.of[i] = consoleRgb(i);
    return t;
}

constexpr ConsoleColours kConsoleColours = makeConsoleColours();

// Sums of 8-bit channels over some cells' looks.
struct ColourSum {
    int red = 0, green = 0, blue = 0, count = 0;

    // A cell's look: its two colours mixed by its ink (of 64), rounded; every term is at least
    // 0, so the division by 64 is a shift.
    void add(Cell cell) {
        const int attribute = cellAttribute(cell);
        const Rgb fg = kConsoleColours.of[attribute & 15], bg = kConsoleColours.of[attribute >> 4];
        const int ink = kInk.ink[cellCharacter(cell)], paper = 64 - ink;
        red += (fg.red * ink + bg.red * paper + 32) >> 6;
        green += (fg.green * ink + bg.green * paper + 32) >> 6;
        blue += (fg.blue * ink + bg.blue * paper + 32) >> 6;
        ++count;
    }
    void add(const ColourSum& other) {
        red += other.red;
        green += other.green;
        blue += other.blue;
        count += other.count;
    }
    std::uint32_t mean() const {
        if (count <= 0)
            return 0;
        const int half = count / 2;
        return packRgb((red + half) / count, (green + half) / count, (blue + half) / count);
    }
};

// The cell rows picture row `row` (of pictureRows) samples: from first up to (not with) end,
// at least one, none past the last.
struct SampleRows {
    int first, end;
};

SampleRows sampleRows(const PictureLayout& layout, int row) {
    const int y0 = row * kCellRows / layout.pictureRows;
    const int y1 = std::max(y0 + 1, (row + 1) * kCellRows / layout.pictureRows);
    return {y0, std::min(y1, kCellRows)};
}

// The cell columns picture column `column` (of columns) samples: from x0 up to (not with) x1,
// at least one.
struct SampleColumns {
    int x0, x1;
};

SampleColumns sampleColumns(const PictureLayout& layout, int column) {
    const int x0 = column * kCellColumns / layout.columns;
    return {x0, std::max(x0 + 1, (column + 1) * kCellColumns / layout.columns)};
}

// The cells of a picture sample: its columns of its rows (a box of the 80 x 50 cells).
ColourSum pictureSample(const CellBuffer& cells, SampleColumns columns, SampleRows rows) {
    ColourSum sum;
    for (int y = rows.first; y < rows.end; ++y)
        for (int x = columns.x0; x < columns.x1 && x < kCellColumns; ++x)
            sum.add(cells.cells[y * kCellColumns + x]);
    return sum;
}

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
        t.look[kSwapped][attribute] = terminalCell(codes.foreground[paper], codes.background[ink], 0);
        t.look[kSolid][attribute] = terminalCell(codes.foreground[ink], codes.background[ink], 0);
    }
    return t;
}

constexpr AttributeCodes kAttributeCodes[4] = {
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

constexpr AsciiCharacters kAsciiCharacters = makeAsciiCharacters();

// The terminal cell of a cell shown 1:1.
TerminalCell wholeCell(Cell cell, const AttributeCodes& codes, Charset charset) {
    const std::uint8_t character = cellCharacter(cell);
    if (charset == Charset::Utf8)
        return codes.look[kAsIs][cellAttribute(cell)] | terminalCell(0, 0, character);
    return codes.look[kAsciiCharacters.look[character]][cellAttribute(cell)] | kAsciiCharacters.glyph[character];
}

// The terminal cells of a row of cells shown 1:1 (a loop per charset, without a test per cell).
void wholeRow(const Cell* cells, const TerminalFormat& format, TerminalCell* out) {
    const AttributeCodes& codes = kAttributeCodes[static_cast<int>(format.colour)];
    if (format.charset == Charset::Utf8) {
        for (int column = 0; column < kCellColumns; ++column)
            out[column] = wholeCell(cells[column], codes, Charset::Utf8);
    } else {
        for (int column = 0; column < kCellColumns; ++column)
            out[column] = wholeCell(cells[column], codes, Charset::Ascii);
    }
}

// Picture row `row` in half blocks: layout.columns terminal cells.
// The codes of the colours met in one frame's half blocks: a frame's samples repeat (most are
// one cell's look), and the nearest palette entry is the costly part of a half block.
struct NearestCodes {
    static constexpr int kSlots = 512;
    std::uint32_t key[kSlots] = {}; // 1 << 25 | background << 24 | rgb; 0 is an empty slot
    std::uint32_t code[kSlots] = {};

    std::uint32_t of(ColourMode mode, bool background, std::uint32_t rgb) {
        const std::uint32_t wanted = 1u << 25 | (background ? 1u << 24 : 0u) | rgb;
        const std::uint32_t slot = (wanted * 2654435761u) >> 23; // 9 bits: kSlots
        if (key[slot] != wanted) {
            key[slot] = wanted;
            code[slot] = background ? backgroundCode(mode, rgb) : foregroundCode(mode, rgb);
        }
        return code[slot];
    }
};

static_assert(NearestCodes::kSlots == 1 << 9, "the slot is the top 9 bits of the hash");

void halfBlockRow(const CellBuffer& cells, const TerminalFormat& format, const PictureLayout& layout,
                  int row, NearestCodes& codes, TerminalCell* out) {
    const std::uint32_t asciiForeground = consoleCodes(format.colour).foreground[7];
    const SampleRows upperRows = sampleRows(layout, 2 * row), lowerRows = sampleRows(layout, 2 * row + 1);
    for (int column = 0; column < layout.columns; ++column) {
        const SampleColumns columns = sampleColumns(layout, column);
        const ColourSum upper = pictureSample(cells, columns, upperRows);
        const ColourSum lower = pictureSample(cells, columns, lowerRows);
        if (format.charset == Charset::Ascii) {
            // No half block in ASCII: the cell shows both halves mixed, as a space.
            ColourSum both = upper;
            both.add(lower);
            out[column] = terminalCell(asciiForeground, codes.of(format.colour, true, both.mean()), ' ');
            continue;
        }
        out[column] = terminalCell(codes.of(format.colour, false, upper.mean()),
                                   codes.of(format.colour, true, lower.mean()), kUpperHalfBlock);
    }
}

void appendFrameStart(std::string& out, const TerminalFormat& format, bool clearScreen) {
    out.clear();
    out.reserve(maxFrameBytes(format.colour)); // once: afterwards the capacity is kept
    if (format.synchronized)
        out.append(kSyncBegin, sizeof kSyncBegin - 1);
    out.append(kHideCursor, sizeof kHideCursor - 1);
    if (clearScreen)
        out.append(kClear, sizeof kClear - 1);
}

void appendFrameEnd(std::string& out, const TerminalFormat& format) {
    if (format.synchronized)
        out.append(kSyncEnd, sizeof kSyncEnd - 1);
}

// A whole row: a cursor move to its start, then every cell.
char* putRow(char* p, CellWriter& writer, const TerminalCell* now, int width, int screenRow, int left) {
    p = putCursor(p, screenRow, left);
    for (int column = 0; column < width; ++column)
        p = writer.putCell(p, now[column]);
    return p;
}

// The columns of a row (at most kCellColumns) whose terminal cell changed, one bit each.
struct RowChanges {
    std::uint64_t bits[2] = {0, 0};
};

static_assert(kCellColumns <= 128, "two words of changes per row");

// Bit column of the result: differ(column).
template <typename Differ>
RowChanges rowChanges(int width, Differ differ) {
    RowChanges changes;
    const int low = std::min(width, 64);
    std::uint64_t bits = 0;
    for (int column = 0; column < low; ++column)
        bits |= std::uint64_t{differ(column)} << column;
    changes.bits[0] = bits;
    bits = 0;
    for (int column = low; column < width; ++column)
        bits |= std::uint64_t{differ(column)} << (column - 64);
    changes.bits[1] = bits;
    return changes;
}

// A row of cells shown 1:1 against the looks shown: each cell's look worked out and compared
// with the one shown, the new looks kept. A cell that changed but looks the same (in ASCII, or
// where the mode has fewer colours than the console) is no change, and an unchanged cell looks
// as it did, so the looks alone decide; no branch per cell.
template <Charset charset>
RowChanges wholeRowChanges(const Cell* next, const AttributeCodes& codes, TerminalCell* looks) {
    RowChanges changes;
    for (int word = 0; word < 2; ++word) {
        const int from = word * 64, to = std::min(kCellColumns, from + 64);
        std::uint64_t bits = 0; // from the word's last column down, each shifted up by those after
        for (int column = to - 1; column >= from; --column) {
            const TerminalCell look = wholeCell(next[column], codes, charset);
            bits = bits << 1 | std::uint64_t{look != looks[column]};
            looks[column] = look;
        }
        changes.bits[word] = bits;
    }
    return changes;
}

int countChanges(const RowChanges& changes) { return std::popcount(changes.bits[0]) + std::popcount(changes.bits[1]); }

// Cells shown 1:1: the changed columns of every row into groups.changed, the looks and cells
// into shown; a row whose cells are those shown is passed over. Returns the changed cells.
int wholeCellChanges(const CellBuffer& cells, const TerminalFormat& format, ShownScreen& shown) {
    const AttributeCodes& codes = kAttributeCodes[static_cast<int>(format.colour)];
    int changedCells = 0;
    for (int r = 0; r < kCellRows; ++r) {
        const Cell* next = cells.cells + r * kCellColumns;
        Cell* kept = shown.cells + r * kCellColumns;
        RowChanges changes;
        if (std::memcmp(next, kept, sizeof(Cell) * kCellColumns) != 0) {
            TerminalCell* looks = shown.terminal + r * kCellColumns;
            changes = format.charset == Charset::Utf8 ? wholeRowChanges<Charset::Utf8>(next, codes, looks)
                                                      : wholeRowChanges<Charset::Ascii>(next, codes, looks);
            std::memcpy(kept, next, sizeof(Cell) * kCellColumns);
        }
        shown.groups.changed[r][0] = changes.bits[0];
        shown.groups.changed[r][1] = changes.bits[1];
        changedCells += countChanges(changes);
    }
    return changedCells;
}

// Whether a cell row that picture row `row` of half blocks samples (its upper or lower half)
// has changed.
bool samplesChanged(const PictureLayout& layout, int row, const bool* cellRowChanged) {
    const SampleRows upper = sampleRows(layout, 2 * row), lower = sampleRows(layout, 2 * row + 1);
    for (int y = std::min(upper.first, lower.first); y < std::max(upper.end, lower.end); ++y)
        if (cellRowChanged[y])
            return true;
    return false;
}

// Half blocks: the changed columns of the first `rows` picture rows into groups.changed, the
// terminal cells and cells into shown; a row made of unchanged cell rows only is passed over
// without working out its samples. Returns the changed cells.
int halfBlockChanges(const CellBuffer& cells, const TerminalFormat& format, const PictureLayout& layout,
                     ShownScreen& shown, int rows) {
    bool cellRowChanged[kCellRows];
    for (int y = 0; y < kCellRows; ++y)
        cellRowChanged[y] = std::memcmp(cells.cells + y * kCellColumns, shown.cells + y * kCellColumns,
                                        sizeof(Cell) * kCellColumns) != 0;
    std::memcpy(shown.cells, cells.cells, sizeof cells.cells);
    const int width = std::clamp(layout.columns, 0, kCellColumns);
    NearestCodes nearest;
    int changedCells = 0;
    for (int r = 0; r < rows; ++r) {
        RowChanges changes;
        if (samplesChanged(layout, r, cellRowChanged)) {
            TerminalCell now[kCellColumns];
            TerminalCell* was = shown.terminal + r * kCellColumns;
            halfBlockRow(cells, format, layout, r, nearest, now);
            changes = rowChanges(width, [&](int column) { return now[column] != was[column]; });
            std::memcpy(was, now, sizeof now[0] * static_cast<std::size_t>(width));
        }
        shown.groups.changed[r][0] = changes.bits[0];
        shown.groups.changed[r][1] = changes.bits[1];
        changedCells += countChanges(changes);
    }
    return changedCells;
}

// The first changed column at or after from, or width when none is.
int nextChange(const RowChanges& changes, int from, int width) {
    for (int word = from >> 6; word < 2; ++word) {
        const int first = word * 64;
        const std::uint64_t left = from > first ? changes.bits[word] >> (from - first) << (from - first)
                                                : changes.bits[word];
        if (left != 0)
            return std::min(width, first + std::countr_zero(left));
    }
    return width;
}

// What changed in a row: a cursor move to its first changed cell, then per gap of unchanged
// cells before the next changed one, a skip or a rewrite of the gap, whichever is shorter
// including the colour sequence the next changed cell then needs. Nothing when nothing changed.
char* putRowChanges(char* p, CellWriter& writer, const TerminalCell* now, const RowChanges& changes,
                    int width, int screenRow, int left) {
    int column = nextChange(changes, 0, width);
    if (column == width)
        return p;
    p = putCursor(p, screenRow, left + column);
    for (;;) {
        p = writer.putCell(p, now[column++]);
        const int changed = nextChange(changes, column, width);
        if (changed == width)
            return p;
        if (changed == column)
            continue;
        const TerminalCell target = now[changed];
        const int skip = forwardLength(changed - column) + writer.sgrLength(writer.colours, target);
        int rewrite = 0;
        std::uint64_t selected = writer.colours;
        for (int k = column; k < changed && rewrite <= skip; ++k) {
            const TerminalCell cell = now[k];
            rewrite += writer.sgrLength(selected, cell) + writer.glyphLength(cell);
            selected = cell & kColours;
        }
        rewrite += writer.sgrLength(selected, target);
        if (rewrite < skip) {
            while (column < changed)
                p = writer.putCell(p, now[column++]);
        } else {
            p = putForward(p, changed - column);
            column = changed;
        }
    }
}

// --- changes grouped by colour pair -------------------------------------------------------

static_assert(kCellCount < 1 << 16, "cell numbers, and kCellCount (a new pair's last), fit 16 bits");
static_assert(ChangeGroups::kSlots >= 2 * ChangeGroups::kMaxGroups, "the hash of pairs is at most half full");
static_assert(ChangeGroups::kMaxGroups <= 1 << 16 && ChangeGroups::kSlots <= 1 << 16,
              "a pair's number and its slot fit 16 bits");
static_assert((ChangeGroups::kSlots & (ChangeGroups::kSlots - 1)) == 0, "slots: a power of two");
static_assert(ChangeGroups::kMaxGroups <= 1 << 12, "a pair's number fits the low 12 bits of its sort key");

constexpr int kSlotBits = std::countr_zero(static_cast<unsigned>(ChangeGroups::kSlots));

std::uint32_t slotOfColours(TerminalCell colours) {
    return static_cast<std::uint32_t>((colours * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void beginGroups(ChangeGroups& groups) {
    groups.cells = groups.groups = 0;
    groups.bound = groups.rowOrderAtLeast = 0;
    groups.rowOrderColours = kUnknownColours;
}

// Empties the hash for the next update (only the slots this one used).
void clearGroups(ChangeGroups& groups) {
    for (int g = 0; g < groups.groups && g < ChangeGroups::kMaxGroups; ++g)
        groups.slot[groups.pairs[g].slot & (ChangeGroups::kSlots - 1)] = 0;
    groups.groups = 0;
}

constexpr std::uint64_t kSlotUsed = std::uint64_t{1} << 63;
static_assert((kColours & kSlotUsed) == 0, "a slot's mark is outside the colour fields");

// The bytes of the colour sequence that selects pair's colours after `selected`.
int pairSgr(const ChangeGroups::Pair& pair, std::uint64_t selected) {
    const std::uint64_t differ = pair.colours ^ selected;
    const int newFg = (differ & kCodeMask) != 0 ? 1 : 0;
    const int newBg = (differ >> kBackgroundShift & kCodeMask) != 0 ? 2 : 0;
    return pair.sgr[newFg | newBg];
}

// The pair of colours, found or added (with its colours' lengths in writer's mode, and `cell`
// as its first); -1 when there would be more than kMaxGroups.
int pairOf(ChangeGroups& groups, const CellWriter& writer, TerminalCell colours, int cell) {
    const std::uint64_t key = colours | kSlotUsed;
    std::uint32_t slot = slotOfColours(colours);
    for (int probe = 0; probe < ChangeGroups::kSlots; ++probe, slot = (slot + 1) & (ChangeGroups::kSlots - 1)) {
        const std::uint64_t entry = groups.slot[slot];
        if (entry == key)
            return groups.slotPair[slot];
        if (entry != 0)
            continue;
        if (groups.groups >= ChangeGroups::kMaxGroups)
            return -1;
        const int g = groups.groups++;
        groups.slot[slot] = key;
        groups.slotPair[slot] = static_cast<std::uint16_t>(g);
        ChangeGroups::Pair& pair = groups.pairs[g];
        pair.colours = colours;
        pair.first = static_cast<std::uint16_t>(cell);
        pair.last = kCellCount;
        pair.slot = static_cast<std::uint16_t>(slot);
        const int foreground = writer.colourLength(false, foregroundOf(colours));
        const int background = writer.colourLength(true, backgroundOf(colours));
        for (int differ = 0; differ < 4; ++differ)
            pair.sgr[differ] = static_cast<std::uint8_t>(sgrBytes(differ & 1, differ >> 1, foreground, background));
        return g;
    }
    return -1;
}

// Colours as the pairs are sorted: background, then foreground (48 bits).
constexpr std::uint64_t orderKey(TerminalCell colours) {
    return (colours >> kBackgroundShift & kCodeMask) << 24 | (colours & kCodeMask);
}

// The bits of a row's columns in each word of RowChanges.
constexpr std::uint64_t kColumnBits[2] = {~std::uint64_t{0}, (std::uint64_t{1} << (kCellColumns - 64)) - 1};
static_assert(kCellColumns > 64, "columns in both words");

// Adds the changed cells of one row (looks: the terminal cells shown after the update) to
// their pairs, and counts on the way what row order takes at least: per row a move to its
// first change; per cell its glyph and the colour sequence from the cell before; per gap the
// shorter of a skip and its cells at one byte each, with a shortest colour sequence where the
// colours change across it.
bool groupRow(ChangeGroups& groups, const TerminalCell* looks, const CellWriter& writer, int shortestSgr, int row,
              const PictureLayout& layout) {
    if (row < 0 || row >= kCellRows)
        return false;
    const int rowStart = row * kCellColumns;
    // Only the row's columns: each cell of the picture comes once, so at most kCellCount.
    const std::uint64_t bits[2] = {groups.changed[row][0] & kColumnBits[0], groups.changed[row][1] & kColumnBits[1]};
    if ((bits[0] | bits[1]) == 0)
        return true;
    const int first = bits[0] != 0 ? std::countr_zero(bits[0]) : 64 + std::countr_zero(bits[1]);
    std::uint64_t atLeast = static_cast<std::uint64_t>(cursorLength(layout.top + row, layout.left + first));
    int before = first - 1; // the column of the last changed cell (none before the first)
    std::uint64_t rowOrderColours = groups.rowOrderColours;
    int cell = groups.cells;
    for (int word = 0; word < 2; ++word) {
        for (std::uint64_t left = bits[word]; left != 0; left &= left - 1, ++cell) {
            const int column = word * 64 + std::countr_zero(left);
            const int position = rowStart + column;
            const TerminalCell look = looks[position];
            const TerminalCell colours = look & kColours;
            const std::uint32_t slot = slotOfColours(colours);
            int g = groups.slotPair[slot];
            if (groups.slot[slot] != (colours | kSlotUsed)) { // not the pair in its first slot
                g = pairOf(groups, writer, colours, cell);
                if (g < 0)
                    return false;
            }
            ChangeGroups::Pair& pair = groups.pairs[g];
            groups.position[cell] = static_cast<std::uint16_t>(position);
            groups.next[pair.last] = static_cast<std::uint16_t>(cell);
            pair.last = static_cast<std::uint16_t>(cell);
            const int sgr = pairSgr(pair, rowOrderColours);
            const int gap = column - before - 1;
            const int across = gap == 0 ? sgr : std::min(forwardLength(gap) + sgr, gap + (sgr > 0 ? shortestSgr : 0));
            atLeast += static_cast<std::uint64_t>(writer.glyphLength(look) + across);
            rowOrderColours = colours;
            before = column;
        }
    }
    groups.cells = cell;
    groups.rowOrderColours = rowOrderColours;
    groups.rowOrderAtLeast += atLeast;
    return true;
}

// The order the pairs are written in: by background, then foreground, so that neighbours
// often share a background and change only the foreground. (A pair comes after another
// exactly when its orderKey is greater: no two pairs have the same colours.)
void orderGroups(ChangeGroups& groups) {
    const int count = std::min(groups.groups, ChangeGroups::kMaxGroups);
    for (int g = 0; g < count; ++g)
        groups.order[g] = orderKey(groups.pairs[g].colours) << 12 | static_cast<std::uint64_t>(g);
    std::sort(groups.order, groups.order + count);
}

// Where the terminal's cursor is: after a glyph in its last column it waits there to wrap
// (or, with autowrap off, stays on that column), so only an absolute move is sure to land.
struct Cursor {
    bool known = false;
    int row = 0, column = 0; // the screen cell the next glyph lands on
};

// Cell `position` of the picture as a gap cell written while the pair of colours `writing` is
// being written with the colours selected: a cell of a later pair (which will be written over)
// as a space, an unchanged one of those colours as itself (looks: what the cells show); 0 when
// neither.
TerminalCell gapFill(const ChangeGroups& groups, const TerminalCell* looks, int position, std::uint64_t writing,
                     std::uint64_t selected) {
    const int row = position / kCellColumns, column = position % kCellColumns;
    const bool changed = (groups.changed[row][column >> 6] >> (column & 63) & 1) != 0;
    if (changed) {
        if (orderKey(looks[position] & kColours) > orderKey(writing))
            return selected | terminalCell(0, 0, ' ');
        return 0;
    }
    const TerminalCell look = looks[position];
    return (look & kColours) == selected ? look : 0;
}

// A gap of one or two cells along the row before picture cell `position`, while the pair of
// colours `writing` is written: its cells rewritten where gapFill allows it and that is
// shorter than the skip (of `forward` bytes), else the skip.
char* putShortGap(char* p, CellWriter& writer, const ChangeGroups& groups, const TerminalCell* looks, int position,
                  int gap, int forward, std::uint64_t writing) {
    TerminalCell fill[2] = {0, 0};
    int fillBytes = 0;
    for (int k = 0; k < gap && k < 2; ++k) {
        fill[k] = gapFill(groups, looks, position - gap + k, writing, writer.colours);
        fillBytes += writer.glyphLength(fill[k]);
        if (fill[k] == 0 || fillBytes >= forward) // not to be rewritten, or no shorter
            return putForward(p, gap);
    }
    for (int k = 0; k < gap && k < 2; ++k) // in the colours selected (gapFill's cells are)
        p = writer.putGlyph(p, fill[k]);
    return p;
}

// The move from the cursor to picture cell `position` (screen cell row, column): a skip
// forward on the same row, or a rewrite of a gap of up to two cells where gapFill allows it
// and that is shorter, else a move to the cell.
char* putGroupMove(char* p, CellWriter& writer, const ChangeGroups& groups, const TerminalCell* looks,
                   const Cursor& cursor, int position, int row, int column, std::uint64_t writing) {
    if (!cursor.known || cursor.row != row || cursor.column > column)
        return putCursor(p, row, column);
    // Forward along the row: a skip (3-5 bytes) is never longer than a move (6 or more: the
    // 3-byte home cannot be reached forward).
    const int gap = column - cursor.column;
    if (gap == 0)
        return p;
    if (gap <= 2)
        return putShortGap(p, writer, groups, looks, position, gap, forwardLength(gap), writing);
    return putForward(p, gap);
}

// The most one changed cell takes when grouped: a move (CSI, two numbers of up to 10 digits,
// ';', 'H'; longer than a skip or two rewritten cells), its colour sequence (CSI, two colours
// of up to 16 bytes, ';', 'm'), its glyph, and the slack of copies in fixed blocks.
constexpr std::size_t kGroupedCellBytes = 24 + (2 + 2 * 16 + 2) + 3 + kCopySlack;
// The grouped writing is made in a buffer of this many bytes at a time, appended to the frame
// whenever another cell might not fit (so the frame's string is never filled ahead).
constexpr std::size_t kGroupedChunk = 4096;
static_assert(kGroupedChunk >= 2 * kGroupedCellBytes, "a chunk holds a cell with room to spare");

// Every changed cell, a pair at a time in orderGroups' order (looks: what the cells show).
// Sets groups.bound to what the writing takes at most: per pair its colour sequence, per cell
// its glyph and a cursor move from the one before it in its pair (none to the next column, a
// skip along the row, else a move). That is the bytes written, but for a pair's first cell
// (counted with a move, written with whatever reaches it) and a short gap rewritten instead
// of skipped (counted as the skip): those differences are added to what was written.
//
// After a pair's first cell the colours are selected and the cursor is just past the pair's
// cell before (never in the last column when the next is on its row), so each further cell
// is a move to another row, a skip or a short rewrite along this one, and its glyph: its
// bytes are those counted.
template <Charset charset>
void appendGroups(std::string& out, CellWriter& writer, ChangeGroups& groups, const TerminalCell* looks,
                  const TerminalFormat& format, const PictureLayout& layout) {
    char bytes[kGroupedChunk];
    char* p = bytes;
    const char* const flushFrom = bytes + (kGroupedChunk - kGroupedCellBytes);
    const std::size_t start = out.size();
    Cursor cursor;
    std::int64_t uncounted = 0; // bytes counted less bytes written
    const int count = std::min(groups.groups, ChangeGroups::kMaxGroups);
    const int cells = groups.cells, top = layout.top, left = layout.left;
    for (int k = 0; k < count; ++k) {
        const ChangeGroups::Pair& pair = groups.pairs[groups.order[k] & 0xFFF];
        int cell = pair.first;
        if (cell >= cells)
            continue;
        if (p > flushFrom) {
            out.append(bytes, static_cast<std::size_t>(p - bytes));
            p = bytes;
        }
        int position = groups.position[cell];
        int pictureRow = position / kCellColumns;
        int column = left + position % kCellColumns;
        char* const moveFrom = p;
        p = putGroupMove(p, writer, groups, looks, cursor, position, top + pictureRow, column, pair.colours);
        uncounted += cursorLength(top + pictureRow, column) - (p - moveFrom);
        p = writer.putCell(p, looks[position]);
        // The pair's cells are linked in row order up to its last (groupRow links each new
        // cell after the last), so the walk ends there.
        while (cell != pair.last) {
            const int nextColumn = column + 1;
            cell = groups.next[cell];
            if (cell >= cells)
                break;
            if (p > flushFrom) {
                out.append(bytes, static_cast<std::size_t>(p - bytes));
                p = bytes;
            }
            position = groups.position[cell];
            const int row = position / kCellColumns;
            column = left + (position - row * kCellColumns);
            if (row != pictureRow) {
                p = putCursor(p, top + row, column);
                pictureRow = row;
            } else {
                const int gap = column - nextColumn;
                if (gap > 2) {
                    p = putForward(p, gap);
                } else if (gap > 0) {
                    const int forward = forwardLength(gap);
                    char* const gapFrom = p;
                    p = putShortGap(p, writer, groups, looks, position, gap, forward, pair.colours);
                    uncounted += forward - (p - gapFrom);
                }
            }
            p = putGlyphOf<charset>(p, looks[position]);
        }
        cursor.known = column + 1 < format.columns;
        cursor.row = top + pictureRow;
        cursor.column = column + 1;
    }
    out.append(bytes, static_cast<std::size_t>(p - bytes));
    groups.bound = static_cast<std::uint64_t>(static_cast<std::int64_t>(out.size() - start) + uncounted);
}

void appendGroupsIn(std::string& out, CellWriter& writer, ChangeGroups& groups, const TerminalCell* looks,
                    const TerminalFormat& format, const PictureLayout& layout) {
    if (format.charset == Charset::Ascii)
        appendGroups<Charset::Ascii>(out, writer, groups, looks, format, layout);
    else
        appendGroups<Charset::Utf8>(out, writer, groups, looks, format, layout);
}

// The whole picture; with shown, what it then shows is kept in it.
void writeWholeFrame(const CellBuffer& cells, const TerminalFormat& format, const PictureLayout& layout,
                     std::string& out, bool clearScreen, ShownScreen* shown) {
    appendFrameStart(out, format, clearScreen);
    CellWriter writer(format.colour, format.charset);
    char bytes[kRowBytes];
    TerminalCell row[kCellColumns];
    NearestCodes nearest;
    for (int r = 0; r < layout.rows; ++r) {
        TerminalCell* now = shown && r < kCellRows ? shown->terminal + r * kCellColumns : row;
        if (layout.halfBlocks)
            halfBlockRow(cells, format, layout, r, nearest, now);
        else
            wholeRow(cells.cells + r * kCellColumns, format, now);
        const char* end = putRow(bytes, writer, now, layout.columns, layout.top + r, layout.left);
        out.append(bytes, static_cast<std::size_t>(end - bytes));
    }
    appendFrameEnd(out, format);
    if (shown)
        std::memcpy(shown->cells, cells.cells, sizeof cells.cells);
}

// Row order: the rows groups holds, as putRowChanges writes them.
void appendRowOrder(std::string& out, CellWriter& writer, const ChangeGroups& groups, const TerminalCell* looks,
                    const PictureLayout& layout, int rows) {
    char bytes[kRowBytes];
    for (int r = 0; r < rows; ++r) {
        RowChanges changes;
        changes.bits[0] = groups.changed[r][0];
        changes.bits[1] = groups.changed[r][1];
        if ((changes.bits[0] | changes.bits[1]) == 0)
            continue;
        const char* end = putRowChanges(bytes, writer, looks + r * kCellColumns, changes, layout.columns,
                                        layout.top + r, layout.left);
        out.append(bytes, static_cast<std::size_t>(end - bytes));
    }
}

// Frames that change fewer cells are written in row order without a count of the grouped
// writing: it could save them a few bytes at most (grouping pays where many cells change in
// few pairs), and the count would cost every light frame, most of the show's, its time.
constexpr int kGroupingFrom = 64;

// The cells that changed since shown, in row order or a pair at a time, whichever is shorter:
// grouped when its most is below row order's least, row order when its exact length is not
// above grouped's most. shown then holds cells.
void writeChanges(const CellBuffer& cells, const TerminalFormat& format, const PictureLayout& layout,
                  ShownScreen& shown, std::string& out) {
    appendFrameStart(out, format, false);
    const std::size_t start = out.size();
    ChangeGroups& groups = shown.groups;
    beginGroups(groups);
    const int rows = std::min(layout.rows, kCellRows);
    const int changedCells = layout.halfBlocks ? halfBlockChanges(cells, format, layout, shown, rows)
                                               : wholeCellChanges(cells, format, shown);
    if (changedCells == 0) {
        out.clear(); // nothing changed: nothing is sent
        return;
    }
    const TerminalCell* looks = shown.terminal;
    bool grouped = shown.grouping && changedCells >= kGroupingFrom;
    if (grouped) {
        const CellWriter counter(format.colour, format.charset);
        const int shortestSgr = kShortestSgr[static_cast<int>(format.colour)];
        for (int r = 0; r < rows && grouped; ++r)
            grouped = groupRow(groups, looks, counter, shortestSgr, r, layout);
    }
    if (grouped) {
        orderGroups(groups);
        CellWriter writer(format.colour, format.charset);
        appendGroupsIn(out, writer, groups, looks, format, layout);
        if (groups.bound < groups.rowOrderAtLeast) {
            clearGroups(groups);
            appendFrameEnd(out, format);
            return;
        }
        out.resize(start); // row order may be shorter: it is written out to tell
    }
    CellWriter writer(format.colour, format.charset);
    appendRowOrder(out, writer, groups, looks, layout, rows);
    if (grouped && groups.bound < out.size() - start) {
        out.resize(start);
        CellWriter again(format.colour, format.charset);
        appendGroupsIn(out, again, groups, looks, format, layout);
    }
    clearGroups(groups);
    appendFrameEnd(out, format);
}

TerminalFormat normalised(TerminalFormat format) {
    if (format.columns <= 0 || format.rows <= 0) {
        format.columns = kCellColumns;
        format.rows = kCellRows;
    }
    return format;
}

} // namespace

bool operator==(const TerminalFormat& a, const TerminalFormat& b) {
    return a.colour == b.colour && a.charset == b.charset && a.columns == b.columns &&
           a.rows == b.rows && a.synchronized == b.synchronized;
}

PictureLayout pictureLayout(int columns, int rows) {
    if (columns <= 0 || rows <= 0) {
        columns = kCellColumns;
        rows = kCellRows;
    }
    PictureLayout layout;
    if (columns >= kCellColumns && rows >= kCellRows) {
        layout.left = (columns - kCellColumns) / 2;
        layout.top = (rows - kCellRows) / 2;
        return layout;
    }
    // Columns and half rows in the cells' 80:50; the limiting side decides, rounded (half rows
    // to an even count: whole terminal rows).
    int width = std::min(columns, kCellColumns);
    int halfRows = std::min(2 * rows, kCellRows);
    if (width * kCellRows > halfRows * kCellColumns)
        width = std::max(1, (halfRows * kCellColumns + kCellRows / 2) / kCellRows);
    else
        halfRows = 2 * std::max(1, (width * kCellRows + kCellColumns) / (2 * kCellColumns)); // even, nearest
    layout.halfBlocks = true;
    layout.columns = width;
    layout.rows = halfRows / 2;
    layout.pictureRows = halfRows;
    layout.left = (columns - width) / 2;
    layout.top = (rows - layout.rows) / 2;
    return layout;
}

const char* glyphUtf8(unsigned char character) { return kGlyphs.glyphs[character].bytes; }

std::string colourParameters(ColourMode mode, bool background, int index) {
    const ConsoleCodes& codes = consoleCodes(mode);
    const std::uint32_t code = (background ? codes.background : codes.foreground)[index & 15];
    char text[sizeof(ColourParam::text) + kCopySlack];
    const CellWriter writer(mode, Charset::Utf8);
    return std::string(text, writer.putColour(text, background, code));
}

int nearestXterm256(int red, int green, int blue) { return nearest256(red, green, blue); }

std::uint32_t xterm256Rgb(int entry) { return xterm256Packed(entry < 16 ? 16 : entry > 255 ? 255 : entry); }

void encodeFrame(const CellBuffer& cells, const TerminalFormat& format, std::string& out,
                 bool clearScreen) {
    const TerminalFormat f = normalised(format);
    writeWholeFrame(cells, f, pictureLayout(f.columns, f.rows), out, clearScreen, nullptr);
}

void encodeCells(const CellBuffer& cells, ColourMode mode, int termColumns, int termRows,
                 std::string& out, bool clearScreen) {
    TerminalFormat format;
    format.colour = mode;
    format.columns = termColumns;
    format.rows = termRows;
    encodeFrame(cells, format, out, clearScreen);
}

void encodeFrameUpdate(const CellBuffer& cells, const TerminalFormat& format, ShownScreen& shown,
                       std::string& out, bool clearScreen) {
    const TerminalFormat f = normalised(format);
    const PictureLayout layout = pictureLayout(f.columns, f.rows);
    if (shown.valid && shown.format == f && !clearScreen) {
        writeChanges(cells, f, layout, shown, out);
        return;
    }
    const bool resized = shown.valid && (shown.format.columns != f.columns || shown.format.rows != f.rows);
    writeWholeFrame(cells, f, layout, out, clearScreen || resized, &shown);
    shown.valid = true;
    shown.format = f;
}

} // namespace zora6
