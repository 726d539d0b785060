// A small model of what a terminal screen shows after a stream of bytes: cursor positioning
// (CSI row;col H, CSI n C), SGR colours (16-colour, 256-colour and 24-bit forms, bold),
// newlines and UTF-8 glyphs. Colours are read back as console indices where they are one, so
// that a screen can be compared with the CellBuffer it came from; others keep a code of
// their own (xterm-256 entry N: kXterm256 + N; 24-bit: kRgb | 0xRRGGBB).
#pragma once

#include <string>
#include <vector>

#include "display/colour_converter.h"

namespace zora6::test {

constexpr int kXterm256 = 0x100;
constexpr int kRgb = 0x1000000;

struct ScreenCell {
    std::string glyph = " ";
    int foreground = -1; // console index 0-15, -1 default, or a code as above
    int background = -1;
    bool bold = false;

    bool operator==(const ScreenCell&) const = default;
};

struct Screen {
    int columns = 0, rows = 0;
    std::vector<ScreenCell> cells;
    int writesOutside = 0; // glyphs that fell beyond the right or bottom edge
    bool cursorHidden = false;
    bool sawUnknownSequence = false;

    ScreenCell& at(int column, int row) { return cells[static_cast<size_t>(row * columns + column)]; }
    const ScreenCell& at(int column, int row) const {
        return cells[static_cast<size_t>(row * columns + column)];
    }
};

inline int consoleFromAnsi(int ansi, bool intense) {
    return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2) | (intense ? 8 : 0);
}

inline int consoleFromRgb(int r, int g, int b) {
    for (int i = 0; i < 16; ++i) {
        auto level = [&](std::int32_t v) { return i == 8 ? 85 : (v * 255 + 31) / 63; };
        const PaletteEntry& e = ConsolePalette[i];
        if (level(e.red) == r && level(e.green) == g && level(e.blue) == b)
            return i;
    }
    return kRgb | r << 16 | g << 8 | b;
}

inline void applySgr(const std::vector<int>& params, int& fg, int& bg, bool& bold) {
    if (params.empty()) {
        fg = bg = -1;
        bold = false;
        return;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const int p = params[i];
        if (p == 0) {
            fg = bg = -1;
            bold = false;
        } else if (p == 1) {
            bold = true;
        } else if (p == 22) {
            bold = false;
        } else if (p >= 30 && p <= 37) {
            fg = consoleFromAnsi(p - 30, false);
        } else if (p >= 90 && p <= 97) {
            fg = consoleFromAnsi(p - 90, true);
        } else if (p >= 40 && p <= 47) {
            bg = consoleFromAnsi(p - 40, false);
        } else if (p >= 100 && p <= 107) {
            bg = consoleFromAnsi(p - 100, true);
        } else if (p == 39) {
            fg = -1;
        } else if (p == 49) {
            bg = -1;
        } else if ((p == 38 || p == 48) && i + 1 < params.size()) {
            int value = -2;
            if (params[i + 1] == 5 && i + 2 < params.size()) {
                const int n = params[i + 2];
                value = n < 16 ? consoleFromAnsi(n & 7, n >= 8) : kXterm256 + n;
                i += 2;
            } else if (params[i + 1] == 2 && i + 4 < params.size()) {
                value = consoleFromRgb(params[i + 2], params[i + 3], params[i + 4]);
                i += 4;
            }
            (p == 38 ? fg : bg) = value;
        }
    }
}

// A terminal between writes: its screen, cursor and selected colours (autowrap off: a glyph
// at the right edge leaves the cursor past it, and a glyph written there falls outside and
// is counted in writesOutside; a move right stops at the last column, as a terminal's does).
struct Player {
    Screen s;
    int x = 0, y = 0, fg = -1, bg = -1;
    bool bold = false;

    Player(int columns, int rows) {
        s.columns = columns;
        s.rows = rows;
        s.cells.resize(static_cast<size_t>(columns * rows));
    }

    // Plays bytes on from where the last ones left the terminal.
    void feed(const std::string& bytes) {
        const int columns = s.columns, rows = s.rows;
        size_t i = 0;
        while (i < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                bool privateMode = j < bytes.size() && bytes[j] == '?';
                if (privateMode)
                    ++j;
                std::vector<int> params;
                int value = -1;
                while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                    if (bytes[j] == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else {
                        value = (value < 0 ? 0 : value * 10) + (bytes[j] - '0');
                    }
                    ++j;
                }
                if (value >= 0)
                    params.push_back(value);
                if (j >= bytes.size())
                    break;
                const char final = bytes[j];
                if (privateMode && (final == 'h' || final == 'l')) {
                    if (!params.empty() && params[0] == 25)
                        s.cursorHidden = final == 'l';
                } else if (final == 'm') {
                    applySgr(params, fg, bg, bold);
                } else if (final == 'H') {
                    y = (params.size() > 0 && params[0] > 0 ? params[0] : 1) - 1;
                    x = (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1;
                } else if (final == 'C') {
                    x += params.empty() || params[0] == 0 ? 1 : params[0];
                    if (x > columns - 1)
                        x = columns - 1; // CUF stops at the right margin
                } else if (final == 'J' && !params.empty() && params[0] == 2) {
                    for (ScreenCell& cell : s.cells)
                        cell = ScreenCell{" ", fg, bg, false};
                } else {
                    s.sawUnknownSequence = true;
                }
                i = j + 1;
                continue;
            }
            if (c == '\n') {
                ++y;
                x = 0;
                ++i;
                continue;
            }
            if (c == '\r') {
                x = 0;
                ++i;
                continue;
            }
            size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            const std::string glyph = bytes.substr(i, length);
            if (x < columns && y < rows)
                s.at(x, y) = ScreenCell{glyph, fg, bg, bold};
            else
                ++s.writesOutside;
            ++x;
            i += length;
        }
    }
};

// Plays bytes onto a fresh screen of columns x rows.
inline Screen playBytes(const std::string& bytes, int columns, int rows) {
    Player player(columns, rows);
    player.feed(bytes);
    return player.s;
}

} // namespace zora6::test
