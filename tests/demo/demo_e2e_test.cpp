// The demo as a person runs it: started in an 80 x 50 terminal on a machine without sound, it
// plays the show (shade cells that change as the music clock runs) until a key is pressed,
// then gives the shell back with exit status 0 and says once that it played silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::countShadeCells;
using test::readFile;
using test::TmuxPane;
using test::waitFor;

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("zora6-demo-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TEST(DemoEndToEnd, PlaysUntilAKeyThenGivesTheShellBack) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(80, 50);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    pane.type(std::string("cd ") + ZORA6_BINARY_DIR +
              " && LC_ALL=C.UTF-8 SDL_AUDIODRIVER=no-such-driver ./zora6; echo \"EXIT=$?\"");

    // The show is on when most of the screen is shade cells.
    ASSERT_TRUE(waitFor([&] { return countShadeCells(pane.capture(false)) > 3000; }))
        << pane.capture(false);
    EXPECT_EQ(pane.format("#{alternate_on}"), "1\n");
    EXPECT_EQ(pane.format("#{cursor_flag}"), "0\n");
    const std::string first = pane.capture(true);
    EXPECT_TRUE(waitFor([&] { return pane.capture(true) != first; }))
        << "the picture never changed";

    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);
    const std::string after = pane.capture(false);
    EXPECT_NE(after.find("zora6: no audio device"), std::string::npos) << after;
    // The colour mode was guessed (tmux's panes say TERM=tmux-256color): the note says how.
    EXPECT_NE(after.find("zora6: shown in "), std::string::npos) << after;
    EXPECT_EQ(countShadeCells(after), 0) << "the main screen is back";
    EXPECT_EQ(pane.format("#{alternate_on}"), "0\n");
    EXPECT_EQ(pane.format("#{cursor_flag}"), "1\n");
}

} // namespace
} // namespace zora6

