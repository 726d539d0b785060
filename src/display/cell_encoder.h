// The cell -> terminal-byte encoder: what a terminal must receive to show the 80x50 cells.
// Pure (no terminal needed), so the demo's terminal layer, zora6-frames and the tests share it.
//
// A terminal of 80 x 50 cells or more shows the cells exactly, centred. A smaller one shows
// the whole picture shrunk, drawn from the frame the cells came from: each terminal cell
// is a block shape (half blocks, quadrants or sextants) in the two colours that come nearest
// to the frame's pixels under it. Cells written without a frame (the loading texts) are shrunk
// into upper half blocks of their looks (a shade cell's two colours mixed by its ink).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/frame.h"

namespace zora6 {

// TrueColour: the converter's palette as exact 24-bit RGB (38;2 / 48;2).
// Colour256: the xterm-256 cube and grey entries (16-255, the same in every terminal)
//   nearest to each colour (38;5 / 48;5).
// Palette16: the terminal's own 16 colours (30-37/90-97, 40-47/100-107).
// Colour8: 8 backgrounds (40-47) and 16 foregrounds, the intense ones as bold (the Linux
//   console), each the nearest by the converter's palette.
enum class ColourMode { TrueColour, Colour256, Palette16, Colour8 };

// Utf8: code page 437 glyphs in UTF-8. Ascii: bytes 0x20-0x7E only: shades as ':', '#', a
// ':' with the colours swapped, and a space in the foreground colour.
enum class Charset { Utf8, Ascii };

// How a cell shown 1:1 is drawn. Shades: its shade character in its two colours, the eye
// mixing them (as the console shows it). Blocks: a space in the colour the two mix to by the
// character's ink (true colour and 256 colours only; the other modes draw shades), which looks
// the same in every terminal, whatever ink its font gives the shade characters. Further shapes
// (more than one sample per cell) belong here as further values.
enum class Glyphs { Shades, Blocks };

// The shapes a picture smaller than the cells is drawn with, each terminal cell split into a
// grid of sub-cells of which every one takes the foreground or the background. Halves: 1 x 2
// (upper and lower half blocks, in every font that has code page 437's). Quadrants: 2 x 2
// (U+2596-259F and the half blocks; in fonts since long) and the eighth blocks that split the
// cell across at an eighth of its height (U+2581-2587, U+2594; the same fonts), sampled as
// 2 x 8. Sextants: 2 x 3 (U+1FB00-1FB3B,
// Unicode 13: only where the terminal draws them itself or its font is new). In ASCII none:
// each cell is a space in the mean colour under it.
enum class Shapes { Halves, Quadrants, Sextants };

// How one terminal is written to.
struct TerminalFormat {
    ColourMode colour = ColourMode::Palette16;
    Charset charset = Charset::Utf8;
    int columns = kCellColumns, rows = kCellRows; // the terminal's size in cells
    bool synchronized = true;                     // frames inside DEC mode 2026 (CSI ? 2026 h/l)
    Glyphs glyphs = Glyphs::Shades;
    Shapes shapes = Shapes::Halves;
    // The colours the terminal shows for its 16 (console order, 0xRRGGBB), where it reported
    // them: in 16 and 8 colours the picture drawn from a frame chooses among them. Else the
    // converter's palette.
    bool ownPalette = false;
    std::uint32_t palette[16] = {};
};

bool operator==(const TerminalFormat& a, const TerminalFormat& b);

// Where the picture lands on a terminal of columns x rows.
struct PictureLayout {
    bool halfBlocks = false;     // two picture rows per terminal cell
    int left = 0, top = 0;       // the picture's top-left terminal cell
    int columns = kCellColumns;  // terminal cells across
    int rows = kCellRows;        // terminal cells down
    int pictureRows = kCellRows; // picture rows shown: rows, or 2 x rows in half blocks
};

// 80 x 50 or more: the cells 1:1, centred. Smaller: the largest picture that fits and keeps
// the 80:50 aspect of cell columns to half rows, widened to the whole width where it comes
// within 5% of it (80 x 25 and 80 x 24 show 80 columns; 40 x 12 shows 40 x 12; 60 x 15 shows
// 48 x 15), centred. Sizes of 0 or less count as 80 x 50.
PictureLayout pictureLayout(int columns, int rows);

// One terminal cell as the encoder sends it, packed so that two cells compare in one step:
// bits 0-23 the foreground code, 24-31 the glyph, 32 the glyph's page (0 code page 437 or
// ASCII, 1 a block shape of the small picture: 0-15 quadrants, 16-79 sextants, by mask, 80-86
// the lower eighths 1/8-7/8, 87 the upper eighth), 33-56
// the background code (a code is a palette index, or 0xRRGGBB in true colour).
using TerminalCell = std::uint64_t;

// The encoder's working space for one update (its own business: display/encoder/).
struct ChangeGroups;

// What a terminal shows after the frames sent to it: the memory of damage tracking. The caller
// owns one per terminal (the terminal layer, zora6-frames --cast). Clear valid when the terminal
// may have lost what it showed (a resize, a stop and continue, a failed write).
struct ShownScreen {
    bool valid = false;    // false: the next frame repaints everything
    TerminalFormat format; // what cells were drawn for
    // How changes are written: the shorter of row order and grouped by colour pair, or always
    // one of the two (the baselines and the tests that compare the two ways).
    enum class Writing { Shorter, RowOrder, Grouped };
    Writing writing = Writing::Shorter;
    // What was sent last: the cells (a row of unchanged cells, or in half blocks the picture
    // rows made of unchanged cells only, is passed over without working out how it looks),
    // and the terminal cells they show, picture row r's from terminal[r * kCellColumns] on
    // (the layout's columns of them).
    Cell cells[kCellCount];
    TerminalCell terminal[kCellCount];
    // The frame the picture below 80 x 50 was drawn from (framed), whose changed pixel rows
    // decide which terminal rows are worked out again.
    bool framed = false;
    FrameBuffer frame;
    // Whether the small picture shown is the frame's exact picture, as a whole frame draws it
    // (updates may draw cells in colours near enough that are already selected).
    bool exact = true;
    std::unique_ptr<ChangeGroups> groups; // allocated with the screen, so updates allocate nothing

