// zora6: the invitation, played in the terminal until a key is pressed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/option_value.h"
#include "demo/main_loop.h"
#include "demo/console.h"
#include "platform/messages.h"
#include "platform/music.h"
#include "platform/terminal.h"
#include "render3d/scene.h"

namespace {

using namespace zora6;

constexpr char kVersion[] = "zora6 " ZORA6_VERSION;

struct Options {
    TerminalOptions terminal;
    DemoOptions demo;
    bool help = false, version = false;
};

// False with what is wrong in bad: "<argument>: <why>".
bool parseOptions(int argc, char** argv, Options& options, std::string& bad) {
    for (int i = 1; i < argc; ++i) {
        const int first = i;
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        bool known = true, valid = true;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--no-resize") {
            options.terminal.resizeWindow = false;
        } else if (arg == "--no-sound") {
            options.demo.sound = false;
        } else if (optionValue("--colour", argc, argv, i, value, missing) ||
                   optionValue("--color", argc, argv, i, value, missing)) {
            valid = parseColourChoice(value, options.terminal.colour);
        } else if (optionValue("--charset", argc, argv, i, value, missing)) {
            valid = parseCharsetChoice(value, options.terminal.charset);
        } else if (optionValue("--glyphs", argc, argv, i, value, missing)) {
            valid = parseGlyphChoices(value, options.terminal.glyphs, options.terminal.shapes);
        } else if (optionValue("--palette", argc, argv, i, value, missing)) {
            valid = parsePaletteChoice(value, options.terminal.palette);
        } else if (optionValue("--data", argc, argv, i, value, missing)) {
            valid = !value.empty();
            options.demo.dataDir = value;
        } else {
            known = false;
        }
        if (!known || missing || !valid) {
            bad = optionProblem(argv, first, i, known, missing);
            return false;
        }
    }
    return true;
}

// A scene that cannot be loaded ends the program (status -1); the terminal comes back first
// so that the line explaining why is readable.
void reportSceneFailure(const char* member, const char* why) {
    zora6::closeConsole();
    std::fprintf(stderr, "zora6: %s: %s\n", member, why);
    keepMessagesReadable();
}

// A note as lines of at most 79 columns, broken at spaces, the later ones indented: a note
// carries a library's own words, which may be long.
void printNote(const std::string& note) {
    constexpr std::size_t kWidth = 79;
    constexpr char kIndent[] = "  ";
    std::string line;
    std::size_t from = 0;
    while (from < note.size()) {
        std::size_t end = note.find(' ', from);
        if (end == std::string::npos)
            end = note.size();
        const std::string word = note.substr(from, end - from);
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            std::fprintf(stderr, "%s\n", line.c_str());
            line = kIndent;
        } else if (!line.empty() && line != kIndent) {
            line += ' ';
        }
        line += word;
        from = end + 1;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The status, once the last lines are printed and can be read.
int finish(int status) {
    keepMessagesReadable();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string bad;
    if (!parseOptions(argc, argv, options, bad)) {
        std::fprintf(stderr, "zora6: %s\n%s", bad.c_str(), usageText());
        return finish(2);
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        std::fflush(stdout);
        return finish(0);
    }
    if (options.version) {
        std::printf("%s\n", kVersion);
        std::fflush(stdout);
        return finish(0);
    }
    setSceneFailureHandler(reportSceneFailure);
    const std::string problem = terminalProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "zora6: %s\n", problem.c_str());
        return finish(2);
    }
    // The sound output is opened while the data is checked, not before the first frame.
    if (options.demo.sound)
        prepareSound();
    std::string why;
    if (!checkDemoData(why, options.demo)) {
        closeSound(); // the opening may be keeping standard error quiet
        std::fprintf(stderr, "%s\n", why.c_str());
        return finish(1);
    }
    openConsole(options.terminal);
    runDemo(options.demo);
    closeConsole();
    // A terminal that failed or went away ended the show early.
    if (const std::string lost = terminalFailure(); !lost.empty()) {
        std::fprintf(stderr, "zora6: %s\n", lost.c_str());
        return finish(1);
    }
    const std::vector<std::string> notes = soundNotes();
    for (const std::string& note : notes)
        printNote(note);
    const std::string terminal = terminalNote();
    if (!terminal.empty())
        printNote(terminal);
    // A silent run ends at once: only lines to read are waited for.
    return notes.empty() && terminal.empty() ? 0 : finish(0);
}
