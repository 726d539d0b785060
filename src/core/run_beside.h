// Running a piece of start-up work beside the thread that needs its result.
#pragma once

#include <system_error>
#include <thread>

namespace zora6 {

// Starts job on a thread of its own. Where no thread can be started, runs it here and gives a
// thread that is not joinable, so the caller's join (when joinable) finds the work done.
template <typename Job>
std::thread runBeside(Job job) {
    // A machine of one hardware thread gains nothing, and a build without threads (the web
    // page's) reports 1 and would abort rather than throw when asked for one.
    if (std::thread::hardware_concurrency() <= 1) {
        job();
        return std::thread();
    }
    try {
        return std::thread(job);
    } catch (const std::system_error&) {
        job();
        return std::thread();
    }
}

// Waits for a thread runBeside gave.
inline void joinBeside(std::thread& thread) {
    if (thread.joinable())
        thread.join();
}

} // namespace zora6
