#include "platform/time.h"

#include <windows.h>

namespace zora6 {

namespace {

// The system timer ticks every 15.6 ms unless asked for 1 ms; the main loop's waits are 1 ms.
// Asked once, on the first wait; Windows gives the setting back when the process ends.
void fineTimerResolution() {
    static const bool asked = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)asked;
}

} // namespace

std::uint64_t monotonicMicros() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f); // never fails on Windows XP and later
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::uint64_t counts = static_cast<std::uint64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so that counts * 1000000 cannot overflow.
    return counts / frequency * 1000000u + counts % frequency * 1000000u / frequency;
}

void sleepMillis(int milliseconds) {
    if (milliseconds <= 0)
        return;
    fineTimerResolution();
    Sleep(static_cast<DWORD>(milliseconds));
}

} // namespace zora6
