// zora6: the invitation, played in the terminal until a key is pressed.
#include <cstdio>
#include <string>

#include "demo/main_loop.h"
#include "display/console.h"
#include "platform/music.h"
#include "render3d/scene.h"

namespace {

// A scene that cannot be loaded ends the program (status -1); the terminal comes back first
// so that the line explaining why is readable.
void reportSceneFailure(const char* member, const char* why) {
    zora6::closeConsole();
    std::fprintf(stderr, "zora6: %s: %s\n", member, why);
}

} // namespace

int main() {
    using namespace zora6;
    setSceneFailureHandler(reportSceneFailure);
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
