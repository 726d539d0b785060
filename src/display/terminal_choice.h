// Decisions about the terminal the show runs in, as pure functions of what was found out about
// it (environment, terminfo, locale), so that each rule is testable without a terminal. The
// platform gathers the facts; the options can force any decision.
#pragma once

#include <string>

#include "display/cell_encoder.h"

namespace zora6 {

enum class ColourChoice { Auto, True, Colours256, Colours16, Colours8 };
enum class CharsetChoice { Auto, Utf8, Ascii };

// "auto", "true", "256", "16", "8" / "auto", "utf8", "ascii"; false for anything else.
bool parseColourChoice(const std::string& text, ColourChoice& choice);
bool parseCharsetChoice(const std::string& text, CharsetChoice& choice);

// What is known of the terminal.
struct TerminalFacts {
    bool termSet = false;
    std::string term;      // TERM
    std::string colorTerm; // COLORTERM
    bool terminfoFound = false;
    int terminfoColours = -1;  // max_colors (tigetnum "colors"), -1 when the entry has none
    bool terminfoRgb = false;  // the RGB or Tc extension
};

struct ColourDecision {
    ColourMode mode;
    std::string why; // what decided it, for the note after the show
};

// COLORTERM truecolor/24bit or terminfo RGB/Tc: true colour; terminfo with 256 colours or
// more: 256; a Linux or BSD console (TERM linux*, cons*) whose entry has fewer than 16: 8;
// anything else, an unknown entry included: the 16 colours.
ColourDecision chooseColourMode(const TerminalFacts& facts);

ColourMode colourModeFor(ColourChoice choice, const TerminalFacts& facts);

// Utf8 where the locale's codeset is UTF-8 (any spelling: UTF-8, utf8), else Ascii.
Charset charsetForCodeset(const std::string& codeset);

// TERM unset, empty or "dumb": no cursor positioning, so no picture. Empty when it can.
std::string termProblem(const TerminalFacts& facts);

// "true colour", "256 colours", "16 colours", "8 colours".
const char* colourModeName(ColourMode mode);

// A window title that says only what a terminal does: a part that offers Alt-Enter for
// fullscreen is left out (unless the window has it, as a Windows console does), and "ESC
// quits" becomes "any key quits" (parts are separated by " - "). Other titles are unchanged.
std::string terminalTitle(const std::string& written, bool hasFullscreenKey = false);

} // namespace zora6

namespace zora6 {

// The terminal's answers to the start-up queries, read from its input: DECRPM for mode 2026
// (CSI ? 2026 ; Ps $ y, Ps 1-3: the terminal has synchronized output) and the primary device
// attributes (CSI ? ... c), which every terminal sends and which ends the answers.
struct TerminalAnswers {
    bool finished = false;           // the device attributes arrived
    bool synchronizedOutput = false; // DECRPM said mode 2026 is known
    bool otherInput = false;         // bytes that belong to no answer: keys typed meanwhile
    std::size_t consumed = 0;        // bytes read up to an unfinished answer, or all of them
};

// Reads the answers in bytes[0, length); an answer cut off at the end is left unconsumed.
TerminalAnswers parseTerminalAnswers(const char* bytes, std::size_t length);

} // namespace zora6
