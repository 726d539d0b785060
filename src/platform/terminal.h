// The terminal under the console: takes over the tty (alternate screen, raw input, no
// autowrap, hidden cursor), presents one frame of cells per write(), sets the title and puts
// everything back on every way out, signals and crashes included.
#pragma once

#include "core/frame.h"

namespace zora6 {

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

// A key press is waiting on the terminal's input (never blocks, reads nothing).
bool terminalKeyWaiting();

// Blocks until a key press is waiting on the terminal's input or about timeoutMs milliseconds
// have passed, whichever comes first; true when a key is waiting (reads nothing). This is the
// main loop's sleep between frames, so it must not wake without cause: a signal may end it
// early, nothing else. timeoutMs <= 0 is terminalKeyWaiting. Without the terminal taken over
// it sleeps the timeout and returns false.
bool terminalWaitForKey(int timeoutMs);

} // namespace zora6
