// The plain twin of the encoder's row order: the same damage-tracked bytes, written the obvious
// way, for the tests to check the encoder against and the benchmarks to time it against.
// Each frame's terminal cells are worked out one at a time from the rules (a cell's look its
// two colours mixed by its ink, the nearest palette entry by a search of all of them, colour
// texts built from the rules), compared field by field with the last frame's, and every piece is
// appended to a string whose capacity is kept. Any size, colour mode and charset.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "display/colour_converter.h"

namespace zora6::test {

class PlainEncoder {
public:
    explicit PlainEncoder(const TerminalFormat& format)
        : format_(format), layout_(pictureLayout(format.columns, format.rows)) {
        for (int i = 0; i < 16; ++i) {
            const Rgb c = consoleRgb(i);
            const bool indexed =
                format.colour == ColourMode::Palette16 || format.colour == ColourMode::Colour8;
            foreground_[i] = indexed ? i : code(false, c.red, c.green, c.blue);
            background_[i] =
                format.colour == ColourMode::Palette16 ? i : code(true, c.red, c.green, c.blue);
        }
        for (int code = 0; code < 256; ++code)
            for (const bool background : {false, true})
                indexedTexts_[background][code] = makeText(background, code);
        for (int i = 0; i < 16; ++i) {
            consoleTexts_[0][i] = &text(false, foreground_[i]);
            consoleTexts_[1][i] = &text(true, background_[i]);
        }
        for (int c = 0; c < 256; ++c)
            glyphLengths_[c] =
                format.charset == Charset::Ascii
                    ? 1
                    : static_cast<int>(std::strlen(glyphUtf8(static_cast<unsigned char>(c))));
        shown_.resize(static_cast<std::size_t>(layout_.rows * layout_.columns));
        now_.resize(shown_.size());
        changedFlags_.resize(shown_.size());
        out_.reserve(1 << 18);
    }

    PlainEncoder(const PlainEncoder&) = delete; // its looks point into its own texts
    PlainEncoder& operator=(const PlainEncoder&) = delete;

    // The bytes that take the terminal from the last frame to cells (all of it the first time);
    // empty when no terminal cell changes.
    const std::string& update(const CellBuffer& cells) {
        std::vector<Look>& now = now_;
        for (int row = 0; row < layout_.rows; ++row)
            for (int column = 0; column < layout_.columns; ++column)
                now[index(row, column)] = layout_.halfBlocks
                                              ? halfBlock(cells, row, column)
                                              : whole(cells.cells[row * kCellColumns + column]);
        changed_ = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            changedFlags_[i] = !valid_ || !(now[i] == shown_[i]);
            changed_ += changedFlags_[i];
        }
        out_.clear();
        if (format_.synchronized)
            out_ += "\x1b[?2026h";
        out_ += "\x1b[?25l";
        const std::size_t start = out_.size();
        fg_ = bg_ = kUnknown;
        for (int row = 0; row < layout_.rows; ++row)
            writeRow(&now[index(row, 0)], &changedFlags_[index(row, 0)], row);
        if (out_.size() == start)
            out_.clear();
        else if (format_.synchronized)
            out_ += "\x1b[?2026l";
        std::swap(shown_, now_);
        valid_ = true;
        return out_;
    }

    // Terminal cells the last update changed.
    int changedCells() const { return changed_; }

private:
    static constexpr std::int64_t kUnknown = -1;

    // A terminal cell: its colour codes (a palette index, or 0xRRGGBB in true colour) and glyph.
    // The colours' SGR parameters come along (the same codes have the same texts).
    struct Look {
        std::int64_t fg = kUnknown, bg = kUnknown;
        unsigned char glyph = 0;
        const std::string* fgText = nullptr;
        const std::string* bgText = nullptr;
        bool operator==(const Look& o) const {
            return fg == o.fg && bg == o.bg && glyph == o.glyph;
        }
    };

    Look look(std::int64_t fg, std::int64_t bg, unsigned char glyph) {
        return {fg, bg, glyph, &text(false, fg), &text(true, bg)};
    }

