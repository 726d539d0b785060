// Per-frame cost of drawing each generated scene with renderScene (the goal is under 500 us a
// frame), stepping through the animation frames the show uses, against a plain clear of the
// frame measured in the same run, in each fill order: as the show draws (the order chosen by
// the faces' area), always farthest first, always nearest first into a coverage record. And
// each scene as the show draws it, where 40 ms pass between frames and other work has taken the
// caches: the caches are written over (untimed) before each frame, against a clear of the frame
// after the same eviction. Needs the scenes of the asset build (build/assets/*.zcb).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"

namespace zora6 {
namespace {

struct SceneRange {
    const char* member;
    int firstFrame, lastFrame; // the frames the schedule passes
};
constexpr SceneRange kRanges[] = {
    {"gimmesix.zcb", 1, 550},
    {"tower.zcb", 1, 800},
    {"woman.zcb", 2, 695},
};

std::optional<Scene> loadBuiltScene(const char* member) {
    std::ifstream in(std::string(ZORA6_BINARY_DIR) + "/assets/" + member, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return loadSceneFromBytes(bytes);
}

// The scene of a range, or nothing with the benchmark marked as skipped.
std::optional<Scene> sceneOrSkip(benchmark::State& state, const char* member) {
    std::optional<Scene> scene = loadBuiltScene(member);
    if (!scene)
        state.SkipWithError("build the assets target first: build/assets/*.zcb");
    return scene;
}

FrameBuffer gFrame;

void BM_ClearFrame(benchmark::State& state) {
    for (auto _ : state) {
        std::memset(gFrame.pixels, 0, sizeof gFrame.pixels);
        benchmark::DoNotOptimize(gFrame.pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClearFrame);

// Clears the frame, then draws the next frame of the range, as the show does once per tick.
constexpr struct {
    FillOrder order;
    const char* name;
} kOrders[] = {
    {FillOrder::ByArea, "as shown"},
    {FillOrder::FarthestFirst, "farthest first"},
    {FillOrder::NearestFirst, "nearest first"},
};

void BM_RenderScene(benchmark::State& state) {
    const SceneRange& range = kRanges[state.range(0)];
    state.SetLabel(std::string(range.member) + ", " + kOrders[state.range(1)].name);
    setFillOrder(kOrders[state.range(1)].order);
    std::optional<Scene> scene = sceneOrSkip(state, range.member);
    if (!scene)
        return;
    setTargetFrame(&gFrame);
    int frame = range.firstFrame;
    long faces = 0;
    for (auto _ : state) {
        std::memset(gFrame.pixels, 0, sizeof gFrame.pixels);
        renderScene(frame, gFrame, *scene);
        benchmark::ClobberMemory();
        faces += collectedFaceCount();
        frame = frame == range.lastFrame ? range.firstFrame : frame + 1;
    }
    state.counters["faces"] =
        benchmark::Counter(static_cast<double>(faces), benchmark::Counter::kAvgIterations);
    setTargetFrame(nullptr);
    setFillOrder(FillOrder::ByArea);
}
BENCHMARK(BM_RenderScene)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// More than a core's first and second level caches (48 KB and 1.25 MB here), written over
// between frames.
std::vector<std::uint8_t> gEviction(4 << 20);

void evictCaches() {
    static std::uint8_t round = 0;
    std::memset(gEviction.data(), ++round, gEviction.size());
    benchmark::ClobberMemory();
}

void BM_EvictedClearFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        std::memset(gFrame.pixels, 0, sizeof gFrame.pixels);
        benchmark::DoNotOptimize(gFrame.pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EvictedClearFrame)->Unit(benchmark::kMicrosecond);

void BM_EvictedRenderScene(benchmark::State& state) {
    const SceneRange& range = kRanges[state.range(0)];
    state.SetLabel(std::string(range.member) + ", caches written over before each frame");
    std::optional<Scene> scene = sceneOrSkip(state, range.member);
    if (!scene)
        return;
    setTargetFrame(&gFrame);
    int frame = range.firstFrame;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        std::memset(gFrame.pixels, 0, sizeof gFrame.pixels);
        renderScene(frame, gFrame, *scene);
        benchmark::ClobberMemory();
        frame = frame == range.lastFrame ? range.firstFrame : frame + 1;
    }
    setTargetFrame(nullptr);
}
BENCHMARK(BM_EvictedRenderScene)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zora6

BENCHMARK_MAIN();
