// Runs the test-pattern program in a real terminal (tmux) and checks what the terminal shows
// against the cells the program presented, then that every way out gives the shell back its
// terminal: main screen, cursor shown, autowrap on, title and tty mode as before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "core/frame.h"
#include "display/screen_model.h"
#include "display/cell_encoder.h"
#include "platform/terminal.h"
#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::readFile;
using test::run;
using test::TmuxPane;
using test::waitFor;

// What the terminal should show: at 80x50 or more in 16 or true colour, the presented cells
// placed at (left, top) (their console colours read back as such); otherwise what the
// encoder's whole frame for that terminal shows, which its own tests check against the cells.
test::Screen expectedScreen(const CellBuffer& cells, int columns, int rows, ColourMode mode) {
    test::Screen expected;
    const bool exact = mode == ColourMode::Palette16 || mode == ColourMode::TrueColour;
    if (columns < 80 || rows < 50 || !exact) {
        TerminalFormat format;
        format.colour = mode;
        format.columns = columns;
        format.rows = rows;
        std::string bytes;
        encodeFrame(cells, format, bytes);
        return test::playBytes(bytes, columns, rows);
    }
    expected = test::playBytes("", columns, rows);
    const int left = (columns - 80) / 2, top = (rows - 50) / 2;
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 80; ++column) {
            const Cell cell = cells.cells[row * 80 + column];
            test::ScreenCell& shown = expected.at(left + column, top + row);
            shown.glyph = glyphUtf8(cellCharacter(cell));
            shown.foreground = cellAttribute(cell) & 15;
            shown.background = cellAttribute(cell) >> 4;
        }
    }
    return expected;
}

// Cells that differ between the pane (captured with colours) and what it should show; the
// first difference is described in firstDifference.
int countDifferences(const std::string& captured, int columns, int rows, const CellBuffer& cells,
                     ColourMode mode, std::string& firstDifference) {
    test::Screen screen = test::playBytes(captured, columns, rows);
    test::Screen expected = expectedScreen(cells, columns, rows, mode);
    int differences = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const std::string glyph = expected.at(x, y).glyph;
            const int fg = expected.at(x, y).foreground, bg = expected.at(x, y).background;
            const test::ScreenCell& got = screen.at(x, y);
            if (got.glyph != glyph || got.foreground != fg || got.background != bg ||
                got.bold != expected.at(x, y).bold) {
                if (differences++ == 0)
                    firstDifference = "at " + std::to_string(x) + "," + std::to_string(y) +
                                      ": shows '" + got.glyph + "' " +
                                      std::to_string(got.foreground) + "/" +
                                      std::to_string(got.background) + ", expected '" + glyph +
                                      "' " + std::to_string(fg) + "/" + std::to_string(bg);
            }
        }
    }
    return differences;
}

enum class Ending { Key, CtrlC, Signal };

struct EndToEndCase {
    const char* what;
    int columns, rows;
    int resizeColumns, resizeRows; // 0: no resize while running
    const char* term;              // TERM for the program
    bool trueColour;               // COLORTERM=truecolor
    const char* colour;            // --colour for the program (auto: what tmux's answers say)
    ColourMode mode;               // what those choose
    Ending ending;
    int signal;
    int exitStatus; // as the shell reports it
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.what; }

class TerminalEndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(TerminalEndToEnd, ShowsTheCellsAndRestoresTheTerminal) {
#ifndef ZORA6_SHOW_PATTERN
    GTEST_SKIP() << "test-pattern program not built";
#else
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    const EndToEndCase& c = GetParam();

    char dirTemplate[] = "/tmp/zora6-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;

    TmuxPane pane(c.columns, c.rows);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6> ") != std::string::npos; }))
        << "the shell did not start";
    const std::string titleBefore = pane.format("#{pane_title}");

    pane.type("ulimit -c 0; stty -g > " + dir + "/before; LC_ALL=C.UTF-8 TERM=" + c.term +
              " COLORTERM=" + (c.trueColour ? "truecolor" : "") + " " + ZORA6_SHOW_PATTERN +
              " --colour " + c.colour + " --still --cells " + dir + "/cells --pid " + dir + "/pid");

    ASSERT_TRUE(waitFor([&] { return readFile(dir + "/cells").size() == sizeof(CellBuffer); }))
        << "the program presented no frame";
    CellBuffer cells{};
    const std::string cellBytes = readFile(dir + "/cells");
    std::memcpy(cells.cells, cellBytes.data(), sizeof cells);

