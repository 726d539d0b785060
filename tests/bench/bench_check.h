// Checks inside benchmarks: a benchmark that finds its result wrong (it differs from its plain
// twin) marks itself failed, and the program then exits with status 1 once every benchmark has
// run, so that `make bench` stops there. A missing input is a skip, not a failure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

namespace zora6::bench {

inline bool& checkFailed() {
    static bool failed = false;
    return failed;
}

} // namespace zora6::bench

namespace zora6 {

inline void failCheck(benchmark::State& state, const char* why) {
    bench::checkFailed() = true;
    state.SkipWithError(why);
}

} // namespace zora6

// BENCHMARK_MAIN, with the exit status of the checks.
#define ZORA6_BENCHMARK_MAIN()                                                                     \
    int main(int argc, char** argv) {                                                              \
        benchmark::Initialize(&argc, argv);                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                    \
            return 1;                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        if (zora6::bench::checkFailed())                                                           \
            std::fputs("zora6: benchmarks: a check failed (see the errors above)\n", stderr);      \
        return zora6::bench::checkFailed() ? 1 : 0;                                                \
    }
