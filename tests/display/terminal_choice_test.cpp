/*
 * Checks the decisions made about a terminal before anything is drawn on it: colour mode,
 * character set, whether its TERM can show the picture, the window title and what it answered to
 * queries. The functions under test get their input as arguments, so the tests share no state and
 * can run in any order. Most work through a local table of cases, and the failure messages name
 * the row. A TerminalFacts value carries the environment and terminfo findings into the colour and
 * TERM decisions.
 */
#include "display/terminal_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace zora6 {
namespace {

// The rows fix an order of precedence. A COLORTERM of truecolor or 24bit, or the terminfo RGB
// flag, gives TrueColour whatever the colour count: linux with 8 colours still gets it. Otherwise
// 256 colours give Colour256, while 88 and 16 fall to Palette16. With 8 colours the name decides:
// linux and cons25 get Colour8, xterm and screen get Palette16. Without a terminfo entry even
// linux gets Palette16.
TEST(TerminalChoice, ColourModeFromTermColortermAndTerminfo) {
    struct Case {
        const char* term;
        const char* colorTerm;
        bool found;
        // Holds -1 in the rows where no terminfo entry was found, so an unknown count stays
        // distinct from a real one.
        int colours;
        bool rgb;
        ColourMode mode;
    };
    const Case cases[] = {
        {"xterm-256color", "truecolor", true, 256, false, ColourMode::TrueColour},
        {"xterm", "24bit", true, 8, false, ColourMode::TrueColour},
        {"linux", "TrueColor", true, 8, false, ColourMode::TrueColour},
        {"xterm-direct", "", true, 0x1000000, true, ColourMode::TrueColour}, // RGB
        {"tmux-256color", "", true, 256, true, ColourMode::TrueColour},      // Tc
        {"xterm-256color", "", true, 256, false, ColourMode::Colour256},
        {"rxvt-unicode-256color", "rxvt", true, 256, false, ColourMode::Colour256},
        {"xterm-88color", "", true, 88, false, ColourMode::Palette16},
        {"xterm-16color", "", true, 16, false, ColourMode::Palette16},
        {"xterm", "", true, 8, false, ColourMode::Palette16},
        {"screen", "", true, 8, false, ColourMode::Palette16},
        {"no-such-terminal", "", false, -1, false, ColourMode::Palette16},
        {"linux", "", true, 8, false, ColourMode::Colour8},
        {"linux-16color", "", true, 16, false, ColourMode::Palette16},
        {"cons25", "", true, 8, false, ColourMode::Colour8},
        {"linux", "", false, -1, false, ColourMode::Palette16},
    };
    for (const Case& c : cases) {
        TerminalFacts facts;
        facts.termSet = true;
        facts.term = c.term;
        facts.colorTerm = c.colorTerm;
        facts.terminfoFound = c.found;
        facts.terminfoColours = c.colours;
        facts.terminfoRgb = c.rgb;
        const ColourDecision decision = chooseColourMode(facts);
        EXPECT_EQ(decision.mode, c.mode) << c.term << " COLORTERM=" << c.colorTerm;
        // The reason must be filled in for every outcome, the fallback for an unknown terminal
        // included.
        EXPECT_FALSE(decision.why.empty());
        // Auto must add nothing of its own: it has to give the same mode as calling
        // chooseColourMode directly.
        EXPECT_EQ(colourModeFor(ColourChoice::Auto, facts), c.mode) << c.term;
        // A choice on the command line wins over everything the terminal says.
        EXPECT_EQ(colourModeFor(ColourChoice::Colours8, facts), ColourMode::Colour8);
        EXPECT_EQ(colourModeFor(ColourChoice::True, facts), ColourMode::TrueColour);
    }
}

// Words must match exactly, including case: "true" is accepted but "True" is not, and "24" is no
// synonym for it.
TEST(TerminalChoice, OptionWords) {
    struct Case {
        const char* text;
        bool ok;
        ColourChoice choice;
    };
    const Case cases[] = {
        {"auto", true, ColourChoice::Auto},      {"true", true, ColourChoice::True},
        {"256", true, ColourChoice::Colours256}, {"16", true, ColourChoice::Colours16},
        {"8", true, ColourChoice::Colours8},     {"24", false, ColourChoice::Auto},
        {"", false, ColourChoice::Auto},         {"True", false, ColourChoice::Auto}};
    for (const Case& c : cases) {
        // Made anew for each row, so a word accepted earlier cannot supply the value expected
        // after a rejected one.
        ColourChoice choice = ColourChoice::Auto;
        EXPECT_EQ(parseColourChoice(c.text, choice), c.ok) << c.text;
        EXPECT_EQ(choice, c.choice) << c.text;
    }
    CharsetChoice charset = CharsetChoice::Auto;
    EXPECT_TRUE(parseCharsetChoice("ascii", charset));
    EXPECT_EQ(charset, CharsetChoice::Ascii);
    EXPECT_TRUE(parseCharsetChoice("utf8", charset));
    EXPECT_EQ(charset, CharsetChoice::Utf8);
    EXPECT_FALSE(parseCharsetChoice("latin1", charset));
}

// Spelling may vary in case and hyphen, but the whole name counts: UTF-16 shares a prefix with
// UTF-8 and still gives Ascii, as does an empty name.
TEST(TerminalChoice, CharsetFollowsTheLocaleCodeset) {
    for (const char* utf8 : {"UTF-8", "utf8", "utf-8", "UTF8"})
        EXPECT_EQ(charsetForCodeset(utf8), Charset::Utf8) << utf8;
    for (const char* other : {"ANSI_X3.4-1968", "ISO-8859-1", "", "UTF-16"})
        EXPECT_EQ(charsetForCodeset(other), Charset::Ascii) << other;
}

// The steps build on one facts object, so their order matters. Setting termSet while term is still
// empty separates an unset TERM from an empty one, which have different messages. An empty result
// means there is no problem.
TEST(TerminalChoice, NoPictureWithoutCursorPositioning) {
    TerminalFacts facts;
    EXPECT_EQ(termProblem(facts), "TERM unset cannot show the picture");
    facts.termSet = true;
    EXPECT_EQ(termProblem(facts), "TERM= cannot show the picture");
    facts.term = "dumb";
    EXPECT_EQ(termProblem(facts), "TERM=dumb cannot show the picture");
    facts.term = "vt100";
    EXPECT_EQ(termProblem(facts), "");
}

// A title is treated as clauses joined by " - ". Without the fullscreen key the Alt-Enter clause
// goes together with its separator, in either letter case, and "ESC quits" becomes "any key quits"
// with or without that key. Other titles, including "a - b", pass unchanged.
TEST(TerminalChoice, TitlesSayOnlyWhatATerminalDoes) {
    struct Case {
        const char* written;
        bool fullscreenKey; // a Windows console's window
        const char* shown;
    };
    const Case cases[] = {
        {"ZORA6 invitation - press Alt-Enter for fullscreen - ESC quits", false,
         "ZORA6 invitation - any key quits"},
        {"ZORA6 invitation - press Alt-Enter for fullscreen - ESC quits", true,
         "ZORA6 invitation - press Alt-Enter for fullscreen - any key quits"},
        {"Vellum4 console window - press alt-enter for fullscreen", false,
         "Vellum4 console window"},
        {"ABQRabqr", false, "ABQRabqr"},
        {"a - b", true, "a - b"},
        {"", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalTitle(c.written, c.fullscreenKey), c.shown) << c.written;
}

TEST(TerminalChoice, AnswersToTheStartUpQueries) {
    struct Case {
        const char* what;
        std::string bytes;
        bool finished, synchronized, other;
        // How many leading bytes were dealt with. An incomplete sequence at the end is not
        // counted, so it can be completed by later input.
        std::size_t consumed;
    };
    // This reply is what sets finished: a terminal that ignores the mode query still ends the
    // exchange with it. It is 9 bytes long and a mode report is 11, hence the 20 in the first
    // rows. States 1 and 2 in the report mean synchronized output can be switched; 0 and 4 mean it
    // cannot.
    const std::string da1 = "\x1b[?62;22c";
    const Case cases[] = {
        {"synchronized output set", "\x1b[?2026;1$y" + da1, true, true, false, 20},
        {"synchronized output reset", "\x1b[?2026;2$y" + da1, true, true, false, 20},
        {"mode not recognised", "\x1b[?2026;0$y" + da1, true, false, false, 20},
        {"permanently reset", "\x1b[?2026;4$y" + da1, true, false, false, 20},
        {"DECRQM ignored", da1, true, false, false, 9},
        {"a key typed meanwhile", "x" + da1, true, false, true, 10},
        {"escape key",
         "\x1b"
         "x" +
             da1,
         true, false, true, 11},
        {"answer cut off", "\x1b[?2026;2$y\x1b[?62", false, true, false, 11},
        {"cut off before y", "\x1b[?2026;2$", false, false, false, 0},
        {"nothing yet", "", false, false, false, 0},
    };
    for (const Case& c : cases) {
        const TerminalAnswers answers = parseTerminalAnswers(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(answers.finished, c.finished) << c.what;
        EXPECT_EQ(answers.synchronizedOutput, c.synchronized) << c.what;
        EXPECT_EQ(answers.otherInput, c.other) << c.what;
        EXPECT_EQ(answers.consumed, c.consumed) << c.what;
    }
}

} // namespace
} // namespace zora6
