// The cell -> terminal-byte encoder: what a terminal must receive to show the 80x50 cells.
// Pure (no terminal needed), so the demo's terminal layer, zora6-frames and the tests share it.
#pragma once

#include <string>

#include "core/frame.h"

namespace zora6 {

// Palette16: the 16 console colours as the terminal's own 30-37/90-97 and 40-47/100-107.
// TrueColour: the converter's palette as exact 24-bit RGB (38;2 / 48;2).
enum class ColourMode { Palette16, TrueColour };

// TrueColour when COLORTERM says "truecolor" or "24bit", else Palette16.
ColourMode colourModeFromEnvironment();

// The bytes of one frame: synchronized-output bracket, cursor hidden, the 80x50 cells placed
// centred in a terminal of termColumns x termRows (clipped when it is smaller), each cell's
// glyph in UTF-8 and a colour sequence only where foreground or background change. With
// clearScreen the screen is first cleared in the default colours (after a resize). Reuses
// out's capacity, so steady-state frames do not allocate.
void encodeCells(const CellBuffer& cells, ColourMode mode, int termColumns, int termRows,
                 std::string& out, bool clearScreen = false);

// The UTF-8 glyph of a console character (code page 437; 0 shows as a space).
const char* glyphUtf8(unsigned char character);

} // namespace zora6
