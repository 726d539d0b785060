#include "platform/time.h"

#include <emscripten.h>

namespace zora6 {

// performance.now() on a page (node's high-resolution clock under node): milliseconds with a
// fraction, from the page's start, never going back.
std::uint64_t monotonicMicros() {
    return static_cast<std::uint64_t>(emscripten_get_now() * 1000.0);
}

// A page must never block its only thread (the browser would freeze it), and nothing there
// needs to: the page runs the loop from animation frames, so the pause returns at once.
void sleepMillis(int) {}

} // namespace zora6
