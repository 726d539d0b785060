// zora6 on a web page: the functions the page's script calls. The page fetches the data into
// the program's file system, checks it, then starts the show on a click and runs passes of the
// main loop, each when the last says the next is due, until a key or a click ends it, as the
// terminal does.
#include <emscripten.h>

#include <cstdio>
#include <string>

#include "demo/main_loop.h"
#include "demo/console.h"
#include "platform/music.h"
#include "render3d/scene.h"

namespace {

std::string lastMessage;

// clang-format off
EM_JS(void, pageReportFailure, (const char* line), {
    if (Module.onFailure)
        Module.onFailure(UTF8ToString(line));
});
// clang-format on

// A scene that cannot be loaded ends the program; the page shows the line and the console
// gets it on stderr.
void reportSceneFailure(const char* member, const char* why) {
    std::fprintf(stderr, "zora6: %s: %s\n", member, why);
    pageReportFailure(("zora6: " + std::string(member) + ": " + why).c_str());
}

} // namespace

extern "C" {

// Whether the show's data in the file system can be read: null when it can, else the line
// that says why ("zora6: <what>: <why>"), valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* zora6_check_data() {
    std::string why;
    if (zora6::checkDemoData(why))
        return nullptr;
    lastMessage = why;
    return lastMessage.c_str();
}

// The console opened on the page's canvas and the show started, music and all. False when
// the page has no canvas.
EMSCRIPTEN_KEEPALIVE int zora6_begin() {
    if (!zora6::consoleAvailable())
        return 0;
    zora6::openConsole();
    zora6::beginDemo();
    return 1;
}

// One pass of the main loop: 0 a frame was shown, 1 waiting for the music, 2 a key ended it.
EMSCRIPTEN_KEEPALIVE int zora6_pass() { return static_cast<int>(zora6::demoPass()); }

// Milliseconds until the next pass has a frame to show (1 to 40).
EMSCRIPTEN_KEEPALIVE int zora6_wait_ms() { return zora6::demoWaitMs(); }

// The tick count of the last frame shown (0 before the first).
EMSCRIPTEN_KEEPALIVE int zora6_tick() { return zora6::demoState().tickCount; }

// The show stopped, the music with it, and the console closed.
EMSCRIPTEN_KEEPALIVE void zora6_end() {
    zora6::endDemo();
    zora6::closeConsole();
}

// The frame of tick `tick` as zora6-frames composes it (ticks 1..tick in order), shown and
// left standing: the page's test hook (index.html?tick=K).
EMSCRIPTEN_KEEPALIVE int zora6_show_tick(int tick) {
    if (!zora6_begin())
        return 0;
    zora6::showDemoTick(tick);
    return 1;
}

// The notes about the sound, one per line ("" when there are none), valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* zora6_notes() {
    lastMessage.clear();
    for (const std::string& note : zora6::soundNotes())
        lastMessage += note + "\n";
    return lastMessage.c_str();
}

} // extern "C"

int main() {
    zora6::setSceneFailureHandler(reportSceneFailure);
    return 0;
}
