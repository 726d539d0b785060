#include "serve/viewer_terminal.h"

#include <algorithm>
#include <cctype>

namespace zora6 {

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A terminal name as terminfo would know it: lower case, printable, no path.
bool plausibleName(const std::string& name) {
    if (name.empty())
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

// The codeset of a locale name (language_TERRITORY.codeset@modifier); none without a dot.
std::string codesetOf(const std::string& locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string::npos)
        return "ANSI_X3.4-1968";
    return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
}

} // namespace

void applyToldSize(const TelnetTold& told, TerminalFormat& format) {
    format.columns = told.columns > 0 ? std::min(told.columns, kMaxTerminalSide) : kDefaultColumns;
    format.rows = told.rows > 0 ? std::min(told.rows, kMaxTerminalSide) : kDefaultRows;
}

ViewerTerminal decideViewerTerminal(const TelnetTold& told, TerminfoLookup lookup) {
    ViewerTerminal viewer;
    TerminalFacts facts;
    facts.colorTerm = told.colorTerm;
    bool decided = false;
    for (int i = 0; i < told.nameCount && !decided; ++i) {
        const std::string name = lowered(told.names[i]);
        if (!plausibleName(name))
            continue;
        TerminalFacts found = lookup ? lookup(name) : TerminalFacts{};
        if (viewer.term.empty() || found.terminfoFound) {
            facts.terminfoFound = found.terminfoFound;
            facts.terminfoColours = found.terminfoColours;
            facts.terminfoRgb = found.terminfoRgb;
            viewer.term = name;
            facts.termSet = true;
            facts.term = name;
            decided = found.terminfoFound;
        }
    }
    const ColourDecision colour = chooseColourMode(facts);
    viewer.format.colour = colour.mode;
    viewer.why = viewer.term.empty() && told.colorTerm.empty() ? "nothing told" : colour.why;

    const std::string* locale = nullptr;
    for (const std::string* told_ : {&told.lcAll, &told.lcCtype, &told.lang})
        if (!locale && !told_->empty())
            locale = told_;
    viewer.format.charset = locale ? charsetForCodeset(codesetOf(*locale)) : Charset::Utf8;
    applyToldSize(told, viewer.format);
    viewer.format.synchronized = false;
    // Below 80x50 the picture's shapes as zora6 takes them for the terminal's name (no answers
    // come through telnet): quadrants, half blocks on a Linux console.
    viewer.format.shapes = shapesFor(ShapeChoice::Auto, facts);
    return viewer;
}

} // namespace zora6
