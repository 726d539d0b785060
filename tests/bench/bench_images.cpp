// The whole 2-D asset generation (font sheet, seven title cards, landscape maps and cloud
// volume, encoded), against a plain pass that writes as many bytes as it produces. The
// build runs it once per build; the goal is well under 5 s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated_images.h"

namespace {

std::size_t generatedBytes() {
    std::vector<zora6::GeneratedMember> members;
    std::string why;
    zora6::generateImageMembers(members, why);
    std::size_t total = 0;
    for (const auto& m : members)
        total += m.bytes.size();
    return total;
}

void BM_GenerateImageMembers(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<zora6::GeneratedMember> members;
        std::string why;
        if (!zora6::generateImageMembers(members, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(members.data());
    }
}
BENCHMARK(BM_GenerateImageMembers)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: filling the same number of output bytes.
void BM_FillOutputBytes(benchmark::State& state) {
    static const std::size_t total = generatedBytes();
    std::vector<std::uint8_t> out(total);
    for (auto _ : state) {
        std::memset(out.data(), static_cast<int>(state.iterations() & 0xFF), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_FillOutputBytes)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
