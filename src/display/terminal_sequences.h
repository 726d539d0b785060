// The bytes that take a viewer's terminal over for the show and give it back, for a front end
// that writes to terminals it knows only by what their clients told (zora6-serve): the same
// take-over and give-back zora6 sends its own terminal, the title pushed and popped with them.
#pragma once

#include <string>

#include "display/cell_encoder.h"

namespace zora6 {

// Title pushed, alternate screen cleared, autowrap off, cursor hidden.
constexpr char kTakeTerminal[] = "\x1b[22;0t\x1b[?1049h\x1b[H\x1b[2J\x1b[?7l\x1b[?25l";
// Colours reset, cursor shown, autowrap on, main screen, title popped.
constexpr char kGiveTerminalBack[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l\x1b[23;0t";
// Does the terminal know mode 2026 (DECRQM), then the device attributes, which every terminal
// answers: their answer ends the wait (parseTerminalAnswers reads both).
constexpr char kSynchronizedQuery[] = "\x1b[?2026$p\x1b[c";

// OSC 0 window title: terminalTitle(text), control bytes dropped, the others shown as their
// console glyphs (in ASCII only the ASCII ones).
std::string titleSequence(const char* text, Charset charset);

} // namespace zora6