    auto showsCells = [&](int columns, int rows) {
        std::string first;
        int differences = 0;
        const bool same = waitFor([&] {
            differences = countDifferences(pane.capture(true), columns, rows, cells, c.mode, first);
            return differences == 0;
        });
        EXPECT_TRUE(same) << differences << " cells differ, first " << first;
        return same;
    };
    showsCells(c.columns, c.rows);
    const std::string shown = pane.capture(true);
    if (c.mode == ColourMode::Colour256) {
        EXPECT_NE(shown.find("\x1b[38;5;"), std::string::npos) << "256-colour SGR";
    }
    if (c.rows < 50) {
        // The whole picture: its top and bottom rows both on the screen and both coloured.
        const test::Screen screen = test::playBytes(shown, c.columns, c.rows);
        const PictureLayout layout = pictureLayout(c.columns, c.rows);
        for (int row : {layout.top, layout.top + layout.rows - 1}) {
            EXPECT_EQ(screen.at(c.columns / 2, row).glyph, "\u2580") << "row " << row;
            EXPECT_NE(screen.at(c.columns / 2, row).background, -1) << "row " << row;
        }
    }
    EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "1 0 0\n");
    EXPECT_EQ(pane.format("#{pane_title}"), titleBefore) << "no temporary title outside Windows";
    if (c.resizeColumns > 0) {
        pane.resize(c.resizeColumns, c.resizeRows);
        showsCells(c.resizeColumns, c.resizeRows);
    }

    const int pid = std::atoi(readFile(dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    switch (c.ending) {
    case Ending::Key: pane.key("x"); break;
    case Ending::CtrlC: pane.key("C-c"); break;
    case Ending::Signal: kill(pid, c.signal); break;
    }
    // Once the program is gone, ask the shell how it ended and what the tty mode is now (a
    // separate command line: a shell drops the rest of a line whose command died of SIGINT).
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; })) << "the program did not end";
    pane.type("echo rc=$?; stty -g > " + dir + "/after");

    const std::regex statusLine("(^|\n)rc=([0-9]+)");
    std::smatch match;
    std::string plain;
    ASSERT_TRUE(waitFor([&] {
        plain = pane.capture(false);
        return std::regex_search(plain, match, statusLine) && !readFile(dir + "/after").empty();
    })) << "the shell did not come back:\n"
        << plain;
    EXPECT_EQ(std::stoi(match[2].str()), c.exitStatus) << plain;
    EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "0 1 1\n")
        << "main screen, cursor shown, autowrap on";
    EXPECT_EQ(pane.format("#{pane_title}"), titleBefore);
    EXPECT_EQ(readFile(dir + "/after"), readFile(dir + "/before")) << "tty mode changed";
    EXPECT_NE(plain.find("zora6> "), std::string::npos);

    std::system(("rm -rf " + dir).c_str());
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Tmux, TerminalEndToEnd,
    testing::Values(
        EndToEndCase{"AnyKey", 80, 50, 0, 0, "xterm-16color", false, "16", ColourMode::Palette16,
                     Ending::Key, 0, 0},
        EndToEndCase{"CtrlCIsAKeyTrueColour", 80, 50, 0, 0, "xterm-16color", true, "auto",
                     ColourMode::TrueColour, Ending::CtrlC, 0, 0},
        EndToEndCase{"SigtermAfterGrowingToCentred", 80, 50, 100, 60, "xterm-16color", false, "16",
                     ColourMode::Palette16, Ending::Signal, SIGTERM, 128 + SIGTERM},
        EndToEndCase{"SigintCentredTrueColour", 101, 57, 0, 0, "xterm-16color", true, "auto",
                     ColourMode::TrueColour, Ending::Signal, SIGINT, 128 + SIGINT},
        EndToEndCase{"SighupShrunk", 70, 40, 0, 0, "xterm-16color", false, "16",
                     ColourMode::Palette16, Ending::Signal, SIGHUP, 128 + SIGHUP},
        EndToEndCase{"CrashAfterShrinking", 80, 50, 60, 30, "xterm-16color", true, "auto",
                     ColourMode::TrueColour, Ending::Signal, SIGSEGV, 128 + SIGSEGV},
        EndToEndCase{"Pane80x24ShowsTheWholePicture", 80, 24, 0, 0, "tmux-256color", false, "auto",
                     ColourMode::Colour256, Ending::Key, 0, 0},
        EndToEndCase{"Xterm256WithoutColorterm", 80, 50, 0, 0, "xterm-256color", false, "auto",
                     ColourMode::Colour256, Ending::Key, 0, 0},
        EndToEndCase{"Xterm16InTmuxTakesTmuxsColours", 80, 50, 0, 0, "xterm-16color", false, "auto",
                     ColourMode::Colour256, Ending::Key, 0, 0},
        EndToEndCase{"LinuxConsoleInEightColours", 80, 50, 0, 0, "linux", false, "auto",
                     ColourMode::Colour8, Ending::Key, 0, 0}),
    [](const testing::TestParamInfo<EndToEndCase>& param) {
        return std::string(param.param.what);
    });

} // namespace
} // namespace zora6
