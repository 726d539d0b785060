// The terminal under the console: takes over the tty (alternate screen, raw input, no
// autowrap, hidden cursor), presents one frame of cells per write(), sets the title and puts
// everything back on every way out, signals and crashes included.
#pragma once

#include <string>

#include "core/frame.h"
#include "display/terminal_choice.h"

namespace zora6 {

// Standard output is a terminal.
bool terminalAvailable();

// Why the terminal cannot show the picture ("standard output: not a terminal", "TERM=dumb
// cannot show the picture"), or empty when it can. Sends nothing to the terminal.
std::string terminalProblem();

// How the terminal is driven: the colour mode, characters and glyphs (auto: decided from the
// terminal), whose 16 colours a 16- or 8-colour terminal shows, and whether a terminal smaller
// than 80x50 may be asked to grow.
struct TerminalOptions {
    ColourChoice colour = ColourChoice::Auto;
    CharsetChoice charset = CharsetChoice::Auto;
    GlyphChoice glyphs = GlyphChoice::Auto;
    ShapeChoice shapes = ShapeChoice::Auto;
    PaletteChoice palette = PaletteChoice::Show;
    bool resizeWindow = true;
};

// Takes over the terminal: alternate screen cleared, autowrap off, cursor hidden, raw input
// (Ctrl-C is an ordinary key); the terminal asked about itself in one round trip, without
// waiting: the first frames go out with what the environment says (COLORTERM, terminfo), and
// the answers, read with the keys and never taken for one, make the decisions again once they
// are in or a deadline passes (colour mode, glyphs, palette; a full repaint where that changes
// the frames). Then, as the answers say: in 16 or 8 colours the console colours set for the
// show where the terminal reported its own (options.palette), the title pushed where the
// terminal keeps a title stack (elsewhere no title is set), a terminal smaller than 80x50
// asked to grow (unless options say no, or it is one that takes the size without showing it)
// and then what it shows; the colours, title and size put back on the way out. Restoration
// installed for exit and for every catchable signal that ends the process (which then ends as that
// signal would have), except those the program was started with ignored; SIGTSTP gives the terminal
// back before the stop and SIGCONT takes it again, with a full repaint. Keys come from standard
// input, the controlling terminal or, without one, the terminal standard output is. False (and
// nothing changed) when standard output is not a terminal.
bool openTerminal(const TerminalOptions& options = TerminalOptions{});

// True once, when the terminal's answers said the 16 colours it shows and the show keeps them
// (16 or 8 colours, PaletteChoice::Terminal): palette then holds them, in console order on the
// 6-bit scale. Until then the console colours are the ones shown.
bool terminalPaletteChanged(PaletteEntry (&palette)[16]);

// The console has a window that the program finds by a temporary title of its own (a Windows
// console); elsewhere no temporary title is set.
bool terminalWindowFoundByTitle();

// Shows the console window maximised where the platform has one to show so; a terminal's
// window is left as the user sized it.
void maximiseTerminal();

// One line for after the show about a decision that was guessed rather than chosen (the
// colour mode), or empty.
std::string terminalNote();

// Writes what changed since the last frame with one write() (nothing when nothing changed);
// the whole screen on the first frame and after a resize or anything else that may have
// cost the terminal what it showed. With the frame the cells were converted from, a terminal
// smaller than 80x50 draws that frame (sharper than the cells' looks).
void presentTerminal(const CellBuffer& cells, const FrameBuffer* frame = nullptr);

// OSC 0 window title where it can be put back (see openTerminal); control bytes are dropped,
// others shown as their console glyphs.
void setTerminalTitle(const char* text);

// Puts the terminal back as it was (colours, cursor, autowrap, main screen, title, mode) and
// drops unread input. Idempotent; does nothing if openTerminal did not take over.
void restoreTerminal();

// The descriptor keys arrive on (raw mode while the terminal is open), or -1.
int terminalInputFd();

// A key press is waiting on the terminal's input, or the terminal can no longer be used
// (terminalFailure says why): either ends the show. Never blocks, reads nothing.
bool terminalKeyWaiting();

// Blocks until a key press is waiting on the terminal's input or about timeoutMs milliseconds
// have passed, whichever comes first; true when a key is waiting (reads nothing). This is the
// main loop's sleep between frames, so it must not wake without cause: a signal may end it
// early, nothing else. timeoutMs <= 0 is terminalKeyWaiting. Without the terminal taken over
// it sleeps the timeout and returns false.
bool terminalWaitForKey(int timeoutMs);

// Why the terminal can no longer be used ("terminal: write failed: Input/output error",
// "terminal: gone (hung up)"), or empty. Once set, nothing more is written to it.
std::string terminalFailure();

} // namespace zora6
