#include "demo/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace zora6 {
namespace {

TEST(Console, TemporaryTitleIsEightyOfTheEightLetters) {
    const std::set<char> letters = {'A', 'B', 'Q', 'R', 'a', 'b', 'q', 'r'};
    std::set<char> seen;
    for (unsigned seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        std::srand(seed);
        char title[81];
        std::memset(title, 'x', sizeof title);
        makeTemporaryTitle(title);
        EXPECT_EQ(std::strlen(title), 80u);
        for (int k = 0; k < 80; ++k) {
            EXPECT_TRUE(letters.count(title[k])) << "seed " << seed << " character " << k;
            seen.insert(title[k]);
        }
    }
    EXPECT_EQ(seen, letters);
}

// Under the test runner standard output is not a terminal: the console then opens onto
// nothing, and presenting and titling do nothing, as on a console whose calls fail.
TEST(Console, WithoutATerminalEverythingStillCompletes) {
    if (consoleAvailable())
        GTEST_SKIP() << "standard output is a terminal";
    for (Cell cell : cellBuffer().cells)
        ASSERT_EQ(cell, 0);
    openConsole();
    setConsoleTitle("title");
    cellBuffer().cells[0] = makeCell(219, 0x0F);
    presentCells();
    closeConsole();
    closeConsole();
    EXPECT_EQ(cellBuffer().cells[0], makeCell(219, 0x0F));
}

} // namespace
} // namespace zora6
