// The encoder's byte writer: the escape sequences a frame is made of (cursor moves and skips,
// colour sequences, glyphs) written into a buffer the caller sized, and their lengths counted
// without writing them. Everything copied in fixed blocks leaves up to kCopySlack bytes of
// scratch past what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

// --- frame bytes --------------------------------------------------------------------------

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kSyncEnd[] = "\x1b[?2026l";
constexpr char kClear[] = "\x1b[0m\x1b[2J";

// The most one frame can take: every cell a new colour pair and a glyph, a cursor skip after
// every other cell, a cursor move per row. Per cell: CSI, both colours, ';', 'm', a glyph of
// up to 4 bytes, and a skip of up to 6 ("CSI 80 C" at most).
constexpr std::size_t kFrameOverhead =
    sizeof kSyncBegin + sizeof kHideCursor + sizeof kClear + sizeof kSyncEnd + kCellRows * 16;
constexpr std::size_t kMaxColourLength[4] = {16, 8, 5,
                                             5}; // "38;2;255;255;255", "38;5;255", "22;37", "107"

inline std::size_t maxFrameBytes(ColourMode mode) {
    const std::size_t colour = kMaxColourLength[static_cast<int>(mode)];
    return kFrameOverhead + static_cast<std::size_t>(kCellCount) * (3 + 2 * colour + 4 + 6);
}

// A row is written into a buffer of its own, then appended to the frame: the frame's string
// then never has to be grown (and filled) to the most a frame can take. A row takes at most a
// cursor move (CSI, two numbers of up to 5 digits, ';', 'H'), then per cell a colour sequence
// (CSI, two colours of up to 16 bytes, ';', 'm'), a glyph of up to 4 bytes and a skip of up to
// 6. Glyphs and colours are copied in fixed blocks of up to 16 bytes, hence the slack.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kRowBytes = 14 + kCellColumns * (2 + 2 * 16 + 2 + 4 + 6) + kCopySlack;

inline char* put(char* p, const char* text, std::size_t length) {
    std::memcpy(p, text, length);
    return p + length;
}

