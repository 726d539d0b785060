/*
 * Recognises a terminal's answers among its input bytes and gathers them in a TerminalAnswers.
 * parseTerminalAnswers walks the bytes: a scan function finds where an escape sequence ends, a
 * take function stores what it says, and bytes that fit no answer raise otherInput, which is how
 * key presses are noticed. A sequence cut off at the end of the bytes stays unconsumed. An
 * AnswerRound carries this over several reads: startAnswerRound comes first, takeAnswerInput after
 * each read, and endLateAnswers and answersDue watch the clock. findAnswerFence stands apart and
 * keeps its own state.
 */
#include "display/terminal_answers.h"

#include <cstdio>
#include <cstring>

namespace zora6 {

// The plain device attributes question must stay last: terminals answer in order, so its answer
// tells that no earlier question is still open. The background colour is set just before it is
// read back and reset straight after; it has to be the colour takeReadBack searches for. The hex
// names are "RGB" (524742) and "Co" (436F).
const char kTerminalQuestions[] =
    "\x1b[?2026$p"
    "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"
    "\x1bP+q524742\x1b\\\x1bP+q436F\x1b\\"
    "\x1b[>0q\x1b[>c"
    "\x1b]4;0;?;1;?;2;?;3;?;4;?;5;?;6;?;7;?;8;?;9;?;10;?;11;?;12;?;13;?;14;?;15;?\x1b\\"
    "\x1b[18t\x1b[14t\x1b[16t"
    "\x1b[c";

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\a';
constexpr unsigned char kStringTerminator8 = 0x9C; // ST as one 8-bit byte

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Up to kMaxParameters decimal numbers separated by ';' (or ':'), each -1 when empty; false
// when the text holds anything else or a number too large to mean anything.
constexpr int kMaxParameters = 32;
// The values count only after readParameters has returned true; on false they may be partly
// filled.
struct Parameters {
    int value[kMaxParameters];
    int count = 0;
};

// The loop runs one step past the text, so that the last number is stored like one before a
// separator. "2026;2" gives 2026 and 2, "5;" gives 5 and -1, and an empty text gives one
// parameter, -1, so count is at least 1 on success.
bool readParameters(const char* text, std::size_t length, Parameters& out) {
    out.count = 0;
    int value = -1;
    for (std::size_t k = 0; k <= length; ++k) {
        if (k == length || text[k] == ';' || text[k] == ':') {
            if (out.count == kMaxParameters)
                return false;
            out.value[out.count++] = value;
            value = -1;
        } else if (isDigit(text[k])) {
            // Tested before the multiplication, which keeps value at 999999 or less and clear of
            // int overflow.
            if (value > 99999)
                return false;
            value = (value < 0 ? 0 : value * 10) + (text[k] - '0');
        } else {
            return false;
        }
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex-encoded text ("323536" is "256"); false on an odd length or a non-hex digit.
bool fromHex(const char* text, std::size_t length, std::string& out) {
    // On failure out keeps the digits decoded so far, so callers must drop it. An empty text
    // succeeds and gives an empty string.
    out.clear();
    if (length % 2 != 0)
        return false;
    for (std::size_t k = 0; k < length; k += 2) {
        const int high = hexDigit(text[k]), low = hexDigit(text[k + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool startsWith(const char* text, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// One channel of an X colour (rgb:R/G/B): 1-4 hex digits scaled to 8 bits (the highest
// byte of the 16-bit value the digits stand for: "cdcd" and "cd" both give 205).
// exact is the 16-bit value X makes of the digits (value * 65535 / (16^digits - 1)).
bool readChannel(const char* text, std::size_t length, std::uint8_t& out, std::uint16_t& exact) {
    // No digits would make maximum 0 and divide by zero below; more than 4 would let value * 65535
    // overflow 32 bits.
    if (length < 1 || length > 4)
        return false;
    unsigned value = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const int digit = hexDigit(text[k]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    const unsigned maximum = (1u << (4 * length)) - 1;
    // Adding half of maximum rounds to the nearest, while exact is cut down. The single digit "8"
    // has maximum 15: out is (2040 + 7) / 15 = 136 and exact is 524280 / 15 = 34952, or 0x8888.
    out = static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    exact = static_cast<std::uint16_t>(value * 65535u / maximum);
    return true;
}

// "rgb:RRRR/GGGG/BBBB" (1-4 digits per channel).
bool readColourSpec(const char* text, std::size_t length, ReportedColour& out, ExactColour& exact) {
    if (!startsWith(text, length, "rgb:"))
        return false;
    std::uint8_t channels[3];
    std::uint16_t exactChannels[3];
    std::size_t from = 4;
    for (int c = 0; c < 3; ++c) {
        std::size_t end = from;
        while (end < length && text[end] != '/')
            ++end;
        // The first two channels must stop at a '/' and the third at the end of the text, so a
        // missing or a fourth channel is refused.
        if ((c < 2) != (end < length) ||
            !readChannel(text + from, end - from, channels[c], exactChannels[c]))
            return false;
        from = end + 1;
    }
    // Written only once all three channels have been read, so a refused text leaves the caller's
    // colours untouched.
    out = {channels[0], channels[1], channels[2]};
    exact = {exactChannels[0], exactChannels[1], exactChannels[2]};
    return true;
}

// DECRQSS's answer to the read-back: "1$r" then the SGR parameters and 'm'. The direct
// background may come as 48;2;r;g;b, 48:2:r:g:b or 48:2::r:g:b (an empty colour space).
void takeReadBack(const char* text, std::size_t length, TerminalAnswers& answers) {
    // A refusal ("0$r") ends here too and leaves readBackDirect as it was. The last byte must be
    // the 'm' that closes the SGR text, since sgrLength leaves it out.
    if (!startsWith(text, length, "1$r") || length < 4 || text[length - 1] != 'm')
        return;
    const char* sgr = text + 3;
    const std::size_t sgrLength = length - 4;
    // The colour as one whole parameter: 48 with its colour in ':' sub-parameters, or 48
    // followed by 2 and three ';' parameters.
    const std::string flat(sgr, sgrLength);
    for (const char* form : {"48:2::%d:%d:%d", "48:2:%d:%d:%d", "48;2;%d;%d;%d"}) {
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, form, kReadBackRed, kReadBackGreen, kReadBackBlue);
        const std::size_t at = flat.find(wanted);
        // This sum wraps when nothing was found; the test below looks at at first, so the wrapped
        // value goes unused.
        const std::size_t end = at + std::strlen(wanted);
        // The whole of one parameter, not a part of a longer one ("148;2;1;2;33").
        if (at != std::string::npos && (at == 0 || flat[at - 1] == ';') &&
            (end == flat.size() || flat[end] == ';'))
            answers.readBackDirect = true;
    }
}

// XTGETTCAP's answer: "1+r" name "=" value, names and values in hex; "0+r": not known.
void takeCapability(const char* text, std::size_t length, TerminalAnswers& answers) {
    if (!startsWith(text, length, "1+r"))
        return;
    const char* body = text + 3;
    const std::size_t bodyLength = length - 3;
    const void* equals = std::memchr(body, '=', bodyLength);
    // A capability may come without '=': then the whole body is its name and value stays empty,
    // which is enough for "RGB" but not for "Co".
    const std::size_t nameLength = equals ? static_cast<const char*>(equals) - body : bodyLength;
    std::string name, value;
    if (!fromHex(body, nameLength, name))
        return;
    if (equals && !fromHex(body + nameLength + 1, bodyLength - nameLength - 1, value))
        return;
    if (name == "RGB") {
        answers.capabilityRgb = true;
    } else if (name == "Co" && !value.empty() && value.size() <= 8) {
        Parameters p;
        // Just one positive number is taken: "256" sets 256, while "256;8" or "0" leaves the field
        // alone.
        if (readParameters(value.data(), value.size(), p) && p.count == 1 && p.value[0] > 0)
            answers.capabilityColours = p.value[0];
    }
}

// The kind of answer shows in its first characters. What is neither a version nor a read-back goes
// to takeCapability, which drops it unless it starts with "1+r".
void takeDeviceString(const char* text, std::size_t length, TerminalAnswers& answers) {
    if (startsWith(text, length, ">|"))
        answers.version.assign(text + 2, length - 2);
    else if (startsWith(text, length, "1$r") || startsWith(text, length, "0$r"))
        takeReadBack(text, length, answers);
    else
        takeCapability(text, length, answers);
}

// OSC 4 ; n ; rgb:... for each colour asked (a terminal may give several in one answer).
void takeOperatingString(const char* text, std::size_t length, TerminalAnswers& answers) {
    // Reads pairs of index and colour. "4;1;rgb:cdcd/0000/0000" stores (205, 0, 0) as colour 1 and
    // sets bit 1 of paletteKnown. The first malformed pair ends the reading, but the pairs before
    // it stay stored.
    if (!startsWith(text, length, "4;"))
        return;
    std::size_t from = 2;
    while (from < length) {
        std::size_t semicolon = from;
        while (semicolon < length && text[semicolon] != ';')
            ++semicolon;
        std::size_t end = semicolon + 1;
        while (end < length && text[end] != ';')
            ++end;
        Parameters index;
        ReportedColour colour{};
        ExactColour exact{};
        // The semicolon test must come first: without a semicolon, end lies beyond the text and
        // the colour's length would wrap. The index limit keeps the writes below inside the 16
        // colours.
        if (semicolon >= length || !readParameters(text + from, semicolon - from, index) ||
            index.count != 1 || index.value[0] < 0 || index.value[0] > 15 ||
            !readColourSpec(text + semicolon + 1, end - semicolon - 1, colour, exact))
            return;
        answers.palette[index.value[0]] = colour;
        answers.paletteExact[index.value[0]] = exact;
        answers.paletteKnown =
            static_cast<std::uint16_t>(answers.paletteKnown | 1u << index.value[0]);
        from = end + 1;
    }
}

// A control sequence: private marker, parameters, intermediates, final byte.
void takeControlSequence(char marker, const char* parameters, std::size_t parameterLength,
                         const char* intermediates, std::size_t intermediateLength, char final,
                         TerminalAnswers& answers, bool& isAnswer) {
    // isAnswer tells the caller whether the sequence answers a question. It stays false for keys
    // such as ESC [ A, and for parameters that cannot be read, so those count as other input.
    Parameters p;
    isAnswer = false;
    if (!readParameters(parameters, parameterLength, p))
        return;
    if (marker == '?' && intermediateLength == 0 && final == 'c') {
        answers.finished = isAnswer = true;
    } else if (marker == '?' && intermediateLength == 1 && intermediates[0] == '$' &&
               final == 'y') {
        isAnswer = true;
        // States 1 to 3 mean that the terminal can use the mode; 0 (unknown) and 4 (permanently
        // off) leave the flag alone. The sequence is an answer either way and must not pass for a
        // key.
        if (p.count == 2 && p.value[0] == 2026 && p.value[1] >= 1 && p.value[1] <= 3)
            answers.synchronizedOutput = true;
    } else if (marker == '>' && intermediateLength == 0 && final == 'c') {
        isAnswer = true;
        // Parameters the terminal left out are stored as -1, which keeps them apart from a
        // reported 0.
        answers.deviceKind = p.count > 0 ? p.value[0] : -1;
        answers.deviceVersion = p.count > 1 ? p.value[1] : -1;
        answers.deviceOption = p.count > 2 ? p.value[2] : -1;
    } else if (marker == 0 && intermediateLength == 0 && final == 't' && p.count == 3 &&
               p.value[1] > 0 && p.value[2] > 0) {
        // The first number tells the question: 8 the text size in cells, 4 the text area and 6 one
        // cell in pixels. Height comes before width: "8;50;160" is 50 rows of 160 columns.
        isAnswer = p.value[0] == 8 || p.value[0] == 4 || p.value[0] == 6;
        if (p.value[0] == 8) {
            answers.textRows = p.value[1];
            answers.textColumns = p.value[2];
        } else if (p.value[0] == 4) {
            answers.areaHeight = p.value[1];
            answers.areaWidth = p.value[2];
        } else if (p.value[0] == 6) {
            answers.cellHeight = p.value[1];
            answers.cellWidth = p.value[2];
        }
    }
}

// Complete: end is set and the walk goes on from there. CutOff: more bytes are needed, so the
// sequence must be kept. NotAnswer: only its ESC is skipped, and the bytes after it are looked at
// afresh.
enum class Scan { Complete, CutOff, NotAnswer };

// ESC [ at bytes[i]: how far the sequence reaches (end), and what it was.
Scan scanControlSequence(const char* bytes, std::size_t length, std::size_t i, std::size_t& end,
                         TerminalAnswers& answers) {
    std::size_t j = i + 2;
    if (j >= length)
        return Scan::CutOff;
    const char marker = (bytes[j] == '?' || bytes[j] == '>') ? bytes[j] : 0;
    if (marker)
        ++j;
    const std::size_t parameters = j;
    while (j < length && (isDigit(bytes[j]) || bytes[j] == ';' || bytes[j] == ':'))
        ++j;
    const std::size_t intermediates = j;
    while (j < length && bytes[j] >= 0x20 && bytes[j] <= 0x2F)
        ++j;
    // Running out of bytes normally means waiting for more, but beyond kLongestAnswer the wait is
    // given up, so that endless parameters cannot hold back the input behind them.
    if (j >= length)
        return j - i > kLongestAnswer ? Scan::NotAnswer : Scan::CutOff;
    // A final byte lies in 0x40-0x7E; anything else here, such as a new ESC, breaks the sequence
    // off.
    if (bytes[j] < 0x40 || bytes[j] > 0x7E)
        return Scan::NotAnswer;
    end = j + 1;
    bool isAnswer = false;
    takeControlSequence(marker, bytes + parameters, intermediates - parameters,
                        bytes + intermediates, j - intermediates, bytes[j], answers, isAnswer);
    return isAnswer ? Scan::Complete : Scan::NotAnswer;
}

// ESC P or ESC ] at bytes[i]: the string up to its terminator, which may be ESC \, BEL, the
// 8-bit ST, or (rxvt-unicode) an ESC alone, left for the sequence it starts.
Scan scanString(const char* bytes, std::size_t length, std::size_t i, std::size_t& end,
                TerminalAnswers& answers) {
    const std::size_t from = i + 2;
    for (std::size_t j = from; j < length; ++j) {
        if (j - from > kLongestAnswer)
            return Scan::NotAnswer;
        const char c = bytes[j];
        std::size_t terminator = 0;
        if (c == kBel || static_cast<unsigned char>(c) == kStringTerminator8) {
            terminator = 1;
        } else if (c == kEsc) {
            // With ESC as the last byte, a following '\' may still be on its way, so the string is
            // kept until the next read shows it.
            if (j + 1 >= length)
                return Scan::CutOff;
            terminator = bytes[j + 1] == '\\' ? 2 : 1;
        } else {
            continue;
        }
        if (bytes[i + 1] == 'P')
            takeDeviceString(bytes + from, j - from, answers);
        else
            takeOperatingString(bytes + from, j - from, answers);
        end = j + terminator;
        return Scan::Complete;
    }
    return length - from > kLongestAnswer ? Scan::NotAnswer : Scan::CutOff;
}

} // namespace

// Adds to answers without clearing it: fields from earlier calls stay, and otherInput is raised
// but not lowered here. On return the bytes from consumed on are an unfinished sequence, to be
// passed again with more bytes behind them.
void parseTerminalAnswers(const char* bytes, std::size_t length, TerminalAnswers& answers) {
    std::size_t i = 0;
    while (i < length) {
        if (bytes[i] != kEsc) {
            answers.otherInput = true;
            ++i;
            continue;
        }
        if (i + 1 >= length)
            break; // cut off: the rest comes with the next read
        std::size_t end = i + 1;
        Scan scan = Scan::NotAnswer;
        if (bytes[i + 1] == '[')
            scan = scanControlSequence(bytes, length, i, end, answers);
        else if (bytes[i + 1] == 'P' || bytes[i + 1] == ']')
            scan = scanString(bytes, length, i, end, answers);
        if (scan == Scan::CutOff)
            break;
        if (scan == Scan::NotAnswer) {
            answers.otherInput = true; // an escape key, a key's sequence, or something else
            // Skipping just the ESC lets an answer that begins inside the rejected bytes still be
            // found.
            ++i;
            continue;
        }
        i = end;
    }
    answers.consumed = i;
}

TerminalAnswers parseTerminalAnswers(const char* bytes, std::size_t length) {
    TerminalAnswers answers;
    parseTerminalAnswers(bytes, length, answers);
    return answers;
}

// Of the answers only finished is cleared; what earlier rounds learned stays until a new answer
// replaces it, and keyArrived stays as well.
void startAnswerRound(AnswerRound& round, std::uint64_t nowMicros) {
    round.answers.finished = false;
    round.reading = true;
    round.decisionOwed = true;
    round.askedAt = nowMicros;
    round.length = 0;
}

// The caller has already put count new bytes at bytes + length, and they must fit the buffer.
// Outside a round the call does nothing.
void takeAnswerInput(AnswerRound& round, std::size_t count) {
    if (!round.reading)
        return;
    round.length += count;
    // Cleared before each parse and then gathered in keyArrived, so one key press is remembered
    // for the rest of the round.
    round.answers.otherInput = false;
    parseTerminalAnswers(round.bytes, round.length, round.answers);
    round.keyArrived = round.keyArrived || round.answers.otherInput;
    const std::size_t left = round.length - round.answers.consumed;
    // The unfinished tail moves to the front, where the next read continues it. The ranges may
    // overlap, hence memmove.
    std::memmove(round.bytes, round.bytes + round.answers.consumed, left);
    round.length = left;
    // A full buffer with nothing left to consume could take no further bytes, so it ends the
    // reading as the last answer does. A tail left over then, such as a lone ESC, counts as a key.
    if (round.answers.finished || round.length == sizeof round.bytes) {
        round.reading = false;
        round.keyArrived = round.keyArrived || round.length > 0;
        round.length = 0;
    }
}

// Gives up on a terminal that never sends the last answer. The times are unsigned, so nowMicros
// must not lie before askedAt or the difference wraps to a huge wait.
void endLateAnswers(AnswerRound& round, std::uint64_t nowMicros) {
    if (round.reading && nowMicros - round.askedAt > kLateAnswerMicros) {
        round.reading = false;
        round.keyArrived = round.keyArrived || round.length > 0;
        round.length = 0;
    }
}

// True once per round: when reading has ended, or when kAnswerWaitMicros have passed. In the
// second case reading stays on, so later answers are still taken in.
bool answersDue(AnswerRound& round, std::uint64_t nowMicros) {
    if (!round.decisionOwed)
        return false;
    if (round.reading && nowMicros - round.askedAt < kAnswerWaitMicros)
        return false;
    round.decisionOwed = false;
    return true;
}

// The caller keeps state between calls, starting from 0, so an answer split over two reads is
// still found: "ESC [ ? 6" leaves 3 and a following "2;22c" completes it. The '>' of the other
// device answer and the '$' of a mode report both lead back to 0.
bool findAnswerFence(const char* bytes, std::size_t length, int& state) {
    // 0 nothing, 1 ESC, 2 ESC [, 3 ESC [ ? and parameters.
    for (std::size_t k = 0; k < length; ++k) {
        const char c = bytes[k];
        // An ESC restarts the match from any state, so a broken sequence cannot hide the answer
        // right behind it.
        if (c == kEsc)
            state = 1;
        else if (state == 1)
            state = c == '[' ? 2 : 0;
        else if (state == 2)
            state = c == '?' ? 3 : 0;
        else if (state == 3 && c == 'c')
            return true;
        else if (state == 3 && !isDigit(c) && c != ';')
            state = 0;
    }
    return false;
}

} // namespace zora6
