// The monotonic clock and the one pause the show needs.
#pragma once

#include <cstdint>

namespace zora6 {

// Microseconds on a clock that never jumps (not the wall clock); only differences mean anything.
std::uint64_t monotonicMicros();

// Sleeps for about the given number of milliseconds (the main loop's wait uses 1).
void sleepMillis(int milliseconds);

} // namespace zora6
