#include "display/encoder/half_blocks.h"

#include <cstdint>

#include "display/cell_pixels.h"

namespace zora6::encoder {

namespace {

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

} // namespace

TerminalCell blockCell(Cell cell, ColourMode mode) {
    ColourSum look;
    look.add(cell);
    return terminalCell(0, backgroundCode(mode, look.mean()), ' ');
}

void halfBlockRow(const CellBuffer& cells, const TerminalFormat& format,
                  const PictureLayout& layout, int row, NearestCodes& codes, TerminalCell* out) {
    const std::uint32_t asciiForeground = consoleCodes(format.colour).foreground[7];
    const SampleRows upperRows = sampleRows(layout, 2 * row),
                     lowerRows = sampleRows(layout, 2 * row + 1);
    for (int column = 0; column < layout.columns; ++column) {
        const SampleColumns columns = sampleColumns(layout, column);
        const ColourSum upper = pictureSample(cells, columns, upperRows);
        const ColourSum lower = pictureSample(cells, columns, lowerRows);
        if (format.charset == Charset::Ascii) {
            // No half block in ASCII: the cell shows both halves mixed, as a space.
            ColourSum both = upper;
            both.add(lower);
            out[column] =
                terminalCell(asciiForeground, codes.of(format.colour, true, both.mean()), ' ');
            continue;
        }
        out[column] = terminalCell(codes.of(format.colour, false, upper.mean()),
                                   codes.of(format.colour, true, lower.mean()), kUpperHalfBlock);
    }
}

} // namespace zora6::encoder
