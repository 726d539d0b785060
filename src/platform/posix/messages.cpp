/*
 * Holds the command-line help as one string built into the program and a hook for messages at exit
 * that does nothing here. The two functions share no state and can be called in any order. Neither
 * prints anything: the help text is handed back for the caller to write out.
 */
#include "platform/messages.h"

namespace zora6 {

// The pointer is to a string literal, so it stays valid for the whole run and must be neither
// freed nor written to.
const char* usageText() {
    // Adjacent literals join into one string with nothing between them, so each piece needs its
    // own \n and the spaces that line up its column. Sizes and defaults are plain text here: a
    // change to what an option does has to be repeated by hand.
    return "usage: zora6 [--colour=auto|true|256|16|8] [--charset=auto|utf8|ascii]\n"
           "             [--glyphs=KIND[,SHAPES]] [--palette=show|terminal] [--no-resize]\n"
           "             [--no-sound] [--data DIR] [--help] [--version]\n"
           "Plays the invitation in this terminal until a key is pressed.\n"
           "  --colour=MODE   colours sent to the terminal; auto decides from what the terminal\n"
           "                  answers, COLORTERM and terminfo\n"
           "  --charset=SET   utf8 shade characters or plain ascii; auto follows the locale\n"
           "  --glyphs=KIND   auto, shades or blocks: in true colour and 256 colours, cells as\n"
           "                  shade characters or as blocks of their mixed colour; auto takes\n"
           "                  blocks in true colour in kitty (it draws the shades with ink of\n"
           "                  its own), else shades\n"
           "  --glyphs=SHAPES halves, quadrants (with the eighth blocks) or sextants: below\n"
           "                  80x50 the picture is drawn from the frame in these; auto takes\n"
           "                  sextants in kitty, foot and WezTerm, half blocks on a Linux\n"
           "                  console, else quadrants (both: --glyphs=blocks,sextants)\n"
           "  --palette=WHOSE in 16 and 8 colours, where the terminal tells its 16 colours: show\n"
           "                  (the default) sets the standard console colours the shades are\n"
           "                  made for while the show runs and puts the terminal's own back\n"
           "                  after it; terminal keeps the terminal's own and mixes the shades\n"
           "                  from them\n"
           "  --no-resize     never ask a terminal smaller than 80x50 to grow\n"
           "  --no-sound      play silent, timed by the system clock\n"
           "  --data DIR      look for zora6.cfl and zora6.ogg in DIR first (then the working\n"
           "                  directory, beside the executable, <its folder>/../share/zora6 and\n"
           "                  <its folder>/../share/games/zora6)\n";
}

// A terminal keeps what was printed after the program ends.
void keepMessagesReadable() {}

} // namespace zora6
