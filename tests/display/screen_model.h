// A small model of what a terminal screen shows after a stream of bytes: cursor positioning
// (CSI row;col H, CSI n C), SGR colours (16-colour, 256-colour and 24-bit forms, bold),
// newlines and UTF-8 glyphs. Colours are read back as console indices where they are one, so
// that a screen can be compared with the CellBuffer it came from; others keep a code of
// their own (xterm-256 entry N: kXterm256 + N; 24-bit: kRgb | 0xRRGGBB).
#pragma once

#include <algorithm>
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

    ScreenCell& at(int column, int row) {
        return cells[static_cast<size_t>(row * columns + column)];
    }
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

inline void applySgr(const std::vector<int>& params, int& fg, int& bg, bool& bold, bool& reverse) {
    if (params.empty()) {
        fg = bg = -1;
        bold = reverse = false;
        return;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const int p = params[i];
        if (p == 0) {
            fg = bg = -1;
            bold = reverse = false;
        } else if (p == 7 || p == 27) {
            reverse = p == 7;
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
// Understood: cursor moves (CSI H f A B C D G d), erases (CSI J K X), repeat (CSI b), SGR
// with reverse video, private modes (25: the cursor; the rest change no cell), OSC strings
// (skipped), CR, LF (to the next line's start, as captured text has it), backspace. Any other
// sequence is skipped and noted in sawUnknownSequence. A sequence cut between two feeds is
// completed by the next.
struct Player {
    Screen s;
    int x = 0, y = 0, fg = -1, bg = -1;
    bool bold = false, reverse = false;
    std::string last = " "; // the last glyph written, for CSI b
    std::string pending;    // the start of a sequence or glyph the last feed cut off

    Player(int columns, int rows) {
        s.columns = columns;
        s.rows = rows;
        s.cells.resize(static_cast<size_t>(columns * rows));
    }

    // Plays bytes on from where the last ones left the terminal.
    void feed(const std::string& more) {
        const std::string bytes = pending + more;
        pending.clear();
        size_t i = 0;
        while (i < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                if (i + 1 >= bytes.size())
                    return keep(bytes, i);
                if (bytes[i + 1] == '[') {
                    size_t j = i + 2;
                    while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E))
                        ++j;
                    if (j >= bytes.size())
                        return keep(bytes, i);
                    csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
                    i = j + 1;
                } else if (bytes[i + 1] == ']') {
                    const size_t bel = bytes.find('\x07', i), st = bytes.find("\x1b\\", i);
                    if (bel == std::string::npos && st == std::string::npos)
                        return keep(bytes, i);
                    i = bel < st ? bel + 1 : st + 2;
                } else {
                    i += 2;
                }
                continue;
            }
            if (c == '\n') { // as captured text has it: the next line's start
                ++y;
                x = 0;
                ++i;
                continue;
            }
            if (c == '\r' || c == 0x08 || c < 0x20 || c == 0x7F) {
                if (c == '\r')
                    x = 0;
                else if (c == 0x08)
                    x = std::max(std::min(x, s.columns - 1) - 1, 0);
                ++i;
                continue;
            }
            const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (i + length > bytes.size())
                return keep(bytes, i);
            put(bytes.substr(i, length));
            i += length;
        }
    }

private:
    void keep(const std::string& bytes, size_t from) { pending = bytes.substr(from); }

    void put(const std::string& glyph) {
        if (x < s.columns && y < s.rows)
            s.at(x, y) =
                reverse ? ScreenCell{glyph, bg, fg, bold} : ScreenCell{glyph, fg, bg, bold};
        else
            ++s.writesOutside;
        ++x;
        last = glyph;
    }

    void erase(int from, int to) { // cell numbers, to not included
        for (int k = std::max(from, 0); k < std::min(to, s.columns * s.rows); ++k)
            s.cells[static_cast<size_t>(k)] = ScreenCell{" ", fg, bg, false};
    }

    void csi(const std::string& body, char final) {
        const bool privateMode =
            !body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=');
        std::vector<int> params;
        int value = -1;
        for (size_t k = privateMode ? 1 : 0; k < body.size(); ++k) {
            if (body[k] == ';') {
                params.push_back(value < 0 ? 0 : value);
                value = -1;
            } else if (body[k] >= '0' && body[k] <= '9') {
                value = (value < 0 ? 0 : value * 10) + (body[k] - '0');
            }
        }
        if (value >= 0)
            params.push_back(value);
        const int first = params.empty() ? 0 : params[0], count = std::max(first, 1);
        const int here = y * s.columns + std::min(x, s.columns - 1);
        if (privateMode) {
            if ((final == 'h' || final == 'l') && first == 25)
                s.cursorHidden = final == 'l';
            else if (final != 'h' && final != 'l') // other modes change nothing on the screen
                s.sawUnknownSequence = true;
            return;
        }
        switch (final) {
        case 'm': applySgr(params, fg, bg, bold, reverse); break;
        case 'H':
        case 'f':
            y = (params.size() > 0 && params[0] > 0 ? params[0] : 1) - 1;
            x = (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1;
            break;
        case 'A': y = std::max(y - count, 0); break;
        case 'B': y = std::min(y + count, s.rows - 1); break;
        case 'C': x = std::min(x + count, s.columns - 1); break; // CUF stops at the right margin
        case 'D': x = std::max(std::min(x, s.columns - 1) - count, 0); break;
        case 'G': x = count - 1; break;
        case 'd': y = count - 1; break;
        case 'J':
            if (first == 0)
                erase(here, s.columns * s.rows);
            else if (first == 1)
                erase(0, here + 1);
            else
                erase(0, s.columns * s.rows);
            break;
        case 'K': {
            const int start = y * s.columns;
            if (first == 0)
                erase(here, start + s.columns);
            else if (first == 1)
                erase(start, here + 1);
            else
                erase(start, start + s.columns);
            break;
        }
        case 'X': erase(here, std::min(here + count, y * s.columns + s.columns)); break;
        case 'b':
            for (int k = 0; k < count; ++k)
                put(last);
            break;
        default: s.sawUnknownSequence = true;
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
