// The console the show is presented on: the one program-wide CellBuffer, opening the console,
// presenting the cells and setting the title. On Unix the console is the terminal.
#pragma once

#include "core/frame.h"
#include "display/colour_converter.h"
#include "platform/terminal.h"

namespace zora6 {

// The single program-wide cell buffer (all zeros at start); presentCells shows it.
CellBuffer& cellBuffer();

// Standard output is a terminal the console can open on. Check it before openConsole and
// report "zora6: standard output: not a terminal" with exit status 2 otherwise.
bool consoleAvailable();

// The 80-character temporary title: each character (rand() & 0x31) + 65, one of A B Q R a b q r.
void makeTemporaryTitle(char (&title)[81]);

// Opens the 80x50 console, with its temporary title, then the fixed console title; options
// say how a terminal is driven (colours, characters, whether its window may be resized).
void openConsole(const TerminalOptions& options = TerminalOptions{});

// Shows the whole CellBuffer and hides the cursor.
void presentCells();
// The same for the CellBuffer just converted from frame: a terminal smaller than 80x50 shows
// the frame itself.
void presentConvertedCells(const FrameBuffer& frame);

void setConsoleTitle(const char* text);

// True once, when the colours the console really shows for the 16 console colours became
// known and differ from the standard ones (a terminal that reported its palette and keeps it):
// the shade table is then built again for them.
bool consolePaletteChanged(PaletteEntry (&palette)[16]);

// Restores the terminal; call it on the way out of the main loop (safe to call twice).
void closeConsole();

} // namespace zora6
