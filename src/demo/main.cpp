// zora6: the invitation, played in the terminal until a key is pressed.
#include <cstdio>
#include <string>

#include "demo/main_loop.h"
#include "display/console.h"
#include "platform/music.h"

int main() {
    using namespace zora6;
    if (!consoleAvailable()) {
        std::fputs("zora6: standard output: not a terminal\n", stderr);
        return 2;
    }
    std::string why;
    if (!checkDemoData(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    openConsole();
    runDemo();
    closeConsole();
    for (const std::string& note : soundNotes())
        std::fprintf(stderr, "%s\n", note.c_str());
    return 0;
}
