// The bytes that take a terminal over for the show and give it back: zora6's own terminal and
// the terminals zora6-serve knows only by what their clients told send the same ones.
#pragma once

#include <string>

#include "display/cell_encoder.h"

namespace zora6 {

// Alternate screen cleared, autowrap off, cursor hidden.
constexpr char kTakeScreen[] = "\x1b[?1049h\x1b[H\x1b[2J\x1b[?7l\x1b[?25l";
// Colours reset, cursor shown, autowrap on, main screen.
constexpr char kGiveScreenBack[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
// The title kept on the terminal's title stack (XTWINOPS 22), and taken back from it (23).
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kPopTitle[] = "\x1b[23;0t";
// For a viewer's terminal, the title pushed and popped with the screen.
inline const std::string kTakeTerminal = std::string(kPushTitle) + kTakeScreen;
inline const std::string kGiveTerminalBack = std::string(kGiveScreenBack) + kPopTitle;
// Does the terminal know mode 2026 (DECRQM), then the device attributes, which every terminal
// answers: their answer ends the wait (parseTerminalAnswers reads both).
constexpr char kSynchronizedQuery[] = "\x1b[?2026$p\x1b[c";

// OSC 0 window title: terminalTitle(text), control bytes dropped, the others shown as their
// console glyphs (in ASCII only the ASCII ones).
std::string titleSequence(const char* text, Charset charset);

} // namespace zora6
