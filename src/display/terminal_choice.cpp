/*
 * Turns option words and the facts gathered about a terminal into decisions: colour mode, palette,
 * glyphs, shapes, charset and window title. The parsers turn text into choice enums and report bad
 * words by returning false. The automatic choices rest largely on terminalKind, which reduces the
 * terminal's answers to one kind that the colour, glyph, shape and title-stack rules then switch
 * on. Palettes pass through terminalColourIndex, because the terminal and the console number their
 * colours differently. No state is kept between calls, so results depend on the arguments and can
 * be worked out again when later answers arrive.
 */
#include "display/terminal_choice.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "display/cell_pixels.h"

namespace zora6 {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// With 0 as the last allowed position, rfind can match only at the very start, so the rest of a
// long text is not searched. A text shorter than the prefix gives false.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// Words must match exactly, case included. On false, choice keeps what the caller had in it.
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

bool parsePaletteChoice(const std::string& text, PaletteChoice& choice) {
    if (text == "show")
        choice = PaletteChoice::Show;
    else if (text == "terminal")
        choice = PaletteChoice::Terminal;
    else
        return false;
    return true;
}

bool parseGlyphChoice(const std::string& text, GlyphChoice& choice) {
    if (text == "auto")
        choice = GlyphChoice::Auto;
    else if (text == "shades")
        choice = GlyphChoice::Shades;
    else if (text == "blocks")
        choice = GlyphChoice::Blocks;
    else
        return false;
    return true;
}

// Splits at commas and sorts each word into shape or glyph. Both results are collected in locals
// and written out only at the end, so a bad second word leaves glyphs and shapes untouched.
// "blocks,sextants" is cut at 6, and the second word starts at 7.
bool parseGlyphChoices(const std::string& text, GlyphChoice& glyphs, ShapeChoice& shapes) {
    GlyphChoice g = GlyphChoice::Auto;
    ShapeChoice k = ShapeChoice::Auto;
    bool glyphsSaid = false, shapesSaid = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string word =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (word == "halves" || word == "quadrants" || word == "sextants") {
            if (shapesSaid)
                return false;
            shapesSaid = true;
            k = word == "halves"      ? ShapeChoice::Halves
                : word == "quadrants" ? ShapeChoice::Quadrants
                                      : ShapeChoice::Sextants;
        } else {
            // Whatever is not a shape must be a glyph word, so unknown and empty words fail here.
            // "auto" counts as the glyph word too: "auto,halves" is accepted, "auto,blocks" is
            // not.
            if (glyphsSaid || !parseGlyphChoice(word, g))
                return false;
            glyphsSaid = true;
        }
        if (comma == std::string::npos)
            break;
        // After a trailing comma, from equals the text's length. substr allows that and yields an
        // empty word, which the next pass refuses.
        from = comma + 1;
    }
    glyphs = g;
    shapes = k;
    return true;
}

// The version text is tried first, and the device number only when no prefix matches. An answer
// that never came leaves an empty version and deviceKind -1, which ends in Unknown, so callers
// need not check whether the terminal was asked.
TerminalKind terminalKind(const TerminalAnswers& answers) {
    struct Name {
        const char* prefix;
        TerminalKind kind;
    };
    constexpr Name kNames[] = {
        {"XTerm(", TerminalKind::Xterm},     {"kitty(", TerminalKind::Kitty},
        {"Konsole ", TerminalKind::Konsole}, {"mlterm", TerminalKind::Mlterm},
        {"WezTerm ", TerminalKind::WezTerm}, {"foot(", TerminalKind::Foot},
        {"tmux ", TerminalKind::Tmux},       {"VTE(", TerminalKind::Vte},
    };
    for (const Name& name : kNames)
        if (startsWith(answers.version, name.prefix))
            return name.kind;
    switch (answers.deviceKind) {
    case 41: return TerminalKind::Xterm;
    case 65: return TerminalKind::Vte;
    case 85: return TerminalKind::Urxvt;
    case 83: return TerminalKind::Screen;
    case 84: return TerminalKind::Tmux;
    case 24: return TerminalKind::Mlterm;
    // Kind 0 is not enough to name a terminal, so the other two parameters must agree: 0;1100;1
    // gives Alacritty, while 0;95;1 stays Unknown.
    case 0:
        return answers.deviceOption == 1 && answers.deviceVersion >= 1000 ? TerminalKind::Alacritty
                                                                          : TerminalKind::Unknown;
    default: return TerminalKind::Unknown;
    }
}

