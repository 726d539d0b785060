// The sound output's own work: the show's track through the decoder every output reads (Vorbis,
// conversion, fades), against libvorbisfile's decode alone as the baseline, both ten seconds of
// the track from its start, in the half-second pieces the PulseAudio stream writes.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <string>
#include <vector>

#include "platform/sdl/track_decoder.h"

namespace {

const std::string kTrack = std::string(ZORA6_BINARY_DIR) + "/zora6.ogg";
constexpr int kRate = 44100;
constexpr int kSeconds = 10;
constexpr int kPieceFrames = kRate / 2;

void BM_VorbisDecodeAlone(benchmark::State& state) {
    OggVorbis_File file;
    if (ov_fopen(kTrack.c_str(), &file) != 0) {
        state.SkipWithError("zora6.ogg not built");
        return;
    }
    std::vector<char> piece(static_cast<std::size_t>(kPieceFrames) * 4);
    for (auto _ : state) {
        ov_pcm_seek(&file, 0);
        for (int done = 0; done < kSeconds * 2; ++done) {
            std::size_t filled = 0;
            int link = 0;
            while (filled < piece.size()) {
                const long got = ov_read(&file, piece.data() + filled, static_cast<int>(piece.size() - filled), 0, 2, 1, &link);
                if (got <= 0)
                    break;
                filled += static_cast<std::size_t>(got);
            }
            benchmark::DoNotOptimize(piece.data());
        }
    }
    ov_clear(&file);
    state.counters["track_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VorbisDecodeAlone)->Unit(benchmark::kMillisecond);

void BM_TrackDecoder(benchmark::State& state) {
    zora6::TrackDecoder decoder;
    std::string why;
    if (!decoder.open(kTrack, kRate, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<std::int16_t> piece(static_cast<std::size_t>(kPieceFrames) * 2);
    for (auto _ : state) {
        decoder.rewind(nullptr, 0); // from the start, as the baseline seeks
        for (int done = 0; done < kSeconds * 2; ++done) {
            decoder.read(piece.data(), kPieceFrames);
            benchmark::DoNotOptimize(piece.data());
        }
    }
    state.counters["track_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackDecoder)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
