// The whole show (ticks 1-4290, 171.6 s) as a video for each use (.webm web, .mp4 phone, .mkv
// archive, .webm --for small) with zora6-frames' encoder, against the same frames written as cell
// PNG files (what
// --cells-png writes), one run each. Run it on two cores, as the goals are set:
// `taskset -c 0,1 build/tests/bench/bench_video` (scripts/measure-video adds each file's worst
// frame against the cell pictures).
// Needs the data of the asset build (build/zora6.cfl, build/zora6.ogg).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "frame_files.h"
#include "video.h"

namespace zora6 {
namespace {

namespace fs = std::filesystem;

// Host, converter and frames stay together for the whole run, because startShow works on the host
// and the converter and the benchmarks then draw through all three. Until ready is true the frames
// must not be used.
struct Show {
    HeadlessHost host{ZORA6_BINARY_DIR};
    ShadeConverter converter;
    ShowFrames frames{};
    bool ready = false;
};

// Starts the show on the first call that finds its data, and later benchmarks reuse it. A failed
// check leaves ready false, so the next benchmark checks again; callers test ready and give their
// own message, since the reason is dropped here.
Show& show() {
    static Show s;
    if (!s.ready) {
        std::string why;
        if (!checkShowData(s.host, why))
            return s;
        s.frames = startShow(s.host, s.converter);
        s.ready = true;
    }
    return s;
}

fs::path scratchDir() {
    const fs::path dir =
        fs::temp_directory_path() / ("zora6-bench-video-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void encodeWholeShow(benchmark::State& state, const char* name,
                     std::optional<VideoUse> use = std::nullopt) {
    Show& s = show();
    if (!s.ready) {
        state.SkipWithError("no show data in the build tree");
        return;
    }
    const fs::path dir = scratchDir();
    VideoRequest request;
    request.path = (dir / name).string();
    request.showProgress = false;
    if (use) {
        request.use = *use;
        request.useGiven = true;
    }
    for (auto _ : state) {
        VideoFailure failure;
        if (!writeVideo(request, s.host.dataPath("zora6.ogg"), s.converter, s.frames, failure)) {
            state.SkipWithError(failure.why.c_str());
            break;
        }
    }
    std::error_code error;
    state.counters["MB"] = static_cast<double>(fs::file_size(request.path, error)) / 1e6;
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kVideoLastTick, benchmark::Counter::kIsRate);
    fs::remove_all(dir);
}

void BM_WholeShowWebm(benchmark::State& state) { encodeWholeShow(state, "show.webm"); }
// One pass is the whole show, so it is not repeated. Real time is what the goal is stated in, and
// it also counts work done on other threads, which the calling thread's CPU time would miss.
BENCHMARK(BM_WholeShowWebm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_WholeShowMp4(benchmark::State& state) { encodeWholeShow(state, "show.mp4"); }
BENCHMARK(BM_WholeShowMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_WholeShowMkv(benchmark::State& state) { encodeWholeShow(state, "show.mkv"); }
BENCHMARK(BM_WholeShowMkv)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_WholeShowSmallWebm(benchmark::State& state) {
    encodeWholeShow(state, "small.webm", VideoUse::Small);
}
BENCHMARK(BM_WholeShowSmallWebm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Baseline: the same ticks composed, converted and written one PNG file each.
void BM_WholeShowCellsPngFiles(benchmark::State& state) {
    Show& s = show();
    if (!s.ready) {
        state.SkipWithError("no show data in the build tree");
        return;
    }
    const fs::path dir = scratchDir();
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // Made anew in each pass, so that the ticks start from a fresh loop state.
        CellBuffer cells{};
        LoopState loop;
        for (int tick = 1; tick <= kVideoLastTick; ++tick) {
            // Must come before composeFrame, which takes the tick count and the section that this
            // step leaves in loop.
            advanceTicks(loop, 1);
            composeFrame(loop.tickCount, loop.section, *s.frames.current, *s.frames.saved);
            s.converter.convert2x2(s.frames.current->pixels,
                                   SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth, 0, 0,
                                   cells.cells);
            const fs::path file = dir / ("cells-" + std::to_string(tick) + ".png");
            if (!writeCellsPng(file.string(), cells)) {
                // The break leaves only the tick loop; the single pass then ends by itself.
                state.SkipWithError("cannot write the PNG files");
                break;
            }
        }
    }
    // Summed after the timed loop, so the walk over the files costs the result nothing, and before
    // remove_all deletes them.
    for (const auto& entry : fs::directory_iterator(dir))
        bytes += entry.file_size();
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kVideoLastTick, benchmark::Counter::kIsRate);
    fs::remove_all(dir);
}
BENCHMARK(BM_WholeShowCellsPngFiles)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace zora6
BENCHMARK_MAIN();
