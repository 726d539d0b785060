#include "demo/console.h"

#include <cstdint>
#include <cstdlib>

#include "platform/terminal.h"
#include "platform/time.h"

namespace zora6 {

namespace {

CellBuffer theCellBuffer{};

// Milliseconds since the system started, wrapping at 2^32 like a 32-bit tick count.
unsigned tickCount() { return static_cast<unsigned>(monotonicMicros() / 1000u); }

} // namespace

CellBuffer& cellBuffer() { return theCellBuffer; }

bool consoleAvailable() { return terminalAvailable(); }

void makeTemporaryTitle(char (&title)[81]) {
    for (int k = 0; k < 80; ++k)
        title[k] = static_cast<char>((std::rand() & 0x31) + 65);
    title[80] = '\0';
}

void openConsole(const TerminalOptions& options) {
    // A fresh 80x50 screen (the alternate screen), no wrapping at line ends, raw input.
    openTerminal(options);
    // The temporary title lets a window search find this program's own console window; a
    // terminal has no window to search for, and its titles would only flash by.
    if (terminalWindowFoundByTitle()) {
        std::srand(tickCount());
        char temporaryTitle[81];
        makeTemporaryTitle(temporaryTitle);
        setConsoleTitle(temporaryTitle);
        setConsoleTitle("Vellum4 console window - press alt-enter for fullscreen");
    }
    maximiseTerminal();
}

void presentCells() { presentTerminal(theCellBuffer); }

void presentConvertedCells(const FrameBuffer& frame) { presentTerminal(theCellBuffer, &frame); }

void setConsoleTitle(const char* text) { setTerminalTitle(text); }

bool consolePaletteChanged(PaletteEntry (&palette)[16]) { return terminalPaletteChanged(palette); }

void closeConsole() { restoreTerminal(); }

} // namespace zora6
