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

// The same on X's 16-bit scale, as the terminal gave it (rgb:cdcd/0000/0000; fewer digits
// scaled as X scales them), so that it can be set back exactly.
struct ExactColour {
    std::uint16_t red, green, blue;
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
    ExactColour paletteExact[16] = {};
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

// --- the answers read while the show runs -------------------------------------------------
// The first frame does not wait for the answers: it goes out with what the environment says,
// and the answers are read with the keys between frames. The decisions that take them wait
// for the primary device attributes or kAnswerWaitMicros after the questions, whichever comes
// first; input until kLateAnswerMicros is still read as answers (a slow link), and after it
// as keys.
constexpr std::uint64_t kAnswerWaitMicros = 250'000;
constexpr std::uint64_t kLateAnswerMicros = 2'000'000;
constexpr std::size_t kAnswerBufferBytes = 2048; // more than every answer to the questions

// One round of questions and what has been read of its answers. The platform reads the input
// into bytes + length (at most kAnswerBufferBytes - length), hands over the count with
// takeAnswerInput, and asks answersDue when to decide.
struct AnswerRound {
    TerminalAnswers answers;
    bool reading = false;      // the input's bytes are answers (until the fence or too late)
    bool decisionOwed = false; // answersDue has not said so yet for this round
    bool keyArrived = false;   // input that was no answer came (a key typed meanwhile)
    std::uint64_t askedAt = 0; // microseconds, the platform's monotonic clock
    std::size_t length = 0;    // bytes read, not yet parsed: the start of an answer cut off
    char bytes[kAnswerBufferBytes];
};

// The questions have just been sent. What the answers said before is kept (a second round adds
// to it); only the fence is expected again.
void startAnswerRound(AnswerRound& round, std::uint64_t nowMicros);

// count more bytes were read into round.bytes + round.length: parsed with what was left, keys
// among them noted. The fence, or a buffer full of what is no answer, ends the reading (bytes
// after the fence are a key).
void takeAnswerInput(AnswerRound& round, std::size_t count);

// After kLateAnswerMicros the round stops reading: what is left of an answer is a key. Read
// what is waiting on the input first, or an answer that came in time is taken for a key.
void endLateAnswers(AnswerRound& round, std::uint64_t nowMicros);

// True once a round: the fence arrived, reading ended, or kAnswerWaitMicros have passed.
bool answersDue(AnswerRound& round, std::uint64_t nowMicros);

// Looks for the fence (CSI ? ... c) in bytes, carried over calls in state (0 at the start).
// Async-signal-safe: the way out waits with it for answers still on their way, so that
// they are not echoed on the shell's screen.
bool findAnswerFence(const char* bytes, std::size_t length, int& state);

} // namespace zora6
