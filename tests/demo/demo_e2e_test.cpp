// The demo as a person runs it: started in an 80 x 50 terminal on a machine without sound, it
// plays the show (shade cells that change as the music clock runs) until a key is pressed,
// then gives the shell back with exit status 0 and says once that it played silent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::TmuxPane;
using test::readFile;
using test::waitFor;

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("zora6-demo-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

int countShadeCells(const std::string& screen) {
    int count = 0;
    for (const char* glyph : {"░", "▒", "▓", "█"})
        for (std::size_t at = screen.find(glyph); at != std::string::npos; at = screen.find(glyph, at + 1))
            ++count;
    return count;
}

TEST(DemoEndToEnd, PlaysUntilAKeyThenGivesTheShellBack) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(80, 50);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    pane.type(std::string("cd ") + ZORA6_BINARY_DIR +
              " && LC_ALL=C.UTF-8 SDL_AUDIODRIVER=no-such-driver ./zora6; echo \"EXIT=$?\"");

    // The show is on when most of the screen is shade cells.
    std::vector<std::string> screens;
    ASSERT_TRUE(waitFor([&] { return countShadeCells(pane.capture(false)) > 3000; }))
        << pane.capture(false);
    EXPECT_EQ(pane.format("#{alternate_on}"), "1\n");
    EXPECT_EQ(pane.format("#{cursor_flag}"), "0\n");
    for (int k = 0; k < 3; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        screens.push_back(pane.capture(true));
    }
    EXPECT_TRUE(screens[0] != screens[1] || screens[1] != screens[2]) << "the picture never changed";

    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);
    const std::string after = pane.capture(false);
    EXPECT_NE(after.find("zora6: no audio device"), std::string::npos) << after;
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
    EXPECT_NE(screen.find("\nzora6: TERM=dumb cannot show the picture\nEXIT=2"), std::string::npos) << screen;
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
    pane.type("stty -g > " + (dir / "before").string() + "; LC_ALL=C script -q -c '" + ZORA6_BINARY_DIR +
              "/zora6 --no-sound' " + (dir / "typescript").string() + " >/dev/null; stty -g > " +
              (dir / "after").string() + "; echo \"EXIT=$?\"");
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

// Installed under another prefix, staged through DESTDIR, the demo finds its data from any
// working directory; without it, it says where it looked.
TEST(DemoEndToEnd, InstalledCopyRunsFromAnUnrelatedDirectory) {
    if (!haveTmux() || std::system("command -v cmake >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or cmake is not installed";
    const fs::path stage = scratch("install");
    const std::string install = "DESTDIR=" + stage.string() + " cmake --install " + ZORA6_BINARY_DIR +
                                " --prefix /opt/zora6-test >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path bin = stage / "opt/zora6-test/bin";
    ASSERT_TRUE(fs::exists(bin / "zora6"));
    ASSERT_TRUE(fs::exists(stage / "opt/zora6-test/share/zora6/zora6.cfl"));

    TmuxPane pane(80, 50);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6>") != std::string::npos; }));
    pane.type("cd / && LC_ALL=C.UTF-8 " + (bin / "zora6").string() + " --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return countShadeCells(pane.capture(false)) > 3000; })) << pane.capture(false);
    pane.key("x");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=0") != std::string::npos; }))
        << pane.capture(false);

    fs::remove(stage / "opt/zora6-test/share/zora6/zora6.cfl");
    pane.type("clear; " + (bin / "zora6").string() + " --no-sound; echo \"EXIT=$?\"");
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("EXIT=1") != std::string::npos; }))
        << pane.capture(false);
    std::string screen = pane.capture(false);
    std::string joined;
    for (char c : screen)
        if (c != '\n')
            joined += c;
    const std::string expected = "zora6: zora6.cfl: not found; looked in ., " + bin.string() + ", " +
                                 bin.string() + "/../share/zora6";
    EXPECT_NE(joined.find(expected), std::string::npos) << screen;
    fs::remove_all(stage);
}

} // namespace
} // namespace zora6