// The switch has no default, so a compiler can warn when a new kind lacks a name. The names also
// end up in the reasons that answeredColourMode builds.
const char* terminalKindName(TerminalKind kind) {
    switch (kind) {
    case TerminalKind::Xterm: return "xterm";
    case TerminalKind::Kitty: return "kitty";
    case TerminalKind::Vte: return "a VTE terminal";
    case TerminalKind::Konsole: return "Konsole";
    case TerminalKind::Mlterm: return "mlterm";
    case TerminalKind::Alacritty: return "alacritty";
    case TerminalKind::Urxvt: return "rxvt-unicode";
    case TerminalKind::Screen: return "screen";
    case TerminalKind::Tmux: return "tmux";
    case TerminalKind::WezTerm: return "WezTerm";
    case TerminalKind::Foot: return "foot";
    case TerminalKind::Unknown: break;
    }
    return "an unknown terminal";
}

namespace {

// What the terminal's answers alone say about its colours; Palette16 when they say nothing.
ColourDecision answeredColourMode(const TerminalAnswers& answers) {
    // Evidence about the colours themselves comes before anything inferred from the terminal's
    // name.
    if (answers.readBackDirect)
        return {ColourMode::TrueColour, "the terminal read a direct colour back"};
    if (answers.capabilityRgb)
        return {ColourMode::TrueColour, "the terminal has the RGB capability"};
    const TerminalKind kind = terminalKind(answers);
    const std::string name = terminalKindName(kind);
    switch (kind) {
    case TerminalKind::Vte:
        // An older VTE leaves this switch without a decision and is caught by the 256-colour rules
        // below.
        if (answers.deviceVersion >= 3600)
            return {ColourMode::TrueColour, name + " " + std::to_string(answers.deviceVersion)};
        break;
    case TerminalKind::Kitty:
    case TerminalKind::Konsole:
    case TerminalKind::WezTerm:
    case TerminalKind::Foot: return {ColourMode::TrueColour, name};
    default: break;
    }
    // The unknown count of -1 fails this test, so the kind decides in the second switch.
    if (answers.capabilityColours >= 256)
        return {ColourMode::Colour256,
                "the terminal has " + std::to_string(answers.capabilityColours) + " colours"};
    switch (kind) {
    case TerminalKind::Xterm:
    case TerminalKind::Urxvt:
    case TerminalKind::Mlterm:
    case TerminalKind::Screen:
    case TerminalKind::Tmux:
    case TerminalKind::Vte: return {ColourMode::Colour256, name};
    default: break;
    }
    // The empty reason is never shown: chooseColourMode returns this decision only when its mode
    // is TrueColour or Colour256.
    return {ColourMode::Palette16, ""};
}

} // namespace

