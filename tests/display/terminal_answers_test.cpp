/*
 * Checks how terminal replies are parsed and what is decided from them. Raw bytes go through
 * parseTerminalAnswers into a TerminalAnswers, from which the terminal's kind, colour mode, glyphs
 * and palette are derived. The recorded replies are shared by most of the tests, and each ends
 * with the device attributes reply (CSI ? ... c), the fence that marks a set of answers as
 * finished. The AnswerRound tests drive the same parsing over time: start a round, put bytes in
 * its buffer, take them in, then ask whether a decision is due. The last tests turn palettes back
 * into escape sequences and parse those again.
 */
#include "display/terminal_answers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/colour_converter.h"
#include "display/terminal_choice.h"

namespace zora6 {
namespace {

// The answers of real terminals to kTerminalQuestions, as read from their input under Xvfb
// (the palettes shortened to what each case needs).
const std::string kXterm =
    "\x1b[?2026;0$y\x1bP1$r0;48:2::1:2:3m\x1b\\\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c"
    "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"
    "\x1b]4;4;rgb:0000/0000/eeee\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
// The only recording whose mode 2026 reply has state 2, so the only one expected to give
// synchronizedOutput. The capability reply beginning P0 is a refusal and must not set
// capabilityRgb; the P1 reply after it supplies the 256 expected as capabilityColours.
const std::string kKitty =
    "\x1b[?2026;2$y\x1bP1$r48:2:1:2:3m\x1b\\\x1bP0+r524742\x1b\\\x1bP1+r436F=323536\x1b\\"
    "\x1bP>|kitty(0.26.5)\x1b\\\x1b[>1;4000;26c\x1b]4;15;rgb:ffff/ffff/ffff\x1b\\"
    "\x1b[8;22;71t\x1b[4;396;639t\x1b[6;18;9t\x1b[?62;c";
// The colour read-back here is a palette index (48;5;16), not the direct colour 1, 2, 3, so
// readBackDirect must stay false. With no version string, the 24 in the CSI > reply is what tells
// the terminal's kind.
const std::string kMlterm =
    "\x1b[?2026;0$y\x1bP1$r0;48;5;16m\x1b\\\x1bP0+r\x1b\\\x1bP1+r436F=323536\x1b\\"
    "\x1b[>24;279;0c\x1b[8;50;80t\x1b[4;950;800t\x1b[6;19;10t\x1b]l\x1b\\"
    "\x1b[?63;1;2;3;4;6;7;15;18;22;29c";
// rxvt-unicode ends each OSC answer with a lone ESC, and a title report with the 8-bit ST.
const std::string kUrxvt =
    "\x1b[?2026;0$y\x1b[>85;95;0c\x1b]4;0;rgb:0000/0000/0000\x1b\x1b]4;1;rgb:cdcd/0000/0000\x1b"
    "\x1b[8;50;80t\x1b[4;654;496t\x1b]l\x9c\x1b[?1;2c";
// The colour read-back is refused (P0$r), and state 4 for mode 2026 means permanently reset, so
// neither feature may be reported as present.
const std::string kVte =
    "\x1b[?2026;4$y\x1bP0$r\x1b\\\x1b[>65;7006;1c\x1b]4;3;rgb:aaaa/5555/0000\x1b\\"
    "\x1b[8;24;80t\x1b[4;408;640t\x1b]l\x1b\\\x1b[?65;1;9c";
// Its device kind is 1, the same as kitty's, so only the version string can tell the two apart.
// The palette answer ends with BEL while the version ends with ESC \, so both endings have to work
// within one stream.
const std::string kKonsole =
    "\x1bP>|Konsole 22.12.3\x1b\\\x1b[>1;115;0c\x1b]4;0;rgb:0000/0000/0000\x07"
    "\x1b[8;50;80t\x1b[4;850;640t\x1b[6;17;8t\x1b[?62;1;4c";
// Nothing here names the terminal: no version and no CSI > reply, hence TerminalKind::Unknown and
// deviceKind -1. Choosing its colour mode therefore has to rely on TERM.
const std::string kSt = "\x1b]4;0;rgb:0000/0000/0000\x07\x1b[?6c";
const std::string kAlacritty = "\x1b[>0;1700;1c\x1b[8;33;88t\x1b[4;594;792t\x1b[?6c";

TEST(TerminalAnswers, RealTerminals) {
    struct Case {
        const char* what;
        // Refers to the constants above, which outlive the table, so no recording is copied.
        const std::string& bytes;
        bool synchronized, direct;
        // The colour count from the capability reply, or -1 when there was none.
        int capColours;
        const char* version;
        // First parameter of the CSI > reply: 41 in "\x1b[>41;379;0c". An absent reply gives -1,
        // because 0 is a real value (alacritty).
        int deviceKind;
        TerminalKind kind;
        // The report carries rows before columns: "\x1b[8;22;71t" is 71 columns by 22 rows.
        int columns, rows; // CSI 8 t, -1 unanswered
        // Bit n is set when colour n was reported. The xterm recording has colours 0, 1 and 4, so
        // 1 + 2 + 16 = 0x13; kitty has only 15, so 0x8000.
        std::uint16_t palette;
    };
    const Case cases[] = {
        {"xterm", kXterm, false, true, -1, "XTerm(379)", 41, TerminalKind::Xterm, -1, -1, 0x13},
        {"kitty", kKitty, true, true, 256, "kitty(0.26.5)", 1, TerminalKind::Kitty, 71, 22, 0x8000},
        {"mlterm", kMlterm, false, false, 256, "", 24, TerminalKind::Mlterm, 80, 50, 0},
        {"urxvt", kUrxvt, false, false, -1, "", 85, TerminalKind::Urxvt, 80, 50, 0x3},
        {"vte", kVte, false, false, -1, "", 65, TerminalKind::Vte, 80, 24, 0x8},
        {"konsole", kKonsole, false, false, -1, "Konsole 22.12.3", 1, TerminalKind::Konsole, 80, 50,
         0x1},
        {"st", kSt, false, false, -1, "", -1, TerminalKind::Unknown, -1, -1, 0x1},
        {"alacritty", kAlacritty, false, false, -1, "", 0, TerminalKind::Alacritty, 88, 33, 0},
    };
    for (const Case& c : cases) {
        const TerminalAnswers a = parseTerminalAnswers(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(a.finished) << c.what;
        EXPECT_FALSE(a.otherInput) << c.what;
        // A smaller count would mean that part of a complete answer was left behind as if more of
        // it were still to come.
        EXPECT_EQ(a.consumed, c.bytes.size()) << c.what;
        EXPECT_EQ(a.synchronizedOutput, c.synchronized) << c.what;
        EXPECT_EQ(a.readBackDirect, c.direct) << c.what;
        EXPECT_FALSE(a.capabilityRgb) << c.what;
        EXPECT_EQ(a.capabilityColours, c.capColours) << c.what;
        EXPECT_EQ(a.version, c.version) << c.what;
        EXPECT_EQ(a.deviceKind, c.deviceKind) << c.what;
        EXPECT_EQ(terminalKind(a), c.kind) << c.what;
        EXPECT_EQ(a.textColumns, c.columns) << c.what;
        EXPECT_EQ(a.textRows, c.rows) << c.what;
        EXPECT_EQ(a.paletteKnown, c.palette) << c.what;
    }
    // Four-digit components are reduced to eight bits: cdcd becomes cd, 205, and eeee becomes ee,
    // 238.
    const TerminalAnswers xterm = parseTerminalAnswers(kXterm.data(), kXterm.size());
    EXPECT_EQ(xterm.palette[1].red, 205);
    EXPECT_EQ(xterm.palette[4].blue, 238);
    // Pixel reports also give height first: "\x1b[4;396;639t" is an area 639 wide and 396 high,
    // and "\x1b[6;18;9t" a cell 9 wide and 18 high.
    const TerminalAnswers kitty = parseTerminalAnswers(kKitty.data(), kKitty.size());
    EXPECT_EQ(kitty.areaWidth, 639);
    EXPECT_EQ(kitty.areaHeight, 396);
    EXPECT_EQ(kitty.cellWidth, 9);
    EXPECT_EQ(kitty.cellHeight, 18);
}

// Every answer read in two pieces, cut at every byte, gives what it gives read whole.
TEST(TerminalAnswers, CutAnywhere) {
    for (const std::string* bytes : {&kXterm, &kKitty, &kUrxvt, &kKonsole}) {
        const TerminalAnswers whole = parseTerminalAnswers(bytes->data(), bytes->size());
        // Both ends are included, so an empty first piece and an empty second piece are tried as
        // well.
        for (std::size_t cut = 0; cut <= bytes->size(); ++cut) {
            TerminalAnswers a;
            // This overload adds to an existing TerminalAnswers, which is how values found in the
            // first piece survive the second call. An answer cut in the middle is left unconsumed.
            parseTerminalAnswers(bytes->data(), cut, a);
            // Must stop the test on failure: substr below throws when its start lies beyond the
            // end of the string.
            ASSERT_LE(a.consumed, cut);
            // A cut can fall right after an ESC, which must be kept as a possible start of an
            // answer and not reported as a key.
            ASSERT_FALSE(a.otherInput) << "cut at " << cut;
            // The unconsumed tail is offered again together with the new bytes. It has to be built
            // before the next call, since consumed then counts from the start of that call's
            // buffer.
            const std::string rest = bytes->substr(a.consumed);
            parseTerminalAnswers(rest.data(), rest.size(), a);
            ASSERT_EQ(a.consumed, rest.size()) << "cut at " << cut;
            EXPECT_EQ(a.finished, whole.finished);
            EXPECT_EQ(a.readBackDirect, whole.readBackDirect);
            EXPECT_EQ(a.version, whole.version);
            EXPECT_EQ(a.paletteKnown, whole.paletteKnown) << "cut at " << cut;
            EXPECT_EQ(a.textRows, whole.textRows);
        }
    }
}

// Malformed, refused or unwanted answers are still answers: they are consumed without a value and
// without setting otherInput. Only bytes that cannot belong to an answer count as other input, and
// they do not stop the parser from finding the fence after them.
TEST(TerminalAnswers, GarbageKeysAndOddAnswers) {
    struct Case {
        const char* what;
        std::string bytes;
        bool finished, other, direct;
        std::size_t consumed;
        std::uint16_t palette;
    };
    // Six bytes long, which is part of most consumed counts below: the refused read-back is 7
    // bytes, so 7 + 6 = 13.
    const std::string da1 = "\x1b[?62c";
    // Stands in for the row's own length, which the row cannot easily name; no real input is that
    // long.
    constexpr std::size_t kAll = ~std::size_t{0}; // every byte consumed
    // Longer than the parser waits for. An unfinished string below the limit stays unconsumed, as
    // in "string cut off" with 0 bytes, but past the limit it is given up and swallowed whole as
    // other input.
    const std::string longString = "\x1bP" + std::string(kLongestAnswer + 10, 'x');
    // Read-back counts as direct only for exactly 1, 2, 3: the row ending in 33 differs in one
    // component and fails. A lone ESC after the fence is left in the input, 6 bytes consumed of 7,
    // because it may begin another sequence.
    const Case cases[] = {
        {"a key before the answers", "q" + da1, true, true, false, 7, 0},
        {"an arrow key", "\x1b[A" + da1, true, true, false, 9, 0},
        {"escape key alone at the end", da1 + "\x1b", true, false, false, 6, 0},
        {"a key after the answers", da1 + "x", true, true, false, 7, 0},
        {"read-back of a 256-colour index", "\x1bP1$r48;5;16m\x1b\\" + da1, true, false, false,
         kAll, 0},
        {"read-back with ; separators", "\x1bP1$r0;48;2;1;2;3m\x1b\\" + da1, true, false, true,
         kAll, 0},
        {"read-back of another colour", "\x1bP1$r48;2;1;2;33m\x1b\\" + da1, true, false, false,
         kAll, 0},
        {"read-back refused", "\x1bP0$r\x1b\\" + da1, true, false, false, 13, 0},
        {"palette entry with two digits", "\x1b]4;2;rgb:00/cd/00\a" + da1, true, false, false, 25,
         0x4},
        {"palette entry out of range", "\x1b]4;16;rgb:00/cd/00\a" + da1, true, false, false, 26, 0},
        {"palette entry malformed", "\x1b]4;2;rgb:00/cd\a" + da1, true, false, false, 22, 0},
        {"palette entries in one answer", "\x1b]4;0;rgb:0/0/0;1;rgb:f/0/0\a" + da1, true, false,
         false, 34, 0x3},
        {"unterminated string", longString, false, true, false, longString.size(), 0},
        {"string cut off", "\x1b]4;2;rgb:00", false, false, false, 0, 0},
        {"capability with bad hex", "\x1bP1+r43G=32\x1b\\" + da1, true, false, false, 19, 0},
        {"nothing", "", false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const TerminalAnswers a = parseTerminalAnswers(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(a.finished, c.finished) << c.what;
        EXPECT_EQ(a.otherInput, c.other) << c.what;
        EXPECT_EQ(a.readBackDirect, c.direct) << c.what;
        EXPECT_EQ(a.consumed, c.consumed == kAll ? c.bytes.size() : c.consumed) << c.what;
        EXPECT_EQ(a.paletteKnown, c.palette) << c.what;
    }
}

// The mode comes from the answers, TERM and terminfo together. The same kSt bytes appear under two
// TERM values, and a bare fence must not lower the 256 colours terminfo already promises.
TEST(TerminalAnswers, ColourModeFromWhatTheTerminalSays) {
    struct Case {
        const char* what;
        const char* term;
        int terminfoColours;
        std::string answers;
        ColourMode mode;
    };
    const Case cases[] = {
        {"xterm reads a direct colour back", "xterm", 8, kXterm, ColourMode::TrueColour},
        {"mlterm: a 256-colour read-back", "mlterm", 8, kMlterm, ColourMode::Colour256},
        {"rxvt-unicode by its attributes", "rxvt", 8, kUrxvt, ColourMode::Colour256},
        {"screen by its attributes", "screen", 8, "\x1b[>83;40900;0c\x1b[?1;2c",
         ColourMode::Colour256},
        {"VTE 0.70", "xterm", 8, kVte, ColourMode::TrueColour},
        {"Konsole by name", "xterm", 8, kKonsole, ColourMode::TrueColour},
        {"st: only the attributes, known by its TERM", "st", 8, kSt, ColourMode::TrueColour},
        {"st-256color: known by its TERM", "st-256color", 256, kSt, ColourMode::TrueColour},
        {"answers never worse than terminfo", "xterm-256color", 256, "\x1b[?6c",
         ColourMode::Colour256},
        {"nothing answered", "xterm", 8, "", ColourMode::Palette16},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so no fact carries over. The flags set below are the same in
        // every row, leaving TERM, the terminfo count and the answers as the only differences.
        TerminalFacts facts;
        facts.termSet = facts.terminfoFound = true;
        facts.term = c.term;
        facts.terminfoColours = c.terminfoColours;
        facts.asked = true;
        facts.answers = parseTerminalAnswers(c.answers.data(), c.answers.size());
        EXPECT_EQ(chooseColourMode(facts).mode, c.mode)
            << c.what << ": " << chooseColourMode(facts).why;
    }
}

// The console numbers colours with red and blue exchanged compared with the terminal, so 1 and 4
// swap, as do 9 and 12, while 8 and 15 keep their places. Components also go from 0..255 to 0..63.
TEST(TerminalAnswers, ReportedPaletteInConsoleOrder) {
    std::string bytes;
    // In the terminal's order, indexed by the number sent in the OSC 4 answer.
    const char* colours[16] = {
        "0000/0000/0000", "cdcd/0000/0000", "0000/cdcd/0000", "cdcd/cdcd/0000",
        "0000/0000/eeee", "cdcd/0000/cdcd", "0000/cdcd/cdcd", "e5e5/e5e5/e5e5",
        "7f7f/7f7f/7f7f", "ffff/0000/0000", "0000/ffff/0000", "ffff/ffff/0000",
        "5c5c/5c5c/ffff", "ffff/0000/ffff", "0000/ffff/ffff", "ffff/ffff/ffff"};
    for (int n = 0; n < 16; ++n)
        bytes += "\x1b]4;" + std::to_string(n) + ";rgb:" + colours[n] + "\x1b\\";
    PaletteEntry palette[16] = {};
    // Half of the 422 bytes holds eight whole entries, 0 to 7, and the start of the ninth. A
    // partial palette must be refused, not filled in.
    const TerminalAnswers some = parseTerminalAnswers(bytes.data(), bytes.size() / 2);
    EXPECT_FALSE(reportedPalette(some, palette)) << "half the colours";
    const TerminalAnswers all = parseTerminalAnswers(bytes.data(), bytes.size());
    ASSERT_TRUE(reportedPalette(all, palette));
    // Scaling rounds to the nearest level: 205 * 63 / 255 is 50.6, so 51.
    EXPECT_EQ(palette[4].red, 51); // console 4 is red: the terminal's 1, 205 of 255
    EXPECT_EQ(palette[4].blue, 0);
    EXPECT_EQ(palette[1].blue, 59);  // console 1 is blue: the terminal's 4, 238
    EXPECT_EQ(palette[8].green, 31); // 127: the terminal's grey, a real colour here
    EXPECT_EQ(palette[9].blue, 63);  // console 9 bright blue: the terminal's 12 (92, 92, 255)
    // 92 * 63 / 255 is 22.7; rounding down would give 22.
    EXPECT_EQ(palette[9].red, 23);
    EXPECT_EQ(palette[15].green, 63);
}

TEST(TerminalAnswers, TitlesSizesAndGlyphsByTerminal) {
    struct Case {
        const char* what;
        const std::string& bytes;
        bool titleStack, growsUnseen;
        Glyphs autoGlyphs; // in true colour
    };
    const Case cases[] = {
        {"xterm", kXterm, true, false, Glyphs::Shades},
        {"kitty", kKitty, true, false, Glyphs::Blocks},
        {"mlterm", kMlterm, true, false, Glyphs::Shades},
        {"urxvt", kUrxvt, false, false, Glyphs::Shades},
        {"st", kSt, false, false, Glyphs::Shades},
        {"konsole", kKonsole, false, true, Glyphs::Shades},
        {"vte", kVte, true, false, Glyphs::Shades},
    };
    // Auto picks blocks only for kitty in true colour. An explicit choice is kept, except that
    // blocks in 16 colours fall back to shades.
    for (const Case& c : cases) {
        const TerminalAnswers a = parseTerminalAnswers(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(titleStackKnown(a), c.titleStack) << c.what;
        EXPECT_EQ(growsUnseen(a), c.growsUnseen) << c.what;
        EXPECT_EQ(glyphsFor(GlyphChoice::Auto, ColourMode::TrueColour, a), c.autoGlyphs) << c.what;
        // In 256 colours a block takes the cube's nearest colour: shades mix closer, kitty too
        // (at 80x50, error 10.4 as shades against 13.2 as blocks).
        EXPECT_EQ(glyphsFor(GlyphChoice::Auto, ColourMode::Colour256, a), Glyphs::Shades) << c.what;
        EXPECT_EQ(glyphsFor(GlyphChoice::Blocks, ColourMode::Palette16, a), Glyphs::Shades)
            << c.what;
        EXPECT_EQ(glyphsFor(GlyphChoice::Shades, ColourMode::TrueColour, a), Glyphs::Shades)
            << c.what;
        EXPECT_EQ(glyphsFor(GlyphChoice::Blocks, ColourMode::Colour256, a), Glyphs::Blocks)
            << c.what;
    }
}

// The answers read while the show runs, as the terminal layer reads them: whatever the input
// has at each moment, then the question whether to decide now. A fast terminal's answers come
// before the first frame's look at the input, a slow one's after it, in pieces, with keys
// between them, or never.
TEST(AnswerRound, DecidesOnceWhenTheAnswersAreInOrTheWaitIsOver) {
    struct Step {
        int atMs;          // after the questions
        std::string bytes; // what the input has then
        bool due;          // the decision is made now
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // key is also set by bytes that turn out not to be an answer; reading tells whether the
        // round still accepts answers.
        bool key, finished, reading; // after the last step
        std::uint16_t palette;
    };
    // Byte 86 of 173, which is exactly the end of the answer for colour 0. The "q" case depends on
    // that: the key lands between two answers, not inside one. Check this again if kXterm changes.
    const std::size_t half = kXterm.size() / 2;
    const std::string first = kXterm.substr(0, half), second = kXterm.substr(half);
    const std::string fence = "\x1b[?62c";
    // Stops two characters into "rgb:" of colour 1, so only colour 0 is complete and the expected
    // palette is 0x1.
    const std::string cutOff = kXterm.substr(0, kXterm.find("\x1b]4;1;") + 8);
    // The last four bytes are ";28c", so this cut falls inside the fence itself.
    const std::string fenceStart = kXterm.substr(0, kXterm.size() - 4);
    const std::string fenceEnd = kXterm.substr(kXterm.size() - 4);
    const int wait = static_cast<int>(kAnswerWaitMicros / 1000);
    const int late = static_cast<int>(kLateAnswerMicros / 1000);
    // Exactly one step of each case is due. When the wait runs out first, the decision is made
    // without the fence, yet reading goes on until the late limit, and the decision is not made a
    // second time.
    const Case cases[] = {
        {"answers before the first look",
         {{1, kXterm, true}, {40, "", false}},
         false,
         true,
         false,
         0x13},
        {"answers after the first frames",
         {{0, "", false}, {40, "", false}, {80, kXterm, true}, {120, "", false}},
         false,
         true,
         false,
         0x13},
        {"answers split over reads, the fence too",
         {{5, first, false}, {9, fenceStart.substr(half), false}, {12, fenceEnd, true}},
         false,
         true,
         false,
         0x13},
        {"a key between answers",
         {{5, first, false}, {6, "q", false}, {9, second, true}},
         true,
         true,
         false,
         0x13},
        {"a key after the fence, in the same read",
         {{5, kXterm + "x", true}},
         true,
         true,
         false,
         0x13},
        {"nothing answers: decided when the wait is over, answers still read",
         {{0, "", false}, {wait - 1, "", false}, {wait, "", true}, {wait + 500, "", false}},
         false,
         false,
         true,
         0},
        {"answers that never end, the last cut off",
         {{5, cutOff, false}, {wait, "", true}, {late + 1, "", false}},
         true, // the piece left is input that is no answer: an escape key, say
         false,
         false,
         0x1},
        {"a key alone: the answers are still waited for",
         {{5, "x", false}, {40, "", false}, {wait, "", true}},
         true,
         false,
         true,
         0},
        {"an answer that waited while the show was held up is read as one",
         {{5, "", false}, {late + 500, fence, true}},
         false,
         true,
         false,
         0},
    };
    for (const Case& c : cases) {
        AnswerRound round;
        startAnswerRound(round, 1000);
        for (const Step& step : c.steps) {
            // The round starts at 1000 microseconds, not 0, so the limits have to be measured from
            // its start and not from the clock's zero.
            const std::uint64_t now = 1000 + static_cast<std::uint64_t>(step.atMs) * 1000;
            // Acts like a read into the free part of the buffer: new bytes follow the unfinished
            // piece kept from earlier steps, and no more are copied than fit.
            const std::size_t n = std::min(step.bytes.size(), sizeof round.bytes - round.length);
            std::memcpy(round.bytes + round.length, step.bytes.data(), n);
            takeAnswerInput(round, n);
            // Comes after the input is taken in. In the held-up case the fence arrives at late +
            // 500 ms and must still count; ending the round first would lose it.
            endLateAnswers(round, now);
            EXPECT_EQ(answersDue(round, now), step.due) << c.what << " at " << step.atMs << " ms";
        }
        EXPECT_EQ(round.keyArrived, c.key) << c.what;
        EXPECT_EQ(round.answers.finished, c.finished) << c.what;
        EXPECT_EQ(round.reading, c.reading) << c.what;
        EXPECT_EQ(round.answers.paletteKnown, c.palette) << c.what;
    }
}

// The size asked again after the request to grow: a second round on the same answers.
TEST(AnswerRound, ASecondRoundAddsToTheFirstsAnswers) {
    AnswerRound round;
    startAnswerRound(round, 0);
    std::memcpy(round.bytes, kKitty.data(), kKitty.size());
    takeAnswerInput(round, kKitty.size());
    ASSERT_TRUE(answersDue(round, 1000));
    // Restarting clears the finished state but keeps the values already read, such as the version.
    // The first round's fence must not make the second one due.
    startAnswerRound(round, 2000);
    EXPECT_FALSE(answersDue(round, 3000)) << "the second fence is waited for";
    const std::string size = "\x1b[8;28;110t\x1b[?62c";
    // Copying to the start of the buffer is right only because the first round consumed all of
    // kKitty and left no piece waiting there.
    std::memcpy(round.bytes, size.data(), size.size());
    takeAnswerInput(round, size.size());
    EXPECT_TRUE(answersDue(round, 4000));
    EXPECT_EQ(round.answers.textColumns, 110);
    EXPECT_EQ(round.answers.textRows, 28);
    EXPECT_EQ(round.answers.version, "kitty(0.26.5)");
    EXPECT_FALSE(round.keyArrived);
}

// The way out looks for the fence alone, in whatever pieces the input gives.
TEST(AnswerRound, FenceFoundInAnyPieces) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool found;
    };
    // The fence needs the whole form ESC [ ? ... c. A ">" in place of "?", a "$y" ending, or a "c"
    // on its own must not match.
    const Case cases[] = {
        {"whole", {"\x1b[?62;22c"}, true},
        {"after other answers", {kKonsole}, true},
        {"cut anywhere", {"\x1b", "[", "?6", "2;", "c"}, true},
        {"no parameters", {"\x1b[?c"}, true},
        {"secondary attributes are no fence", {"\x1b[>41;379;0c"}, false},
        {"another answer", {"\x1b[?2026;2$y"}, false},
        {"a key", {"c"}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        // Carries the progress of the match from one piece to the next and must begin at 0 for
        // each new search.
        int state = 0;
        bool found = false;
        for (const std::string& piece : c.pieces)
            found = found || findAnswerFence(piece.data(), piece.size(), state);
        EXPECT_EQ(found, c.found) << c.what;
    }
}

// The console colours set for the show read back as the console palette; the terminal's own
// set back as it gave them.
TEST(AnswerRound, PaletteSetForTheShowAndSetBack) {
    const std::string show = consolePaletteSequence();
    // Setting a colour and reporting one use the same OSC 4 form, so the answer parser can check
    // the sequence that is sent.
    const TerminalAnswers set = parseTerminalAnswers(show.data(), show.size());
    EXPECT_FALSE(set.otherInput);
    PaletteEntry levels[16];
    ASSERT_TRUE(reportedPalette(set, levels)) << "all 16, each a sequence of its own";
    for (int i = 0; i < 16; ++i) {
        if (i == 8)
            continue; // the standard table's unused entry: set to the usual dark grey
        EXPECT_EQ(levels[i].red, ConsolePalette[i].red) << i;
        EXPECT_EQ(levels[i].green, ConsolePalette[i].green) << i;
        EXPECT_EQ(levels[i].blue, ConsolePalette[i].blue) << i;
    }
    // Level 32 becomes 32 * 255 / 63 = 129.5, rounded to 130, hex 82, written twice to fill four
    // digits. It is sent as colour 1 because the console's red is entry 4.
    EXPECT_NE(show.find("\x1b]4;1;rgb:8282/0000/0000\x1b\\"), std::string::npos)
        << "the terminal's 1 is the console's red, level 32 of 63";

    std::string theirs;
    // Colour 3 has components of two digits and one digit; the others use four digits whose two
    // halves differ, so a loss of precision would show.
    for (int n = 0; n < 16; ++n)
        theirs += "\x1b]4;" + std::to_string(n) +
                  ";rgb:" + (n == 3 ? "b5/89/0" : "1234/5678/9abc") + "\x1b\\";
    const TerminalAnswers reported = parseTerminalAnswers(theirs.data(), theirs.size());
    const std::string back = reportedPaletteSequence(reported);
    // All four digits must survive. Rebuilt from eight bits, 1234 would come back as 1212.
    EXPECT_NE(back.find("\x1b]4;0;rgb:1234/5678/9abc\x1b\\"), std::string::npos) << back;
    EXPECT_NE(back.find("\x1b]4;3;rgb:b5b5/8989/0000\x1b\\"), std::string::npos)
        << "fewer digits: as X scales them";
    // Output is in a fixed four-digit form, so parsing it and writing it again must give the same
    // string.
    const TerminalAnswers again = parseTerminalAnswers(back.data(), back.size());
    EXPECT_EQ(reportedPaletteSequence(again), back);
    // Setting back is all or nothing: with only part of the colours known, the result is empty and
    // not a partial palette.
    const TerminalAnswers some = parseTerminalAnswers(theirs.data(), theirs.size() / 2);
    EXPECT_EQ(reportedPaletteSequence(some), "") << "not every colour reported";
}

} // namespace
} // namespace zora6
