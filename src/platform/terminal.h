// The terminal under the console: takes over the tty (alternate screen, raw input, no
// autowrap, hidden cursor), presents one frame of cells per write(), sets the title and puts
// everything back on every way out, signals and crashes included.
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
// clearScreen the screen is first cleared in the default colours (after a resize). Pure:
// usable without a terminal. Reuses out's capacity, so steady-state frames do not allocate.
void encodeCells(const CellBuffer& cells, ColourMode mode, int termColumns, int termRows,
                 std::string& out, bool clearScreen = false);

// The UTF-8 glyph of a console character (code page 437; 0 shows as a space).
const char* glyphUtf8(unsigned char character);

// Standard output is a terminal.
bool terminalAvailable();

// Takes over the terminal: title pushed, alternate screen cleared, autowrap off, cursor
// hidden, a resize to 80x50 asked for, raw input (Ctrl-C is an ordinary key); restoration
// installed for exit and for SIGINT/SIGTERM/SIGHUP/SIGSEGV/SIGABRT/SIGBUS/SIGFPE.
// False (and nothing changed) when standard output is not a terminal.
bool openTerminal();

// Asks the terminal to show its window maximised (terminals that cannot ignore it).
void maximiseTerminal();

// Writes one frame of cells with one write(); a resize is picked up here.
void presentTerminal(const CellBuffer& cells);

// OSC 0 window title; control bytes are dropped, others shown as their console glyphs.
void setTerminalTitle(const char* text);

// Puts the terminal back as it was (colours, cursor, autowrap, main screen, title, mode) and
// drops unread input. Idempotent; does nothing if openTerminal did not take over.
void restoreTerminal();

// The descriptor keys arrive on (raw mode while the terminal is open), or -1.
int terminalInputFd();

} // namespace zora6
