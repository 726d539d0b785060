// What the terminal and the locale say about themselves: the environment, the terminfo entry
// (through ncurses' libtinfo) and the codeset of the user's locale.
#pragma once

#include <string>

#include "display/terminal_choice.h"

namespace zora6 {

// TERM, COLORTERM and the terminfo entry of TERM: its colours and RGB/Tc extensions.
TerminalFacts gatherTerminalFacts();

// The terminfo entry of a terminal name (its colours and RGB/Tc), for a terminal other than
// this process's own (a viewer's, told over the network); term and termSet are filled too.
TerminalFacts terminfoFacts(const std::string& term);

// The codeset (nl_langinfo(CODESET)) of the locale the environment names for LC_CTYPE.
std::string localeCodeset();

} // namespace zora6
