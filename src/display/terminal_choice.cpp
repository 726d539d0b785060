#include "display/terminal_choice.h"

#include <cctype>
#include <vector>

namespace zora6 {

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

bool parseColourChoice(const std::string& text, ColourChoice& choice) {
    struct Name {
        const char* text;
        ColourChoice choice;
    };
    constexpr Name kNames[] = {{"auto", ColourChoice::Auto},
                               {"true", ColourChoice::True},
                               {"256", ColourChoice::Colours256},
                               {"16", ColourChoice::Colours16},
                               {"8", ColourChoice::Colours8}};
    for (const Name& name : kNames) {
        if (text == name.text) {
            choice = name.choice;
            return true;
        }
    }
    return false;
}

bool parseCharsetChoice(const std::string& text, CharsetChoice& choice) {
    if (text == "auto")
        choice = CharsetChoice::Auto;
    else if (text == "utf8")
        choice = CharsetChoice::Utf8;
    else if (text == "ascii")
        choice = CharsetChoice::Ascii;
    else
        return false;
    return true;
}

ColourDecision chooseColourMode(const TerminalFacts& facts) {
    const std::string colorTerm = lowered(facts.colorTerm);
    if (colorTerm == "truecolor" || colorTerm == "24bit")
        return {ColourMode::TrueColour, "COLORTERM=" + facts.colorTerm};
    const std::string entry = "terminfo " + facts.term;
    if (!facts.terminfoFound)
        return {ColourMode::Palette16, "no terminfo entry for TERM=" + facts.term};
    if (facts.terminfoRgb)
        return {ColourMode::TrueColour, entry + " has RGB"};
    if (facts.terminfoColours >= 256)
        return {ColourMode::Colour256, entry + " has " + std::to_string(facts.terminfoColours) + " colours"};
    const bool console = startsWith(facts.term, "linux") || startsWith(facts.term, "cons");
    if (console && facts.terminfoColours < 16)
        return {ColourMode::Colour8, entry + " is a console with " +
                                         std::to_string(facts.terminfoColours < 0 ? 0 : facts.terminfoColours) +
                                         " colours"};
    return {ColourMode::Palette16, entry + " has " +
                                       (facts.terminfoColours < 0 ? std::string("no")
                                                                  : std::to_string(facts.terminfoColours)) +
                                       " colours"};
}

ColourMode colourModeFor(ColourChoice choice, const TerminalFacts& facts) {
    switch (choice) {
    case ColourChoice::True: return ColourMode::TrueColour;
    case ColourChoice::Colours256: return ColourMode::Colour256;
    case ColourChoice::Colours16: return ColourMode::Palette16;
    case ColourChoice::Colours8: return ColourMode::Colour8;
    case ColourChoice::Auto: break;
    }
    return chooseColourMode(facts).mode;
}

Charset charsetForCodeset(const std::string& codeset) {
    std::string plain;
    for (char c : lowered(codeset))
        if (c != '-' && c != '_')
            plain += c;
    return plain == "utf8" ? Charset::Utf8 : Charset::Ascii;
}

std::string termProblem(const TerminalFacts& facts) {
    if (!facts.termSet)
        return "TERM unset cannot show the picture";
    if (facts.term.empty() || facts.term == "dumb")
        return "TERM=" + facts.term + " cannot show the picture";
    return "";
}

const char* colourModeName(ColourMode mode) {
    switch (mode) {
    case ColourMode::TrueColour: return "true colour";
    case ColourMode::Colour256: return "256 colours";
    case ColourMode::Palette16: return "16 colours";
    case ColourMode::Colour8: return "8 colours";
    }
    return "16 colours";
}

std::string terminalTitle(const std::string& written, bool hasFullscreenKey) {
    constexpr char kSeparator[] = " - ";
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = written.find(kSeparator, from);
        parts.push_back(written.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + sizeof kSeparator - 1;
    }
    std::string title;
    for (const std::string& part : parts) {
        const std::string low = lowered(part);
        if (low.find("alt-enter") != std::string::npos && !hasFullscreenKey)
            continue;
        const std::string shown = low == "esc quits" ? "any key quits" : part;
        title += (title.empty() ? "" : kSeparator) + shown;
    }
    return title;
}

} // namespace zora6

namespace zora6 {

TerminalAnswers parseTerminalAnswers(const char* bytes, std::size_t length) {
    TerminalAnswers answers;
    std::size_t i = 0;
    while (i < length) {
        if (bytes[i] != '\x1b') {
            answers.otherInput = true;
            ++i;
            continue;
        }
        // ESC [ ? parameters, then 'c' or '$' 'y'.
        std::size_t j = i + 1;
        const char kIntroducer[] = "[?";
        bool matches = true;
        for (int k = 0; k < 2 && matches; ++k, ++j)
            matches = j >= length || bytes[j] == kIntroducer[k];
        const std::size_t parameters = j;
        while (matches && j < length && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'))
            ++j;
        if (matches && j >= length)
            break; // cut off: the rest comes with the next read
        if (matches && bytes[j] == 'c') {
            answers.finished = true;
            i = j + 1;
            continue;
        }
        if (matches && bytes[j] == '$') {
            if (j + 1 >= length)
                break;
            if (bytes[j + 1] == 'y') {
                const std::string text(bytes + parameters, j - parameters);
                if (text == "2026;1" || text == "2026;2" || text == "2026;3")
                    answers.synchronizedOutput = true;
                i = j + 2;
                continue;
            }
        }
        answers.otherInput = true; // an escape key or some other sequence
        ++i;
    }
    answers.consumed = i;
    return answers;
}

} // namespace zora6
