// What a terminal says about itself when asked at start-up, read from its input as a pure
// function of the bytes, so that every answer (and every way an answer goes wrong) is testable
// without a terminal. The questions go out in one write, the primary device attributes last:
// every terminal answers those, and in order, so their answer ends the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zora6 {

// The questions, in the order they are sent (each a control sequence the terminal answers
// only if it knows it; the colours set for the read-back are reset before the questions end):
//   CSI ? 2026 $ p                  DECRQM: synchronized output known?
//   CSI 48;2;1;2;3 m DCS $ q m ST   DECRQSS: the background just set, read back (direct colour)
//   CSI 0 m
//   DCS + q 524742 ST, DCS + q 436F ST   XTGETTCAP: the RGB and Co capabilities
//   CSI > 0 q, CSI > c              XTVERSION, secondary device attributes: which terminal
//   OSC 4 ; 0 ; ? ; ... ; 15 ; ? ST the 16 colours of the palette
//   CSI 18 t, CSI 14 t, CSI 16 t    the text area in cells and in pixels, and one cell's pixels
//   CSI c                           primary device attributes: the end of the answers
extern const char kTerminalQuestions[];

// The background colour the read-back question sets, as the answer must give it back.
constexpr int kReadBackRed = 1, kReadBackGreen = 2, kReadBackBlue = 3;

// A reported colour, 8 bits per channel.
struct ReportedColour {
    std::uint8_t red, green, blue;
};

// Everything read so far; fields stay at their "not said" values until an answer sets them.
struct TerminalAnswers {
    bool finished = false;           // the primary device attributes arrived
    bool synchronizedOutput = false; // DECRPM said mode 2026 is known (1-4: set, reset, ...)
    bool otherInput = false;         // bytes that belong to no answer: keys typed meanwhile
    std::size_t consumed = 0;        // bytes read up to an unfinished answer, or all of them

    bool readBackDirect = false; // DECRQSS gave the direct background colour back
    bool capabilityRgb = false;  // XTGETTCAP: RGB is known
    int capabilityColours = -1;  // XTGETTCAP: Co, -1 unknown
    std::string version;         // XTVERSION's text ("XTerm(379)", "kitty(0.26.5)")
    int deviceKind = -1;         // secondary device attributes: first, second, third parameter
    int deviceVersion = -1;
    int deviceOption = -1;
    std::uint16_t paletteKnown = 0;  // bit n: colour n (the terminal's numbering) was reported
    ReportedColour palette[16] = {}; // by the terminal's numbering: 0 black, 1 red, 2 green, ...
    int textColumns = -1, textRows = -1; // CSI 8 ; rows ; columns t
    int areaWidth = -1, areaHeight = -1; // CSI 4 ; height ; width t, in pixels
    int cellWidth = -1, cellHeight = -1; // CSI 6 ; height ; width t, in pixels
};

// Reads the answers in bytes[0, length) into answers (fields already set are kept, so a buffer
// read in pieces can be parsed piece by piece); an answer cut off at the end is left unconsumed
// (answers.consumed tells how far it got). A string answer longer than kLongestAnswer without
// its end is taken as input that is no answer.
constexpr std::size_t kLongestAnswer = 512;
void parseTerminalAnswers(const char* bytes, std::size_t length, TerminalAnswers& answers);

// The same, from fresh answers.
TerminalAnswers parseTerminalAnswers(const char* bytes, std::size_t length);

} // namespace zora6
