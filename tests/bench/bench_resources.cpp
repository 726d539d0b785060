// Reading a 1 MiB archive member against the least the same work can cost: one zlib
// uncompress of the same stream from memory (plus one delta pass for the filtered chain).
#include "resources/archive.h"
#include "resources/archive_writer.h"

#include <benchmark/benchmark.h>

#include "bench/bench_check.h"
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace zora6;

constexpr std::size_t memberSize = 1 << 20;

// Image-like bytes: smooth ramps with a little noise, compressing about 3:1.
ByteBuffer memberBytes() {
    // The noise comes from a generator with a fixed seed, so each run compresses the same bytes.
    // The ramps treat the member as 1024 rows of 1024 bytes, and the top bits of the state add 0
    // to 3. Byte 5000 has x = 904 and y = 4, giving 226 + 1 = 227 plus noise; sums above 255 wrap
    // in the cast.
    ByteBuffer bytes(memberSize);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < memberSize; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t x = i % 1024, y = i / 1024;
        bytes[i] = static_cast<std::uint8_t>((x / 4 + y / 3) + ((state >> 29) & 3));
    }
    return bytes;
}

struct Fixture {
    std::string fileName;
    ByteBuffer plain;
    ByteBuffer zlibStream;       // the stored bytes of the ZLIB member, without the size prefix
    ByteBuffer zlibDelta8Stream; // likewise for the ZLIB + Delta8 member

    Fixture() {
        const std::filesystem::path folder =
            std::filesystem::path(ZORA6_BINARY_DIR) / "bench-scratch";
        std::filesystem::create_directories(folder);
        fileName = (folder / "resources.cfl").string();
        plain = memberBytes();
        // Both members hold the same plain bytes and differ only in their flags. The encodeBlock
        // calls below repeat those flags for the baselines. There is no benchmark state here to
        // report a failure to, hence the abort.
        if (!writeArchiveFile(fileName,
                              {{"zlib.bin", plain, 0x00001}, {"delta.bin", plain, 0x10001}}))
            std::abort();
        zlibStream = encodeBlock(plain, 0x00001).value();
        // zlib's uncompress expects the stream's own header at the first byte, so the four prefix
        // bytes have to go.
        zlibStream.erase(zlibStream.begin(), zlibStream.begin() + 4);
        zlibDelta8Stream = encodeBlock(plain, 0x10001).value();
        zlibDelta8Stream.erase(zlibDelta8Stream.begin(), zlibDelta8Stream.begin() + 4);
    }
};

// Built on first use and then shared; callers fetch it before their timed loop, so writing the
// archive is not measured.
const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void readMember(benchmark::State& state, const char* name) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // The archive is opened anew in each iteration, so the time covers opening and lookup as
        // well as decoding.
        std::unique_ptr<ResourceArchive> archive = openArchive(f.fileName, 0);
        std::optional<ByteBuffer> bytes = readEntry(*archive, name);
        if (!bytes || bytes->size() != memberSize)
            failCheck(state, "member did not read back");
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memberSize));
}

void plainUncompress(benchmark::State& state, bool deltaPass) {
    const Fixture& f = fixture();
    const ByteBuffer& stream = deltaPass ? f.zlibDelta8Stream : f.zlibStream;
    for (auto _ : state) {
        // Plain new[] leaves the bytes uninitialised, so the baseline does not pay for clearing
        // memory that is about to be overwritten.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[memberSize]);
        // Holds the buffer's capacity going in and the decoded length coming out, so it is set
        // again for each call.
        uLongf length = memberSize;
        if (uncompress(out.get(), &length, stream.data(), static_cast<uLong>(stream.size())) !=
            Z_OK)
            failCheck(state, "uncompress failed");
        if (deltaPass) {
            // Undoes the delta filter in place with a running sum modulo 256: stored bytes 10, 5,
            // 250 become 10, 15, 9.
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < memberSize; ++i)
                out[i] = sum = static_cast<std::uint8_t>(sum + out[i]);
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memberSize));
}

void BM_ReadMemberZlib(benchmark::State& state) { readMember(state, "zlib.bin"); }
void BM_BaselineUncompress(benchmark::State& state) { plainUncompress(state, false); }
void BM_ReadMemberZlibDelta8(benchmark::State& state) { readMember(state, "delta.bin"); }
void BM_BaselineUncompressAndDelta(benchmark::State& state) { plainUncompress(state, true); }

BENCHMARK(BM_ReadMemberZlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineUncompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMemberZlibDelta8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineUncompressAndDelta)->Unit(benchmark::kMicrosecond);

} // namespace

ZORA6_BENCHMARK_MAIN();
