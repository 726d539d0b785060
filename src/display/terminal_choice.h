// Decisions about the terminal the show runs in, as pure functions of what was found out about
// it (environment, terminfo, locale), so that each rule is testable without a terminal. The
// platform gathers the facts; the options can force any decision.
#pragma once

#include <string>

#include "display/cell_encoder.h"
#include "display/colour_converter.h"
#include "display/terminal_answers.h"

namespace zora6 {

enum class ColourChoice { Auto, True, Colours256, Colours16, Colours8 };
enum class CharsetChoice { Auto, Utf8, Ascii };
enum class GlyphChoice { Auto, Shades, Blocks };
// The small picture's shapes (below 80x50), chosen with the same option.
enum class ShapeChoice { Auto, Halves, Quadrants, Sextants };
// Whose 16 colours a terminal in 16 or 8 colours shows the show in, where it reported its own
// (OSC 4). Show: the console colours the shade table is made for (kConsoleColours) are set
// for the show, and the terminal's own set back after it. Terminal: the terminal's own are
// kept, and the shades mixed for them.
enum class PaletteChoice { Show, Terminal };

// "auto", "true", "256", "16", "8" / "auto", "utf8", "ascii"; false for anything else.
bool parseColourChoice(const std::string& text, ColourChoice& choice);
bool parseCharsetChoice(const std::string& text, CharsetChoice& choice);
// "show", "terminal"; false for anything else.
bool parsePaletteChoice(const std::string& text, PaletteChoice& choice);
// "auto", "shades", "blocks"; false for anything else.
bool parseGlyphChoice(const std::string& text, GlyphChoice& choice);
// --glyphs: a word or two joined by ',': "auto", "shades" or "blocks" (how cells shown 1:1
// look), "halves", "quadrants" or "sextants" (the shapes of a picture smaller than 80x50),
// each set at most once ("blocks,sextants"); false for anything else. What a word leaves
// unsaid stays auto.
bool parseGlyphChoices(const std::string& text, GlyphChoice& glyphs, ShapeChoice& shapes);

// Which terminal answered: XTVERSION's name, or else what its secondary device attributes
// say (41 xterm, 65 VTE, 85 rxvt-unicode, 83 screen, 84 tmux, 24 mlterm, 0;n;1 alacritty).
enum class TerminalKind {
    Unknown,
    Xterm,
    Kitty,
    Vte,
    Konsole,
    Mlterm,
    Alacritty,
    Urxvt,
    Screen,
    Tmux,
    WezTerm,
    Foot
};
TerminalKind terminalKind(const TerminalAnswers& answers);
const char* terminalKindName(TerminalKind kind);

// What is known of the terminal.
struct TerminalFacts {
    bool termSet = false;
    std::string term;      // TERM
    std::string colorTerm; // COLORTERM
    bool terminfoFound = false;
    int terminfoColours = -1; // max_colors (tigetnum "colors"), -1 when the entry has none
    bool terminfoRgb = false; // the RGB or Tc extension
    bool asked = false;       // the terminal was asked about itself (answers below)
    TerminalAnswers answers;
};

struct ColourDecision {
    ColourMode mode;
    std::string why; // what decided it, for the note after the show
};

// True colour where COLORTERM says truecolor/24bit, the terminal read a direct colour back
// (DECRQSS), knows XTGETTCAP RGB, is a terminal known to show direct colours (kitty, VTE 0.36
// or later, Konsole, WezTerm, foot; st by its TERM) or its terminfo entry has RGB/Tc. 256 where the
// entry has 256 colours or more, XTGETTCAP Co says so, the read-back came back as a 256-colour
// index or the terminal is one known to have them (xterm, rxvt-unicode, mlterm, screen, tmux). A
// Linux or BSD console (TERM linux*, cons*) whose entry has fewer than 16: 8; anything else, an
// unknown entry included: the 16 colours.
ColourDecision chooseColourMode(const TerminalFacts& facts);

// The terminal's own 16 colours where it reported all of them (OSC 4), on the converter's
// 6-bit scale and in console order (bit 0 blue, bit 2 red); false (out untouched) otherwise.
bool reportedPalette(const TerminalAnswers& answers, PaletteEntry (&out)[16]);
// The same as 0xRRGGBB, as they were reported (TerminalFormat::palette).
bool reportedColours(const TerminalAnswers& answers, std::uint32_t (&out)[16]);

// OSC 4 setting the terminal's 16 colours to the console colours (kConsoleColours, colour 8
// the usual dark grey), in the terminal's numbering.
std::string consolePaletteSequence();
// OSC 4 setting back the 16 colours the terminal reported, as it gave them (not OSC 104, which
// would reset them to its configured ones and lose a palette set while it ran); empty unless
// all 16 were reported.
std::string reportedPaletteSequence(const TerminalAnswers& answers);

// The terminal's number of console colour index (console order has blue in bit 0 and red in
// bit 2, the terminal's the other way round; intensity is bit 3 in both).
constexpr int terminalColourIndex(int console) {
    return (console & 8) | (console & 1) << 2 | (console & 2) | (console & 4) >> 2;
}

// Colours in the terminal's numbering, 8 bits per channel, as the converter's palette: console
// order, 6-bit levels rounded (255 -> 63, 205 -> 51).
void paletteLevels(const ReportedColour (&colours)[16], PaletteEntry (&out)[16]);

// Whether a title set on the terminal can be put back: terminals known to keep a title stack
// (CSI 22/23 t): xterm, kitty, VTE, mlterm, alacritty, tmux, WezTerm, foot. rxvt-unicode and
// st have none, and others are not known to.
bool titleStackKnown(const TerminalAnswers& answers);

// Whether a terminal told to grow to a size may take it without showing it: Konsole makes its
// text area that large inside a window that stays as it was, and reports the new size.
bool growsUnseen(const TerminalAnswers& answers);

// Shades, or blocks in the mixed colour, for a terminal in a colour mode: Blocks needs true
// colour or 256 colours (the shades are kept otherwise). Auto takes blocks in true colour in
// kitty, which draws the shade characters with ink of its own (its light shade a quarter's
// ink, its medium less than half); elsewhere the shades, measured as near or nearer (in 256
// colours the blocks' colours are the cube's, farther off than the shades' mixture).
Glyphs glyphsFor(GlyphChoice choice, ColourMode mode, const TerminalAnswers& answers);

ColourMode colourModeFor(ColourChoice choice, const TerminalFacts& facts);

// The shapes of the picture below 80x50. Auto: sextants in the terminals known to draw them
// whatever their font (kitty, foot, WezTerm: they draw block elements themselves), half blocks
// on a Linux or BSD console (its fonts have code page 437's blocks and nothing more), else
// quadrants (U+2596-259F, in the fixed and the usual outline fonts since Unicode 3.2, with
// the eighth blocks U+2581-2587 and U+2594, there since Unicode 1.1).
Shapes shapesFor(ShapeChoice choice, const TerminalFacts& facts);

// A Linux or BSD console (TERM linux*, cons*): it shows what it does not know as text, so it
// is asked nothing but the device attributes.
bool isConsoleTerm(const std::string& term);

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