    ShownScreen();
    ~ShownScreen();
    ShownScreen(const ShownScreen&) = delete;
    ShownScreen& operator=(const ShownScreen&) = delete;
};

// The bytes of one whole frame: synchronized-output bracket (when the format has it), cursor
// hidden, the picture where pictureLayout puts it, a cursor move per row and a colour sequence
// only where foreground or background change. With clearScreen the screen is first cleared in
// the default colours. Reuses out's capacity, so steady-state frames do not allocate.
void encodeFrame(const CellBuffer& cells, const TerminalFormat& format, std::string& out,
                 bool clearScreen = false);
// The same for cells converted from frame: a terminal smaller than the cells shows the frame.
void encodeFrame(const FrameBuffer& frame, const CellBuffer& cells, const TerminalFormat& format,
                 std::string& out, bool clearScreen = false);

// encodeFrame in a UTF-8, synchronized terminal of termColumns x termRows.
void encodeCells(const CellBuffer& cells, ColourMode mode, int termColumns, int termRows,
                 std::string& out, bool clearScreen = false);

// The bytes that take a terminal showing `shown` to showing cells: only the cells that changed,
// nothing at all (out empty) when no cell changed. Written in row order (per gap between
// changed runs whichever is shorter of a cursor skip and a rewrite of the unchanged cells) or
// grouped by colour pair (each pair's cells in row order, a cursor move between them),
// whichever is shorter; the screen afterwards is the same cells either way. A whole frame as
// encodeFrame sends it when shown is not valid, its format differs or clearScreen is asked for
// (the screen is cleared when asked or when the terminal's size changed). Afterwards shown
// holds cells.
void encodeFrameUpdate(const CellBuffer& cells, const TerminalFormat& format, ShownScreen& shown,
                       std::string& out, bool clearScreen = false);
// The same for cells converted from frame (null: cells of their own, as above).
void encodeFrameUpdate(const FrameBuffer* frame, const CellBuffer& cells,
                       const TerminalFormat& format, ShownScreen& shown, std::string& out,
                       bool clearScreen = false);

// The code point a terminal cell of the small picture shows for a shape: mask's sub-cells
// (bit 0 the top left, then left to right, top to bottom) in the foreground.
char32_t shapeCodePoint(Shapes shapes, unsigned mask);

// The UTF-8 glyph of a console character (code page 437; 0 shows as a space).
const char* glyphUtf8(unsigned char character);

// The SGR parameters (no CSI, no final 'm') that select console colour index as foreground or
// background in a mode; in Colour8 the foreground carries its bold or normal weight.
std::string colourParameters(ColourMode mode, bool background, int index);

// The xterm-256 entry (16-255) nearest to an 8-bit colour, and that entry's colour.
int nearestXterm256(int red, int green, int blue);
std::uint32_t xterm256Rgb(int entry);

} // namespace zora6