inline char* putNumber(char* p, int n) {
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
inline int digitCount(int n) {
    return 1 + (n >= 10) + (n >= 100) + (n >= 1000) + (n >= 10000) + (n >= 100000) +
           (n >= 1000000) + (n >= 10000000) + (n >= 100000000) + (n >= 1000000000);
}

// Cursor n columns to the right (CUF; autowrap is off, so it never leaves the row).
inline int forwardLength(int n) { return 3 + (n >= 2) + (n >= 10) + (n >= 100); }

// n and a ';' after it, for n >= 1 (the ';' is part of what is copied, not of what is kept).
inline char* putCoordinate(char* p, int n) {
    if (n < 256) {
        const Decimal& d = kDecimals.numbers[n];
        std::memcpy(p, d.text, sizeof d.text);
        return p + d.length;
    }
    return putNumber(p, n);
}

inline int decimalLength(int n) {
    return n >= 0 && n < 256 ? kDecimals.numbers[n].length : digitCount(n);
}

// Bytes of putCursor(row, column).
inline int cursorLength(int row, int column) {
    return row == 0 && column == 0 ? 3 : 4 + decimalLength(row + 1) + decimalLength(column + 1);
}

inline char* putForward(char* p, int n) {
    p = put(p, "\x1b[", 2);
    if (n != 1)
        p = putCoordinate(p, n);
    *p++ = 'C';
    return p;
}

// Cursor to (row, column), both counted from 0 on the screen.
inline char* putCursor(char* p, int row, int column) {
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
    return 3 * (newFg | newBg) + newFg * foregroundLength + (newFg & newBg) +
           newBg * backgroundLength;
}

// Bytes of the colour sequence that selects `colours` (TerminalCell's colour fields, whose
// parameters take foregroundLength and backgroundLength bytes) after `selected`; 0 if none.
// Counted without a branch on what changed: that follows the picture, which a branch
// predictor cannot learn.
inline int sgrLengthOf(std::uint64_t selected, std::uint64_t colours, int foregroundLength,
                       int backgroundLength) {
    const std::uint64_t differ = colours ^ selected;
    const int newFg = (differ & 0xFFFFFFFF) != 0 ? 1 : 0, newBg = (differ >> 32) != 0 ? 1 : 0;
    return sgrBytes(newFg, newBg, foregroundLength, backgroundLength);
}

// Bytes of each glyph (by its number) as a charset sends it: its UTF-8 length, or 1 in ASCII
// (the block shapes, page 1, are never sent in ASCII).
struct GlyphLengths {
    std::uint8_t of[2 * kGlyphPage];
};

constexpr GlyphLengths makeGlyphLengths(Charset charset) {
    GlyphLengths t{};
    for (int c = 0; c < 2 * kGlyphPage; ++c)
        t.of[c] = charset == Charset::Ascii && c < kGlyphPage ? 1 : kGlyphs.glyphs[c].length;
    return t;
}

constexpr GlyphLengths kGlyphLengths[2] = {makeGlyphLengths(Charset::Utf8),
                                           makeGlyphLengths(Charset::Ascii)};

// A cell's glyph in a charset: copied whole (4 bytes) in UTF-8.
template <Charset charset>
char* putGlyphOf(char* p, TerminalCell cell) {
    if (charset == Charset::Ascii) {
        *p = static_cast<char>(glyphOf(cell));
        return p + 1;
    }
    const Glyph& glyph = kGlyphs.glyphs[glyphNumber(cell)];
    std::memcpy(p, glyph.bytes, sizeof glyph.bytes);
    return p + glyph.length;
}

// Writes cells in one format, keeping track of the colours the terminal has selected.
struct CellWriter {
    Charset charset;
    const IndexedParams* params;             // null in true colour
    const GlyphLengths* glyphLengths;        // the charset's
    std::uint64_t colours = kUnknownColours; // selected, as TerminalCell's colour fields

    CellWriter(ColourMode m, Charset c)
        : charset(c),
          params(m == ColourMode::TrueColour ? nullptr : &kIndexedParams[static_cast<int>(m)]),
          glyphLengths(&kGlyphLengths[c == Charset::Ascii ? 1 : 0]) {}

    int colourLength(bool isBackground, std::uint32_t code) const {
        if (params)
            return (isBackground ? params->backgroundLength
                                 : params->foregroundLength)[code & 0xFF];
        return 5 + kDecimals.numbers[redOf(code)].length + kDecimals.numbers[greenOf(code)].length +
               kDecimals.numbers[blueOf(code)].length + 2;
    }

    char* putColour(char* p, bool isBackground, std::uint32_t code) const {
        if (params) {
            const ColourParam& c =
                (isBackground ? params->background : params->foreground)[code & 0xFF];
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

    int glyphLength(TerminalCell cell) const { return glyphLengths->of[glyphNumber(cell)]; }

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
        return charset == Charset::Ascii ? putGlyphOf<Charset::Ascii>(p, cell)
                                         : putGlyphOf<Charset::Utf8>(p, cell);
    }
};

// A frame's opening: the synchronized-output bracket when the format has it, the cursor
// hidden and, when asked, the screen cleared.
inline void appendFrameStart(std::string& out, const TerminalFormat& format, bool clearScreen) {
    out.clear();
    out.reserve(maxFrameBytes(format.colour)); // once: afterwards the capacity is kept
    if (format.synchronized)
        out.append(kSyncBegin, sizeof kSyncBegin - 1);
    out.append(kHideCursor, sizeof kHideCursor - 1);
    if (clearScreen)
        out.append(kClear, sizeof kClear - 1);
}

inline void appendFrameEnd(std::string& out, const TerminalFormat& format) {
    if (format.synchronized)
        out.append(kSyncEnd, sizeof kSyncEnd - 1);
}

} // namespace zora6::encoder
