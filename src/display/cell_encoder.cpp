// The encoder's entry points. The work is done in display/encoder/, a file per job: the
// tables (terminal_codes.h), the byte writer (sequence_writer.h), half blocks, change
// detection, row order, the grouping by colour pair and the choice between the two ways.
#include "display/cell_encoder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "display/encoder/pair_groups.h"
#include "display/encoder/row_order.h"
#include "display/encoder/sequence_writer.h"
#include "display/encoder/terminal_codes.h"
#include "display/encoder/update_choice.h"

namespace zora6 {

namespace {

TerminalFormat normalised(TerminalFormat format) {
    if (format.columns <= 0 || format.rows <= 0) {
        format.columns = kCellColumns;
        format.rows = kCellRows;
    }
    return format;
}

} // namespace

ShownScreen::ShownScreen() : groups(std::make_unique<ChangeGroups>()) {}
ShownScreen::~ShownScreen() = default;

bool operator==(const TerminalFormat& a, const TerminalFormat& b) {
    return a.colour == b.colour && a.charset == b.charset && a.columns == b.columns &&
           a.rows == b.rows && a.synchronized == b.synchronized && a.glyphs == b.glyphs &&
           a.shapes == b.shapes && a.ownPalette == b.ownPalette &&
           std::equal(std::begin(a.palette), std::end(a.palette), std::begin(b.palette));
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
    if (width * kCellRows > halfRows * kCellColumns) {
        width = std::max(1, (halfRows * kCellColumns + kCellRows / 2) / kCellRows);
        // Within 5% of the width there is: all of it (80 x 24 takes 80 columns, not 77). The
        // picture is 4% wider than it should be, less than fonts' cells differ from 1:2, and
        // every picture column then stands for whole frame pixels: sharp edges, not blurred.
        const int room = std::min(columns, kCellColumns);
        if (width * 20 >= room * 19)
            width = room;
    } else
        halfRows = 2 * std::max(1, (width * kCellRows + kCellColumns) /
                                       (2 * kCellColumns)); // even, nearest
    layout.halfBlocks = true;
    layout.columns = width;
    layout.rows = halfRows / 2;
    layout.pictureRows = halfRows;
    layout.left = (columns - width) / 2;
    layout.top = (rows - layout.rows) / 2;
    return layout;
}

const char* glyphUtf8(unsigned char character) { return encoder::kGlyphs.glyphs[character].bytes; }

std::string colourParameters(ColourMode mode, bool background, int index) {
    const encoder::ConsoleCodes& codes = encoder::consoleCodes(mode);
    const std::uint32_t code = (background ? codes.background : codes.foreground)[index & 15];
    char text[sizeof(encoder::ColourParam::text) + encoder::kCopySlack];
    const encoder::CellWriter writer(mode, Charset::Utf8);
    return std::string(text, writer.putColour(text, background, code));
}

char32_t shapeCodePoint(Shapes shapes, unsigned mask) {
    switch (shapes) {
    case Shapes::Halves: {
        constexpr char32_t kHalves[4] = {0x20, 0x2580, 0x2584, 0x2588};
        return kHalves[mask & 3];
    }
    case Shapes::Quadrants: return encoder::kQuadrants[mask & 15];
    case Shapes::Sextants: return encoder::sextantCodePoint(mask & 63);
    }
    return 0x20;
}

int nearestXterm256(int red, int green, int blue) { return encoder::nearest256(red, green, blue); }

std::uint32_t xterm256Rgb(int entry) {
    return encoder::xterm256Packed(entry < 16 ? 16 : entry > 255 ? 255 : entry);
}

void encodeFrame(const CellBuffer& cells, const TerminalFormat& format, std::string& out,
                 bool clearScreen) {
    const TerminalFormat f = normalised(format);
    encoder::writeWholeFrame(nullptr, cells, f, pictureLayout(f.columns, f.rows), out, clearScreen,
                             nullptr);
}

void encodeFrame(const FrameBuffer& frame, const CellBuffer& cells, const TerminalFormat& format,
                 std::string& out, bool clearScreen) {
    const TerminalFormat f = normalised(format);
    encoder::writeWholeFrame(&frame, cells, f, pictureLayout(f.columns, f.rows), out, clearScreen,
                             nullptr);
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
    encodeFrameUpdate(nullptr, cells, format, shown, out, clearScreen);
}

void encodeFrameUpdate(const FrameBuffer* frame, const CellBuffer& cells,
                       const TerminalFormat& format, ShownScreen& shown, std::string& out,
                       bool clearScreen) {
    const TerminalFormat f = normalised(format);
    const PictureLayout layout = pictureLayout(f.columns, f.rows);
    if (shown.valid && shown.format == f && !clearScreen) {
        encoder::writeChanges(frame, cells, f, layout, shown, out);
        return;
    }
    const bool resized =
        shown.valid && (shown.format.columns != f.columns || shown.format.rows != f.rows);
    encoder::writeWholeFrame(frame, cells, f, layout, out, clearScreen || resized, &shown);
    shown.valid = true;
    shown.format = f;
}

} // namespace zora6
