// The sound output's own work: the show's track through the decoder every output reads (Vorbis,
// conversion, fades), ten seconds of the track from its start in the pieces a PulseAudio stream
// writes (half a second, a second), against two baselines in the same run: libvorbisfile's
// 16-bit decode alone, and that decode passed through SDL's converter as the decoder did before
// it took a stereo track at the output's rate straight from the decoder's float samples.
// The "cold" runs walk 4 MB between pieces (not timed), as the show's frames do while the sound
// thread sleeps: the decoder's tables and buffers come back from memory.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <string>
#include <vector>

#include "platform/sdl/track_decoder.h"

namespace {

const std::string kTrack = std::string(ZORA6_BINARY_DIR) + "/zora6.ogg";
constexpr int kRate = 44100;
constexpr int kSeconds = 10;
constexpr std::size_t kEvictBytes = 4u << 20;

// Arguments: frames per piece, and whether the caches are made cold between pieces.
void pieceArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"piece", "cold"});
    for (const int piece : {kRate / 2, kRate})
        for (const int cold : {0, 1})
            b->Args({piece, cold});
    b->Unit(benchmark::kMillisecond);
}

// Between two pieces: nothing, or a walk through memory larger than a core's caches.
void betweenPieces(benchmark::State& state, std::vector<unsigned char>& evict) {
    if (state.range(1) == 0)
        return;
    state.PauseTiming();
    for (std::size_t i = 0; i < evict.size(); i += 64)
        evict[i] = static_cast<unsigned char>(evict[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
}

void countTrackSeconds(benchmark::State& state) {
    state.counters["track_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

int piecesOf(int pieceFrames) { return kSeconds * kRate / pieceFrames; }

// Fills piece (bytes) from ov_read; through `converter` when one is given.
void readPiece(OggVorbis_File& file, SDL_AudioStream* converter, std::vector<char>& piece) {
    const int wanted = static_cast<int>(piece.size());
    int link = 0;
    if (!converter) {
        std::size_t filled = 0;
        while (filled < piece.size()) {
            const long got = ov_read(&file, piece.data() + filled,
                                     static_cast<int>(piece.size() - filled), 0, 2, 1, &link);
            if (got <= 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        return;
    }
    while (SDL_AudioStreamAvailable(converter) < wanted) {
        char chunk[4096];
        const long got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &link);
        if (got <= 0)
            break;
        SDL_AudioStreamPut(converter, chunk, static_cast<int>(got));
    }
    SDL_AudioStreamGet(converter, piece.data(), wanted);
}

void runVorbisfile(benchmark::State& state, bool throughConverter) {
    OggVorbis_File file;
    if (ov_fopen(kTrack.c_str(), &file) != 0) {
        state.SkipWithError("zora6.ogg not built");
        return;
    }
    SDL_AudioStream* converter =
        throughConverter ? SDL_NewAudioStream(AUDIO_S16SYS, 2, kRate, AUDIO_S16SYS, 2, kRate)
                         : nullptr;
    const int pieceFrames = static_cast<int>(state.range(0));
    std::vector<char> piece(static_cast<std::size_t>(pieceFrames) * 4);
    std::vector<unsigned char> evict(kEvictBytes);
    for (auto _ : state) {
        ov_pcm_seek(&file, 0);
        if (converter)
            SDL_AudioStreamClear(converter);
        for (int done = 0; done < piecesOf(pieceFrames); ++done) {
            readPiece(file, converter, piece);
            benchmark::DoNotOptimize(piece.data());
            betweenPieces(state, evict);
        }
    }
    if (converter)
        SDL_FreeAudioStream(converter);
    ov_clear(&file);
    countTrackSeconds(state);
}

void BM_VorbisDecodeAlone(benchmark::State& state) { runVorbisfile(state, false); }
BENCHMARK(BM_VorbisDecodeAlone)->Apply(pieceArguments);

void BM_VorbisThroughConverter(benchmark::State& state) { runVorbisfile(state, true); }
BENCHMARK(BM_VorbisThroughConverter)->Apply(pieceArguments);

void BM_TrackDecoder(benchmark::State& state) {
    zora6::TrackDecoder decoder;
    std::string why;
    if (!decoder.open(kTrack, kRate, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int pieceFrames = static_cast<int>(state.range(0));
    std::vector<std::int16_t> piece(static_cast<std::size_t>(pieceFrames) * 2);
    std::vector<unsigned char> evict(kEvictBytes);
    for (auto _ : state) {
        decoder.rewind(nullptr, 0); // from the start, as the baselines seek
        for (int done = 0; done < piecesOf(pieceFrames); ++done) {
            decoder.read(piece.data(), pieceFrames);
            benchmark::DoNotOptimize(piece.data());
            betweenPieces(state, evict);
        }
    }
    countTrackSeconds(state);
}
BENCHMARK(BM_TrackDecoder)->Apply(pieceArguments);

} // namespace
BENCHMARK_MAIN();