    // A look of console colours ink and paper.
    Look consoleLook(int ink, int paper, unsigned char glyph) const {
        return {foreground_[ink], background_[paper], glyph, consoleTexts_[0][ink],
                consoleTexts_[1][paper]};
    }

    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row * layout_.columns + column);
    }

    static int ansi(int console) { return (console & 1) << 2 | (console & 2) | (console & 4) >> 2; }

    // The nearest of console colours 0..count-1; the lower index wins a tie.
    static int nearestConsole(int count, int r, int g, int b) {
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < count; ++i) {
            const Rgb c = consoleRgb(i);
            const int d = (c.red - r) * (c.red - r) + (c.green - g) * (c.green - g) +
                          (c.blue - b) * (c.blue - b);
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }

    // The code of an 8-bit colour in the format's mode; Colour8 backgrounds have 8 colours.
    std::int64_t code(bool background, int r, int g, int b) const {
        switch (format_.colour) {
        case ColourMode::TrueColour: return r << 16 | g << 8 | b;
        case ColourMode::Colour256: return nearestXterm256(r, g, b);
        case ColourMode::Palette16: return nearestConsole(16, r, g, b);
        case ColourMode::Colour8: return nearestConsole(background ? 8 : 16, r, g, b);
        }
        return 0;
    }

    // The SGR parameters of a code, worked out the first time it is met.
    const std::string& text(bool background, std::int64_t c) {
        if (format_.colour != ColourMode::TrueColour)
            return indexedTexts_[background][c & 0xFF];
        auto [at, added] = trueColourTexts_[background].try_emplace(c);
        if (added)
            at->second = makeText(background, c);
        return at->second;
    }

    std::string makeText(bool background, std::int64_t c) const {
        const int n = static_cast<int>(c);
        switch (format_.colour) {
        case ColourMode::TrueColour:
            return (background ? "48;2;" : "38;2;") + std::to_string(n >> 16 & 0xFF) + ";" +
                   std::to_string(n >> 8 & 0xFF) + ";" + std::to_string(n & 0xFF);
        case ColourMode::Colour256: return (background ? "48;5;" : "38;5;") + std::to_string(n);
        case ColourMode::Palette16:
            return std::to_string((background ? (n & 8 ? 100 : 40) : (n & 8 ? 90 : 30)) +
                                  ansi(n & 7));
        case ColourMode::Colour8:
            if (background)
                return std::to_string(40 + ansi(n & 7));
            return (n & 8 ? "1;" : "22;") + std::to_string(30 + ansi(n & 7));
        }
        return "";
    }

    // A cell shown 1:1. In ASCII the shades are ':' and '#', the dark one a ':' with the colours
    // exchanged, the full block a space in the foreground colour; other printables stay.
    Look whole(Cell cell) const {
        const unsigned char character = cellCharacter(cell);
        const int ink = cellAttribute(cell) & 15, paper = cellAttribute(cell) >> 4;
        if (format_.charset == Charset::Utf8)
            return consoleLook(ink, paper, character);
        switch (character) {
        case 0: return consoleLook(ink, paper, ' ');
        case kLightShade: return consoleLook(ink, paper, ':');
        case kMediumShade: return consoleLook(ink, paper, '#');
        case kDarkShade: return consoleLook(paper, ink, ':');
        case kFullBlock: return consoleLook(ink, ink, ' ');
        default:
            return consoleLook(ink, paper,
                               static_cast<unsigned char>(
                                   character >= 0x20 && character < 0x7F ? character : '?'));
        }
    }

    struct Sum {
        int red = 0, green = 0, blue = 0, count = 0;
    };

    // Adds the looks of the cells of a box: each cell's colours mixed by its ink of 64 pixels.
    static void addBox(const CellBuffer& cells, int x0, int x1, int y0, int y1, Sum& sum) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1 && x < kCellColumns; ++x) {
                const Cell cell = cells.cells[y * kCellColumns + x];
                int ink = 0;
                for (int py = 0; py < kCellPixels; ++py)
                    for (int px = 0; px < kCellPixels; ++px)
                        ink += shadeShowsForeground(cellCharacter(cell), px, py) ? 1 : 0;
                const Rgb f = consoleRgb(cellAttribute(cell) & 15),
                          b = consoleRgb(cellAttribute(cell) >> 4);
                sum.red += (f.red * ink + b.red * (64 - ink) + 32) / 64;
                sum.green += (f.green * ink + b.green * (64 - ink) + 32) / 64;
                sum.blue += (f.blue * ink + b.blue * (64 - ink) + 32) / 64;
                ++sum.count;
            }
    }

    std::int64_t meanCode(bool background, const Sum& s) const {
        if (s.count == 0)
            return code(background, 0, 0, 0);
        const int h = s.count / 2;
        return code(background, (s.red + h) / s.count, (s.green + h) / s.count,
                    (s.blue + h) / s.count);
    }

    // The cell rows picture row `row` samples: at least one, none past the last.
    void sampleRows(int row, int& y0, int& y1) const {
        y0 = row * kCellRows / layout_.pictureRows;
        y1 = std::min(kCellRows, std::max(y0 + 1, (row + 1) * kCellRows / layout_.pictureRows));
    }

    // Terminal cell (row, column) in half blocks: the upper picture row as the foreground of an
    // upper half block, the lower as its background; in ASCII a space in the lower's colour
    // of both halves mixed.
    Look halfBlock(const CellBuffer& cells, int row, int column) {
        const int x0 = column * kCellColumns / layout_.columns;
        const int x1 = std::max(x0 + 1, (column + 1) * kCellColumns / layout_.columns);
        int uy0, uy1, ly0, ly1;
        sampleRows(2 * row, uy0, uy1);
        sampleRows(2 * row + 1, ly0, ly1);
        Sum upper, lower;
        addBox(cells, x0, x1, uy0, uy1, upper);
        addBox(cells, x0, x1, ly0, ly1, lower);
        if (format_.charset == Charset::Ascii) {
            Sum both = upper;
            addBox(cells, x0, x1, ly0, ly1, both);
            return look(foreground_[7], meanCode(true, both), ' ');
        }
        return look(meanCode(false, upper), meanCode(true, lower), 0xDF);
    }

    int glyphLength(unsigned char glyph) const { return glyphLengths_[glyph]; }

    static int sgrLength(std::int64_t fromFg, std::int64_t fromBg, const Look& to) {
        const bool newFg = to.fg != fromFg, newBg = to.bg != fromBg;
        if (!newFg && !newBg)
            return 0;
        return 3 + (newFg ? static_cast<int>(to.fgText->size()) : 0) + (newFg && newBg ? 1 : 0) +
               (newBg ? static_cast<int>(to.bgText->size()) : 0);
    }

    void number(int n) {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out_.append(digits, end);
    }

    void cell(const Look& next) {
        if (next.fg != fg_ || next.bg != bg_) {
            out_ += "\x1b[";
            if (next.fg != fg_)
                out_ += *next.fgText;
            if (next.fg != fg_ && next.bg != bg_)
                out_ += ';';
            if (next.bg != bg_)
                out_ += *next.bgText;
            out_ += 'm';
            fg_ = next.fg;
            bg_ = next.bg;
        }
        if (format_.charset == Charset::Ascii)
            out_ += static_cast<char>(next.glyph);
        else
            out_ += glyphUtf8(next.glyph);
    }

    // A row's changed cells: a move to the first, then per gap of unchanged cells a skip or a
    // rewrite of the gap, whichever is shorter with the colour sequence the next cell needs.
    void writeRow(const Look* now, const char* changedCells, int row) {
        const int width = layout_.columns;
        auto changed = [&](int column) { return changedCells[column] != 0; };
        int column = 0;
        while (column < width && !changed(column))
            ++column;
        if (column == width)
            return;
        const int screenRow = layout_.top + row, screenColumn = layout_.left + column;
        if (screenRow == 0 && screenColumn == 0) {
            out_ += "\x1b[H";
        } else {
            out_ += "\x1b[";
            number(screenRow + 1);
            out_ += ';';
            number(screenColumn + 1);
            out_ += 'H';
        }
        for (;;) {
            cell(now[column++]);
            int next = column;
            while (next < width && !changed(next))
                ++next;
            if (next == width)
                return;
            if (next == column)
                continue;
            const int gap = next - column;
            const int skip = 2 + (gap == 1 ? 0 : static_cast<int>(std::to_string(gap).size())) + 1 +
                             sgrLength(fg_, bg_, now[next]);
            int rewrite = 0;
            std::int64_t lastFg = fg_, lastBg = bg_;
            for (int k = column; k < next && rewrite <= skip; ++k) {
                rewrite += sgrLength(lastFg, lastBg, now[k]) + glyphLength(now[k].glyph);
                lastFg = now[k].fg;
                lastBg = now[k].bg;
            }
            rewrite += sgrLength(lastFg, lastBg, now[next]);
            if (rewrite < skip) {
                while (column < next)
                    cell(now[column++]);
            } else {
                out_ += "\x1b[";
                if (gap != 1)
                    number(gap);
                out_ += 'C';
                column = next;
            }
        }
    }

    TerminalFormat format_;
    PictureLayout layout_;
    std::int64_t foreground_[16] = {}, background_[16] = {}; // the console colours' codes
    std::string indexedTexts_[2][256];                       // [background][code]
    const std::string* consoleTexts_[2][16] = {};
    std::unordered_map<std::int64_t, std::string> trueColourTexts_[2];
    int glyphLengths_[256] = {};
    std::vector<Look> shown_, now_;  // what the terminal shows, and the frame being written
    std::vector<char> changedFlags_; // per terminal cell of now_, whether it differs from shown_
    bool valid_ = false;
    int changed_ = 0;
    std::int64_t fg_ = kUnknown, bg_ = kUnknown;
    std::string out_;
};

} // namespace zora6::test
