#include "display/cell_encoder.h"

#include <cstdint>
#include <cstdlib>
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

// --- colours ------------------------------------------------------------------------------

// SGR parameters of one colour, without the CSI and the final 'm'.
struct ColourParam {
    char text[20];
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

constexpr ColourParam colourParam(ColourMode mode, bool background, int console) {
    ColourParam p{};
    if (mode == ColourMode::Palette16) {
        const bool intense = (console & 8) != 0;
        appendNumber(p, (background ? (intense ? 100 : 40) : (intense ? 90 : 30)) + ansiIndex(console));
        return p;
    }
    appendNumber(p, background ? 48 : 38);
    p.text[p.length++] = ';';
    appendNumber(p, 2);
    const Rgb c = consoleRgb(console);
    const int rgb[3] = {c.red, c.green, c.blue};
    for (int v : rgb) {
        p.text[p.length++] = ';';
        appendNumber(p, v);
    }
    return p;
}

struct ColourParams {
    ColourParam foreground[16];
    ColourParam background[16];
};

constexpr ColourParams makeColourParams(ColourMode mode) {
    ColourParams t{};
    for (int i = 0; i < 16; ++i) {
        t.foreground[i] = colourParam(mode, false, i);
        t.background[i] = colourParam(mode, true, i);
    }
    return t;
}

constexpr ColourParams kPaletteParams = makeColourParams(ColourMode::Palette16);
constexpr ColourParams kTrueColourParams = makeColourParams(ColourMode::TrueColour);

// --- frame bytes --------------------------------------------------------------------------

constexpr char kFrameBegin[] = "\x1b[?2026h\x1b[?25l";
constexpr char kFrameEnd[] = "\x1b[?2026l";
constexpr char kClear[] = "\x1b[0m\x1b[2J";

// The most one frame can take: every cell a new colour pair in true colour.
constexpr std::size_t kMaxSgr = 2 + sizeof(ColourParam::text) * 2 + 2;
constexpr std::size_t kMaxFrameBytes =
    sizeof kFrameBegin + sizeof kClear + sizeof kFrameEnd + kCellRows * 16 + kCellCount * (kMaxSgr + 3);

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

// Cursor to (row, column), both counted from 0 on the screen.
char* putCursor(char* p, int row, int column) {
    if (row == 0 && column == 0)
        return put(p, "\x1b[H", 3);
    p = put(p, "\x1b[", 2);
    p = putNumber(p, row + 1);
    *p++ = ';';
    p = putNumber(p, column + 1);
    *p++ = 'H';
    return p;
}

} // namespace

const char* glyphUtf8(unsigned char character) { return kGlyphs.glyphs[character].bytes; }

ColourMode colourModeFromEnvironment() {
    const char* value = std::getenv("COLORTERM");
    if (value && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0))
        return ColourMode::TrueColour;
    return ColourMode::Palette16;
}

void encodeCells(const CellBuffer& cells, ColourMode mode, int termColumns, int termRows,
                 std::string& out, bool clearScreen) {
    if (termColumns <= 0)
        termColumns = kCellColumns;
    if (termRows <= 0)
        termRows = kCellRows;
    // Centred when the terminal is larger; the top-left part that fits when it is smaller.
    const int columnOffset = termColumns > kCellColumns ? (termColumns - kCellColumns) / 2 : 0;
    const int rowOffset = termRows > kCellRows ? (termRows - kCellRows) / 2 : 0;
    const int columns = termColumns < kCellColumns ? termColumns : kCellColumns;
    const int rows = termRows < kCellRows ? termRows : kCellRows;
    const ColourParams& params = mode == ColourMode::TrueColour ? kTrueColourParams : kPaletteParams;

    if (out.size() < kMaxFrameBytes)
        out.resize(kMaxFrameBytes);
    char* const start = out.data();
    char* p = put(start, kFrameBegin, sizeof kFrameBegin - 1);
    if (clearScreen)
        p = put(p, kClear, sizeof kClear - 1);

    int foreground = -1, background = -1; // unknown at the start of a frame
    for (int row = 0; row < rows; ++row) {
        p = putCursor(p, rowOffset + row, columnOffset);
        const Cell* cell = cells.cells + row * kCellColumns;
        for (int column = 0; column < columns; ++column) {
            const int attribute = cellAttribute(cell[column]);
            const int fg = attribute & 15, bg = attribute >> 4;
            if (fg != foreground || bg != background) {
                p = put(p, "\x1b[", 2);
                if (fg != foreground)
                    p = put(p, params.foreground[fg].text, params.foreground[fg].length);
                if (fg != foreground && bg != background)
                    *p++ = ';';
                if (bg != background)
                    p = put(p, params.background[bg].text, params.background[bg].length);
                *p++ = 'm';
                foreground = fg;
                background = bg;
            }
            const Glyph& glyph = kGlyphs.glyphs[cellCharacter(cell[column])];
            p = put(p, glyph.bytes, glyph.length);
        }
    }
    p = put(p, kFrameEnd, sizeof kFrameEnd - 1);
    out.resize(static_cast<std::size_t>(p - start));
}

} // namespace zora6