// The first rule that matches wins, so the order is the policy: everything that can prove true
// colour is tried before any rule that settles for 256, and the 16 and 8 colour cases come last.
// Moving a 256 rule up would hide direct colours.
ColourDecision chooseColourMode(const TerminalFacts& facts) {
    const std::string colorTerm = lowered(facts.colorTerm);
    if (colorTerm == "truecolor" || colorTerm == "24bit")
        return {ColourMode::TrueColour, "COLORTERM=" + facts.colorTerm};
    const std::string entry = "terminfo " + facts.term;
    // Answers count only when the terminal was asked. Otherwise this placeholder matches neither
    // of the tests on answered below.
    const ColourDecision answered =
        facts.asked ? answeredColourMode(facts.answers) : ColourDecision{ColourMode::Palette16, ""};
    // An answer of 256 colours is held back here, since the terminfo entry or the st rule may
    // still say true colour.
    if (answered.mode == ColourMode::TrueColour)
        return answered;
    if (facts.terminfoFound && facts.terminfoRgb)
        return {ColourMode::TrueColour, entry + " has RGB"};
    // st answers no question but its attributes, and its terminfo entries say 8 or 256
    // colours; it has drawn direct colours since 0.8.2 (2019).
    if (facts.term == "st" || startsWith(facts.term, "st-"))
        return {ColourMode::TrueColour, "TERM=" + facts.term + ": st draws direct colours"};
    if (facts.terminfoFound && facts.terminfoColours >= 256)
        return {ColourMode::Colour256,
                entry + " has " + std::to_string(facts.terminfoColours) + " colours"};
    if (answered.mode == ColourMode::Colour256)
        return answered;
    // This comes before the console test, so a console without a terminfo entry gets 16 colours,
    // not 8.
    if (!facts.terminfoFound)
        return {ColourMode::Palette16, "no terminfo entry for TERM=" + facts.term};
    const bool console = isConsoleTerm(facts.term);
    // A missing count is -1 and so also falls below 16; the reason then says 0 colours.
    if (console && facts.terminfoColours < 16)
        return {ColourMode::Colour8,
                entry + " is a console with " +
                    std::to_string(facts.terminfoColours < 0 ? 0 : facts.terminfoColours) +
                    " colours"};
    // Also reached by entries between 16 and 255: one with 88 colours is driven with 16.
    return {ColourMode::Palette16,
            entry + " has " +
                (facts.terminfoColours < 0 ? std::string("no")
                                           : std::to_string(facts.terminfoColours)) +
                " colours"};
}

// A forced choice ignores the facts entirely. Only Auto reaches the rules, and the reason they
// give is dropped here.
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

bool isConsoleTerm(const std::string& term) {
    return startsWith(term, "linux") || startsWith(term, "cons");
}

// Walks the console's order and fetches each colour by the terminal's number: console 1 (blue) is
// read from colours[4].
void paletteLevels(const ReportedColour (&colours)[16], PaletteEntry (&out)[16]) {
    for (int console = 0; console < 16; ++console) {
        const ReportedColour& c = colours[terminalColourIndex(console)];
        // Adding 127, half the divisor, rounds to the nearest level instead of down: 128 gives
        // 8191 / 255 = 32, where plain division would give 31.
        out[console] = {(c.red * 63 + 127) / 255, (c.green * 63 + 127) / 255,
                        (c.blue * 63 + 127) / 255};
    }
}

bool reportedPalette(const TerminalAnswers& answers, PaletteEntry (&out)[16]) {
    // One bit per colour, so a single missing one refuses the whole palette; a partial one would
    // mix reported colours with zeroes.
    if (answers.paletteKnown != 0xFFFF)
        return false;
    paletteLevels(answers.palette, out);
    return true;
}

bool reportedColours(const TerminalAnswers& answers, std::uint32_t (&out)[16]) {
    if (answers.paletteKnown != 0xFFFF)
        return false;
    for (int console = 0; console < 16; ++console) {
        const ReportedColour& c = answers.palette[terminalColourIndex(console)];
        // Each channel is widened before its shift, so the arithmetic stays unsigned. Red 205
        // alone, the terminal's colour 1, becomes 0xCD0000 at console index 4.
        out[console] = std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
    }
    return true;
}

namespace {

// OSC 4 ; n ; rgb:RRRR/GGGG/BBBB ST for each colour n, one sequence a colour (not every
// terminal takes several in one).
std::string paletteSequence(const ExactColour (&colours)[16]) {
    std::string sequence;
    for (int n = 0; n < 16; ++n) {
        // The longest entry, with a two-digit n, is 27 characters and the terminating zero.
        char entry[40];
        std::snprintf(entry, sizeof entry, "\x1b]4;%d;rgb:%04x/%04x/%04x\x1b\\", n, colours[n].red,
                      colours[n].green, colours[n].blue);
        sequence += entry;
    }
    return sequence;
}

} // namespace

std::string consolePaletteSequence() {
    ExactColour colours[16];
    for (int console = 0; console < 16; ++console) {
        const Rgb& c = kConsoleColours.of[console];
        // terminalColourIndex only swaps bits 0 and 2, so the 16 indices are all different and
        // every element of colours gets set. Multiplying by 257 repeats a byte in both halves of
        // the 16-bit value: 0xCD becomes 0xCDCD, and 255 becomes 65535.
        colours[terminalColourIndex(console)] = {static_cast<std::uint16_t>(c.red * 257),
                                                 static_cast<std::uint16_t>(c.green * 257),
                                                 static_cast<std::uint16_t>(c.blue * 257)};
    }
    return paletteSequence(colours);
}

