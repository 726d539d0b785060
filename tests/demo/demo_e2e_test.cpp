// The demo as a person runs it: started in an 80 x 50 terminal on a machine without sound, it
// plays the show (shade cells that change as the music clock runs) until a key is pressed,
// then gives the shell back with exit status 0 and says once that it played silent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::TmuxPane;
using test::waitFor;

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
              " && SDL_AUDIODRIVER=no-such-driver ./zora6; echo \"EXIT=$?\"");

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
