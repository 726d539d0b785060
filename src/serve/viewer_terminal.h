// The terminal a viewer watches in, decided from what its client told (TTYPE names,
// COLORTERM, the locale, the window size) by the same rules zora6 applies to its own
// terminal (display/terminal_choice), with defaults for what was not told.
#pragma once

#include <string>

#include "display/cell_encoder.h"
#include "display/terminal_choice.h"
#include "serve/telnet.h"

namespace zora6 {

// Where the client told nothing: 80 x 24 (the classic terminal, what netcat in most windows
// has), the 16 colours every colour terminal has, UTF-8 (what terminals send and show today).
constexpr int kDefaultColumns = 80, kDefaultRows = 24;
// No terminal is wider or taller; a larger size told is taken as this.
constexpr int kMaxTerminalSide = 1000;

// Looks up a terminal name's terminfo entry (the server's terminfo: the client's is not
// reachable), filling TerminalFacts' terminfo fields; term and colorTerm are the caller's.
using TerminfoLookup = TerminalFacts (*)(const std::string& term);

struct ViewerTerminal {
    TerminalFormat format;
    std::string term; // the name the decision used, or "" when none was told
    std::string why;  // what decided the colour mode
};

// The format for a viewer: the first TTYPE name (lower-cased, as terminfo names are) that has
// an entry decides with COLORTERM; without one, the first name (16 colours). The charset from
// LC_ALL, LC_CTYPE, LANG (the first told and not empty): UTF-8 when its codeset is; a locale
// without a codeset (C, POSIX) is ASCII; none told, UTF-8. synchronized is left false.
ViewerTerminal decideViewerTerminal(const TelnetTold& told, TerminfoLookup lookup);

// The size a viewer's terminal is taken to have from a NAWS report: a side of 0 (unknown)
// is the default's, a side past kMaxTerminalSide is cut to it.
void applyToldSize(const TelnetTold& told, TerminalFormat& format);

} // namespace zora6