std::string reportedPaletteSequence(const TerminalAnswers& answers) {
    // paletteExact is already in the terminal's numbering, so unlike the console colours it is
    // sent without reordering.
    return answers.paletteKnown == 0xFFFF ? paletteSequence(answers.paletteExact) : std::string();
}

bool titleStackKnown(const TerminalAnswers& answers) {
    switch (terminalKind(answers)) {
    case TerminalKind::Xterm:
    case TerminalKind::Kitty:
    case TerminalKind::Vte:
    case TerminalKind::Mlterm:
    case TerminalKind::Alacritty:
    case TerminalKind::Tmux:
    case TerminalKind::WezTerm:
    case TerminalKind::Foot: return true;
    default: return false;
    }
}

bool growsUnseen(const TerminalAnswers& answers) {
    return terminalKind(answers) == TerminalKind::Konsole;
}

Glyphs glyphsFor(GlyphChoice choice, ColourMode mode, const TerminalAnswers& answers) {
    // The mode is tested before the choice, so even an explicit Blocks yields shades in 16 or 8
    // colours.
    if (mode != ColourMode::TrueColour && mode != ColourMode::Colour256)
        return Glyphs::Shades;
    if (choice == GlyphChoice::Auto)
        return mode == ColourMode::TrueColour && terminalKind(answers) == TerminalKind::Kitty
                   ? Glyphs::Blocks
                   : Glyphs::Shades;
    return choice == GlyphChoice::Blocks ? Glyphs::Blocks : Glyphs::Shades;
}

Shapes shapesFor(ShapeChoice choice, const TerminalFacts& facts) {
    switch (choice) {
    case ShapeChoice::Halves: return Shapes::Halves;
    case ShapeChoice::Quadrants: return Shapes::Quadrants;
    case ShapeChoice::Sextants: return Shapes::Sextants;
    case ShapeChoice::Auto: break;
    }
    // Only Auto gets this far; an explicit shape is honoured even on a console. TERM is tested
    // before the answers because a console is recognised by its name.
    if (isConsoleTerm(facts.term))
        return Shapes::Halves;
    switch (terminalKind(facts.answers)) {
    case TerminalKind::Kitty:
    case TerminalKind::Foot:
    case TerminalKind::WezTerm: return Shapes::Sextants;
    default: return Shapes::Quadrants;
    }
}

// Case, dashes and underscores are dropped before comparing, so "UTF-8" and "utf_8" both become
// "utf8". "UTF-16" becomes "utf16" and, like an empty codeset, gives Ascii.
Charset charsetForCodeset(const std::string& codeset) {
    std::string plain;
    for (char c : lowered(codeset))
        if (c != '-' && c != '_')
            plain += c;
    return plain == "utf8" ? Charset::Utf8 : Charset::Ascii;
}

std::string termProblem(const TerminalFacts& facts) {
    // Unset and empty are told apart only for the message.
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

// Splits the title at the separators, drops or rewords single parts, and joins the rest. Without a
// fullscreen key, "Show - Alt-Enter: fullscreen - ESC quits" becomes "Show - any key quits".
std::string terminalTitle(const std::string& written, bool hasFullscreenKey) {
    constexpr char kSeparator[] = " - ";
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = written.find(kSeparator, from);
        parts.push_back(
            written.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        // sizeof counts the terminating zero, so this steps over the 3 characters of the
        // separator.
        from = at + sizeof kSeparator - 1;
    }
    std::string title;
    for (const std::string& part : parts) {
        const std::string low = lowered(part);
        // The key may stand anywhere in the part and in any case, whereas the quit text below must
        // be the whole part.
        if (low.find("alt-enter") != std::string::npos && !hasFullscreenKey)
            continue;
        const std::string shown = low == "esc quits" ? "any key quits" : part;
        // The separator goes in only once the title has text, so a dropped first part leaves none
        // at the front.
        title += (title.empty() ? "" : kSeparator) + shown;
    }
    return title;
}

} // namespace zora6