namespace zora6 {
namespace {

// A terminal that cannot position the cursor gets one line and nothing else.
TEST(DemoEndToEnd, DumbTerminalGetsOneLineAndAnUntouchedScreen) {
    if (!haveTmux())
        GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(80, 24);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    const std::string title = pane.format("#{pane_title}");
    pane.type(std::string("TERM=dumb ") + ZORA6_BINARY_DIR + "/zora6 --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("\nEXIT=") != std::string::npos; }));
    const std::string screen = pane.capture(true);
    EXPECT_NE(screen.find("\nzora6: TERM=dumb cannot show the picture\nEXIT=2"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("\x1b["), std::string::npos) << "no colour reached the screen";
    EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag} #{pane_title}"), "0 1 " + title);
}

// In the C locale every byte sent is ASCII, and the tty mode comes back as it was.
TEST(DemoEndToEnd, CLocaleSendsOnlyAsciiAndTheTtyComesBack) {
    if (!haveTmux() || std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or script is not installed";
    const fs::path dir = scratch("ascii");
    TmuxPane pane(80, 50);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    // script records every byte the program writes to its terminal.
    pane.type("stty -g > " + (dir / "before").string() + "; LC_ALL=C script -q -c '" +
              ZORA6_BINARY_DIR + "/zora6 --no-sound' " + (dir / "typescript").string() +
              " >/dev/null; stty -g > " + (dir / "after").string() + "; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] {
        const std::string bytes = readFile((dir / "typescript").string());
        return bytes.size() > 400000; // some seconds of the show
    })) << pane.capture(false);
    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);
    const std::string bytes = readFile((dir / "typescript").string());
    std::size_t high = 0;
    for (unsigned char byte : bytes)
        high += byte > 0x7F;
    EXPECT_EQ(high, 0u);
    EXPECT_NE(bytes.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(readFile((dir / "after").string()), readFile((dir / "before").string()));
    fs::remove_all(dir);
}

// The window is left as found: no maximise; a size request only in a terminal smaller than
// 80x50 (and not with --no-resize), its size as found put back on the way out.
TEST(DemoEndToEnd, WindowSizeAskedOnlyWhenSmallerAndPutBack) {
    if (!haveTmux() || std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or script is not installed";
    struct Case {
        int columns, rows;
        const char* options;
        const char* request; // null: none
        const char* putBack;
    };
    const Case cases[] = {{80, 24, "", "\x1b[8;50;80t", "\x1b[8;24;80t"},
                          {100, 30, "", "\x1b[8;50;100t", "\x1b[8;30;100t"},
                          {80, 24, "--no-resize", nullptr, nullptr},
                          {80, 50, "", nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " " << c.options);
        const fs::path dir = scratch("window");
        TmuxPane pane(c.columns, c.rows);
        ASSERT_TRUE(
            waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
        pane.type("LC_ALL=C.UTF-8 script -q -c '" + std::string(ZORA6_BINARY_DIR) +
                  "/zora6 --no-sound " + c.options + "' " + (dir / "typescript").string() +
                  " >/dev/null; echo \"EXIT=$?\"");
        ASSERT_TRUE(waitFor([&] {
            return readFile((dir / "typescript").string()).find("\x1b[?2") != std::string::npos;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pane.key("x");
        ASSERT_TRUE(waitFor([&] {
            return pane.capture(false).find("EXIT=0") != std::string::npos;
        })) << pane.capture(false);
        const std::string bytes = readFile((dir / "typescript").string());
        EXPECT_EQ(bytes.find("\x1b[9;1t"), std::string::npos) << "no maximise";
        if (c.request) {
            const std::size_t asked = bytes.find(c.request), back = bytes.rfind(c.putBack);
            EXPECT_NE(asked, std::string::npos);
            EXPECT_NE(back, std::string::npos);
            EXPECT_LT(asked, back);
            // After the main screen, only the title's pop (where it was pushed) comes before it.
            const std::size_t mainScreen =
                bytes.find("\x1b[?1049l") + std::string("\x1b[?1049l").size();
            ASSERT_LE(mainScreen, back);
            const std::string between = bytes.substr(mainScreen, back - mainScreen);
            EXPECT_TRUE(between.empty() || between == "\x1b[23;0t")
                << "put back as the last step of the restore";
        } else {
            EXPECT_FALSE(std::regex_search(bytes, std::regex("\x1b\\[8;[0-9]+;[0-9]+t")))
                << "no size request";
        }
        fs::remove_all(dir);
    }
}

// Installed under another prefix, staged through DESTDIR, the demo finds its data from any
// working directory; without it, it says where it looked.
TEST(DemoEndToEnd, InstalledCopyRunsFromAnUnrelatedDirectory) {
    if (!haveTmux() || std::system("command -v cmake >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or cmake is not installed";
    const fs::path stage = scratch("install");
    const std::string install = "DESTDIR=" + stage.string() + " cmake --install " +
                                ZORA6_BINARY_DIR + " --prefix /opt/zora6-test >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path bin = stage / "opt/zora6-test/bin";
    ASSERT_TRUE(fs::exists(bin / "zora6"));
    ASSERT_TRUE(fs::exists(stage / "opt/zora6-test/share/zora6/zora6.cfl"));

    TmuxPane pane(80, 50);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    pane.type("cd / && LC_ALL=C.UTF-8 " + (bin / "zora6").string() +
              " --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return countShadeCells(pane.capture(false)) > 3000; }))
        << pane.capture(false);
    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);

    // A game's layout (Debian's): the program in <prefix>/games, the data in share/games/zora6.
    const fs::path prefix = stage / "opt/zora6-test";
    fs::rename(prefix / "bin", prefix / "games");
    fs::create_directories(prefix / "share/games");
    fs::rename(prefix / "share/zora6", prefix / "share/games/zora6");
    const fs::path games = prefix / "games";
    pane.type("clear; " + (games / "zora6").string() + " --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return countShadeCells(pane.capture(false)) > 3000; }))
        << pane.capture(false);
    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);

    fs::remove(prefix / "share/games/zora6/zora6.cfl");
    pane.type("clear; " + (games / "zora6").string() + " --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=1") != std::string::npos; }))
        << pane.capture(false);
    std::string screen = pane.capture(false);
    std::string joined;
    for (char c : screen)
        if (c != '\n')
            joined += c;
    const std::string expected = "zora6: zora6.cfl: not found; looked in ., " + games.string() +
                                 ", " + games.string() + "/../share/zora6, " + games.string() +
                                 "/../share/games/zora6";
    EXPECT_NE(joined.find(expected), std::string::npos) << screen;
    fs::remove_all(stage);
}

} // namespace
} // namespace zora6
