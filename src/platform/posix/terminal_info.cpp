#include "platform/posix/terminal_info.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <langinfo.h>
#include <unistd.h>
// After the C++ headers: term.h defines macros with common names (lines, columns, ...).
#include <term.h>

namespace zora6 {

namespace {

// A capability an entry may carry as a flag, a number or a string (RGB is seen as all three).
bool hasCapability(const char* name) {
    char* capability = const_cast<char*>(name);
    if (tigetflag(capability) > 0)
        return true;
    if (tigetnum(capability) > 0)
        return true;
    const char* text = tigetstr(capability);
    return text != nullptr && text != reinterpret_cast<const char*>(-1);
}

// The locale name LC_CTYPE comes from: LC_ALL, LC_CTYPE, LANG, the first one set and not empty.
std::string localeName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return "C";
}

} // namespace

TerminalFacts gatherTerminalFacts() {
    TerminalFacts facts;
    if (const char* term = std::getenv("TERM")) {
        facts.termSet = true;
        facts.term = term;
    }
    if (const char* colorTerm = std::getenv("COLORTERM"))
        facts.colorTerm = colorTerm;
    const TerminalFacts entry = terminfoFacts(facts.term);
    facts.terminfoFound = entry.terminfoFound;
    facts.terminfoColours = entry.terminfoColours;
    facts.terminfoRgb = entry.terminfoRgb;
    return facts;
}

TerminalFacts terminfoFacts(const std::string& term) {
    TerminalFacts facts;
    facts.termSet = true;
    facts.term = term;
    if (term.empty() || term == "dumb")
        return facts;
    int error = 0;
    TERMINAL* previous = cur_term;
    if (setupterm(term.c_str(), STDOUT_FILENO, &error) != 0) // OK is 0, ERR -1
        return facts;
    facts.terminfoFound = true;
    facts.terminfoColours = tigetnum(const_cast<char*>("colors"));
    if (facts.terminfoColours < 0)
        facts.terminfoColours = -1;
    facts.terminfoRgb = hasCapability("RGB") || hasCapability("Tc");
    TERMINAL* ours = set_curterm(previous);
    del_curterm(ours);
    return facts;
}

std::string localeCodeset() {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = before ? before : "C";
    if (!std::setlocale(LC_CTYPE, "")) {
        // A locale that is not installed: the codeset its name gives
        // (language_TERRITORY.codeset@modifier).
        const std::string name = localeName();
        const std::size_t dot = name.find('.');
        return dot == std::string::npos ? "ANSI_X3.4-1968"
                                        : name.substr(dot + 1, name.find('@') - dot - 1);
    }
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return codeset;
}

} // namespace zora6
