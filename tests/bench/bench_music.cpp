// The soundtrack build, stage by stage: composing the score, rendering it with FluidSynth,
// mastering and encoding, and the whole generation as the build runs it. The goal for the
// whole is well under 30 s on one core (the generator is single-threaded).
#include <benchmark/benchmark.h>

#include "bench/bench_check.h"

#include <string>
#include <vector>

#include "composition.h"
#include "generate.h"
#include "master.h"
#include "ogg_writer.h"
#include "render.h"

namespace {

// The track is rendered on the first call and kept in a function-local static, so the mastering
// and encoding benchmarks share one copy. Both call this before their timed loop, which keeps
// composing and rendering out of their times.
const std::vector<float>& renderedTrack() {
    static const std::vector<float> track = [] {
        std::vector<float> out;
        std::string error;
        zora6::renderScore(zora6::composeTrack(), ZORA6_SOUND_FONT, out, error);
        return out;
    }();
    return track;
}

void BM_ComposeScore(benchmark::State& state) {
    for (auto _ : state) {
        const zora6::Score score = zora6::composeTrack();
        benchmark::DoNotOptimize(score.events.data());
    }
}
BENCHMARK(BM_ComposeScore)->Unit(benchmark::kMillisecond);

void BM_RenderScore(benchmark::State& state) {
    // Composed once, ahead of the loop, so that the measured time is the rendering alone.
    const zora6::Score score = zora6::composeTrack();
    for (auto _ : state) {
        std::vector<float> out;
        std::string error;
        if (!zora6::renderScore(score, ZORA6_SOUND_FONT, out, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderScore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MasterTrack(benchmark::State& state) {
    const std::vector<float>& track = renderedTrack();
    for (auto _ : state) {
        // Mastering works in place on the vector it is given, so each iteration starts from a
        // fresh copy of the unmastered track. Without it the second iteration would master the
        // first one's result. The copy itself is part of the measured time.
        std::vector<float> copy = track;
        zora6::masterTrack(copy, 44100, -14.0, 0.708);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_MasterTrack)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EncodeAndCheckTrack(benchmark::State& state) {
    const std::vector<float>& track = renderedTrack();
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        double peak = 0.0;
        // The input is the track as rendered, not mastered. The two calls are timed together, and
        // the peak is decoded only if encoding succeeded, so the one message stands for a failure
        // of either.
        if (!zora6::encodeOggVorbis(track, zora6::kSampleRate, 0.4f, bytes) ||
            !zora6::decodedPeak(bytes, peak)) {
            zora6::failCheck(state, "encoding failed");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EncodeAndCheckTrack)->Unit(benchmark::kMillisecond)->Iterations(2);

// Unlike the stage benchmarks, this one shares nothing with them: each iteration starts from the
// sound font with an empty output.
void BM_GenerateTrack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        std::string error;
        if (!zora6::generateTrack(ZORA6_SOUND_FONT, bytes, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_GenerateTrack)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
ZORA6_BENCHMARK_MAIN();
