// Per-frame cost of the 2-D effects, each against a plain form in the same run. The landscape
// is measured over a smooth field, a field of noise (every pixel a different height-difference
// pair, the least sharing possible) and, when the build has made it, the show's own field;
// against its pixel-by-pixel form with the arc cosine (drawLandscapeDirect) and against the
// pixel-by-pixel form a careful engineer would write: the darkness from the table of steps,
// the two blends, nothing shared between pixels.
#include "draw2d/bitmap_font.h"
#include "draw2d/blend.h"
#include "effects/landscape.h"
#include "effects/pictures.h"
#include "effects/screen_effects.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "resources/pcx.h"

#include <benchmark/benchmark.h>

#include "bench/bench_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zora6 {
namespace {

std::vector<std::uint8_t> greyPalette() {
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<std::uint8_t>(i / 3);
    return palette;
}

// Packs the members into a temporary archive and makes it the program archive for the
// fixture's life.
class BenchArchive {
public:
    explicit BenchArchive(const std::vector<PackMember>& members) {
        fileName_ = std::string(ZORA6_BINARY_DIR) + "/bench-" + std::to_string(getpid()) + ".cfl";
        if (writeArchiveFile(fileName_, members))
            archive_ = openArchive(fileName_, 0);
        setProgramArchive(archive_.get());
    }
    ~BenchArchive() {
        setProgramArchive(nullptr);
        archive_.reset();
        std::remove(fileName_.c_str());
    }
    bool ok() const { return archive_ != nullptr; }

private:
    std::string fileName_;
    std::unique_ptr<ResourceArchive> archive_;
};

std::vector<PackMember> landscapeMembers(bool noisy) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> clouds(1048576);
    for (std::size_t i = 0; i < clouds.size(); ++i)
        clouds[i] =
            static_cast<std::uint8_t>(128 + 100 * std::sin(i * 0.013) * std::cos((i >> 7) * 0.021));
    std::vector<std::uint8_t> texture(65536), heights(65536);
    for (int m = 0; m < 65536; ++m) {
        const int row = m / 256, column = m % 256;
        texture[m] = static_cast<std::uint8_t>(column ^ row);
        heights[m] = noisy ? static_cast<std::uint8_t>(random())
                           : static_cast<std::uint8_t>(
                                 128 + 50 * std::sin(column * 0.11) * std::cos(row * 0.07) +
                                 20 * std::sin((column + 2 * row) * 0.31));
    }
    const auto palette = greyPalette();
    return {
        PackMember{"foo.d", clouds},
        PackMember{"hmaptexture.pcx", encodePcx(texture.data(), 256, 256, palette.data())},
        PackMember{"hmapheightfield.pcx", encodePcx(heights.data(), 256, 256, palette.data())},
    };
}

// The members as bytes, for the per-pixel baseline: the cloud volume, the first 256 x 256 of
// the texture and of the height field, the texture's palette.
struct PlainLandscape {
    std::vector<std::uint8_t> clouds, texture, heights;
    std::array<Pixel, 256> palette{};
};

std::optional<PlainLandscape> decodePlainLandscape() {
    const ResourceArchive* archive = programArchive();
    if (!archive)
        return std::nullopt;
    auto clouds = readEntry(*archive, "foo.d");
    auto texture = loadPcxPixels("hmaptexture.pcx");
    auto palette = loadPcxPalette("hmaptexture.pcx");
    auto heights = loadPcxPixels("hmapheightfield.pcx");
    if (!clouds || clouds->size() < 1048576 || !texture || texture->size() < 65536 || !palette ||
        palette->size() < 768 || !heights || heights->size() < 65536)
        return std::nullopt;
    PlainLandscape plain{std::move(*clouds), std::move(*texture), std::move(*heights), {}};
    for (int i = 0; i < 256; ++i)
        plain.palette[i] = static_cast<Pixel>((*palette)[3 * i]) |
                           static_cast<Pixel>((*palette)[3 * i + 1]) << 8 |
                           static_cast<Pixel>((*palette)[3 * i + 2]) << 16;
    return plain;
}

// The landscape's frame as its description reads, pixel by pixel, with the table of steps for
// the darkness.
void drawPlainLandscape(const PlainLandscape& d, int tick, FrameBuffer& frame) {
    const LandscapeParams p = landscapeParams(tick);
    const std::uint8_t* current = d.clouds.data() + p.layer * 16384;
    const std::uint8_t* next = d.clouds.data() + ((p.layer + 1) & 63) * 16384;
    const std::uint8_t* h = d.heights.data();
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const int m = (p.offsetY + y) * 256 + p.offsetX + x;
            const int q = std::clamp(m, 257, 65536 - 257);
            const int darkness =
                landscapeDarknessByTable(h[q - 1] - h[q + 1], h[q - 256] - h[q + 256], p);
            const int i = (y / 2 + p.offsetY / 2) * 128 + p.offsetX / 2 + x / 2;
            const int density = (current[i] * (7 - p.layerWeight) + next[i] * p.layerWeight) / 8;
            Pixel colour = d.palette[d.texture[m]];
            if (density > p.threshold)
                colour = blendDarken(colour, 0xFFFFFF, 207);
            frame.pixels[y * kFrameWidth + x] =
                blendDarken(colour, static_cast<Pixel>(darkness) * 0x010101u, 255);
        }
}

std::optional<PlainLandscape> plainLandscape;
void drawPlainLandscapeOfArchive(int tick, FrameBuffer& frame) {
    drawPlainLandscape(*plainLandscape, tick, frame);
}

// Field 0: smooth, 1: noise, 2: the show's own members from the built zora6.cfl.
template <void (*Draw)(int, FrameBuffer&)>
void landscapeBench(benchmark::State& state) {
    const int field = static_cast<int>(state.range(0));
    std::unique_ptr<BenchArchive> fixture;
    std::unique_ptr<ResourceArchive> built;
    if (field < 2) {
        fixture = std::make_unique<BenchArchive>(landscapeMembers(field == 1));
    } else {
        built = openArchive(std::string(ZORA6_BINARY_DIR) + "/zora6.cfl", 0);
        setProgramArchive(built.get());
    }
    resetLandscape();
    plainLandscape = decodePlainLandscape();
    if (!programArchive() || !loadLandscape() || !plainLandscape) {
        state.SkipWithError("no landscape data (field 2 needs the built zora6.cfl)");
        setProgramArchive(nullptr);
        return;
    }
    // Every form draws the same frame.
    auto frame = std::make_unique<FrameBuffer>();
    auto plain = std::make_unique<FrameBuffer>();
    for (int t : {0, 1, 591, 1000}) {
        Draw(t, *frame);
        drawPlainLandscape(*plainLandscape, t, *plain);
        if (std::memcmp(frame->pixels, plain->pixels, sizeof(plain->pixels)) != 0) {
            failCheck(state, "the forms draw different frames");
            break;
        }
    }
    // Cold: as in the show, where a frame is drawn every 40 ms and other programs run in
    // between, the caches are emptied before each frame by an untimed sweep over cold MB (64,
    // more than this machine's last level holds).
    const bool cold = state.range(1) != 0;
    std::vector<std::uint8_t> sweep(static_cast<std::size_t>(state.range(1)) << 20);
    int tick = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (std::size_t i = 0; i < sweep.size(); i += 64)
                sweep[i] = static_cast<std::uint8_t>(sweep[i] + 1);
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        Draw(tick++, *frame);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
    resetLandscape();
    if (built)
        setProgramArchive(nullptr);
}

void BM_DrawLandscape(benchmark::State& state) { landscapeBench<drawLandscape>(state); }
void BM_DrawLandscapeDirect(benchmark::State& state) { landscapeBench<drawLandscapeDirect>(state); }
void BM_DrawLandscapePerPixelTable(benchmark::State& state) {
    landscapeBench<drawPlainLandscapeOfArchive>(state);
}
// Each form hot (frame after frame) and cold (a fixed count, since each sweep takes about 10 ms).
void landscapeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"field", "cold"})->ArgsProduct({{0, 1, 2}, {0}})->Unit(benchmark::kMicrosecond);
}
void coldLandscapeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"field", "cold"})
        ->ArgsProduct({{0, 1, 2}, {64}})
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_DrawLandscape)->Apply(landscapeArgs);
BENCHMARK(BM_DrawLandscapeDirect)->Apply(landscapeArgs);
BENCHMARK(BM_DrawLandscapePerPixelTable)->Apply(landscapeArgs);
BENCHMARK(BM_DrawLandscape)->Apply(coldLandscapeArgs);
BENCHMARK(BM_DrawLandscapeDirect)->Apply(coldLandscapeArgs);
BENCHMARK(BM_DrawLandscapePerPixelTable)->Apply(coldLandscapeArgs);

// A 16-pixel font whose glyphs are solid blocks 4-11 px wide, as dense as a real letter gets.
BitmapFont blockFont() {
    const int size = 16, glyphs = 96;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(size * size * glyphs), 0);
    for (int g = 1; g < glyphs; ++g)
        for (int row = 2; row < 14; ++row)
            for (int column = 1; column < 5 + g % 8; ++column)
                indices[(g * size + row) * size + column] = 255;
    return *makeBitmapFont(indices.data(), size, size * glyphs, greyPalette().data());
}

// The glyph drawer as first written: every pixel of the advance tested against the frame's
// edges and the cell's, each drawn one blended through blendInto.
int drawGlyphPerPixel(const BitmapFont& font, FrameBuffer& frame, int x, int y, int glyph,
                      BlendMode mode, int amount) {
    const int width = font.glyphWidth[glyph];
    const int size = font.cellSize;
    const int left = font.glyphLeft[glyph];
    const Pixel* cell = font.pixels.data() + static_cast<std::size_t>(glyph) * size * size;
    for (int i = 0; i < size; ++i) {
        const int row = y + i;
        if (row <= 0 || row >= kFrameHeight)
            continue;
        for (int j = 0; j < width; ++j) {
            const int column = x + j;
            if (column <= 0 || column >= kFrameWidth || left + j >= size)
                continue;
            const Pixel source = cell[i * size + left + j];
            if (source != 0)
                blendInto(frame.pixels[row * kFrameWidth + column], source, mode, amount);
        }
    }
    return width;
}

// Font 0: solid blocks; 1: the show's font from the built zora6.cfl.
std::optional<BitmapFont> benchFont(int which) {
    if (which == 0)
        return blockFont();
    auto built = openArchive(std::string(ZORA6_BINARY_DIR) + "/zora6.cfl", 0);
    setProgramArchive(built.get());
    auto font = loadBitmapFont("fona_copperplate.pcx");
    setProgramArchive(nullptr);
    return font;
}

// The longest text of the schedule glyph by glyph (line feeds start a row 14 lower), drawn as
// the callers do: a darkened shadow, then added.
template <int (*Glyph)(const BitmapFont&, FrameBuffer&, int, int, int, BlendMode, int)>
void glyphBench(benchmark::State& state) {
    const auto font = benchFont(static_cast<int>(state.range(0)));
    if (!font) {
        state.SkipWithError("no font (font 1 needs the built zora6.cfl)");
        return;
    }
    const std::string_view text = "free entry to\n Moorfest\n    2004!\n\n   (top 3)";
    auto frame = std::make_unique<FrameBuffer>();
    auto draw = [&](int x, int y, BlendMode mode) {
        int penX = x, penY = y;
        for (const char c : text) {
            if (c == '\n') {
                penX = x;
                penY += 14;
                continue;
            }
            penX += Glyph(*font, *frame, penX, penY, c - 32, mode, 255);
        }
    };
    for (auto _ : state) {
        draw(4, 9, BlendMode::Darken);
        draw(2, 7, BlendMode::Add);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
}
void BM_DrawGlyphs(benchmark::State& state) { glyphBench<drawGlyph>(state); }
void BM_DrawGlyphsPerPixel(benchmark::State& state) { glyphBench<drawGlyphPerPixel>(state); }
BENCHMARK(BM_DrawGlyphs)->ArgName("font")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawGlyphsPerPixel)->ArgName("font")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// A frame whose every channel takes many values (a multiplicative hash of the index), so that
// fades and blends meet no run of equal pixels.
std::unique_ptr<FrameBuffer> scrambledFrame() {
    auto frame = std::make_unique<FrameBuffer>();
    for (int i = 0; i < kFramePixels; ++i)
        frame->pixels[i] = static_cast<Pixel>(i * 2654435761u);
    return frame;
}

// A frame faded and cross-faded with a saved one, at amounts that step through 0-255.
template <void (*Fade)(int, FrameBuffer&), void (*CrossFade)(int, FrameBuffer&, const FrameBuffer&)>
void fadeBench(benchmark::State& state) {
    auto frame = scrambledFrame();
    auto saved = scrambledFrame();
    int level = 0;
    for (auto _ : state) {
        Fade(level % 256, *frame);
        CrossFade(level % 256, *frame, *saved);
        ++level;
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
}

// The fades as first written: one blend per pixel.
void fadeFramePerPixel(int level, FrameBuffer& frame) {
    const int amount = 255 - std::clamp(level, 0, 255);
    for (Pixel& pixel : frame.pixels)
        pixel = blendDarken(pixel, 0xFFFFFF, amount);
}
void crossFadeFramePerPixel(int amount, FrameBuffer& frame, const FrameBuffer& saved) {
    for (int i = 0; i < kFramePixels; ++i)
        frame.pixels[i] = blendMix(frame.pixels[i], saved.pixels[i], amount);
}

void BM_FadeAndCrossFade(benchmark::State& state) { fadeBench<fadeFrame, crossFadeFrame>(state); }
void BM_FadeAndCrossFadePerPixel(benchmark::State& state) {
    fadeBench<fadeFramePerPixel, crossFadeFramePerPixel>(state);
}
BENCHMARK(BM_FadeAndCrossFade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FadeAndCrossFadePerPixel)->Unit(benchmark::kMicrosecond);

// drawText as it was first written: glyph by glyph through drawGlyph, the pen back at x and
// 0.7 cells down after a line feed.
void drawTextByGlyphs(const BitmapFont& font, FrameBuffer& frame, int x, int y,
                      std::string_view text, BlendMode mode, int amount, int limit) {
    long long penX = x, penY = y;
    for (long long k = 0; k < static_cast<long long>(text.size()) && k < limit; ++k) {
        const int c = static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
        if (c == '\n') {
            penX = x;
            penY = static_cast<long long>(static_cast<double>(penY) +
                                          font.cellSize * static_cast<double>(0.7f));
        } else if (c >= 32 && c < 128) {
            penX += drawGlyph(font, frame, static_cast<int>(penX), static_cast<int>(penY), c - 32,
                              mode, amount);
        }
    }
}

// The longest text of the schedule, drawn as the callers do: a darkened shadow, then added;
// font 0: solid blocks, 1: the show's font from the built zora6.cfl.
template <void (*Text)(const BitmapFont&, FrameBuffer&, int, int, std::string_view, BlendMode, int,
                       int)>
void textBench(benchmark::State& state) {
    const auto font = benchFont(static_cast<int>(state.range(0)));
    if (!font) {
        state.SkipWithError("no font (font 1 needs the built zora6.cfl)");
        return;
    }
    const char* text = "free entry to\n Moorfest\n    2004!\n\n   (top 3)";
    auto frame = std::make_unique<FrameBuffer>();
    for (auto _ : state) {
        Text(*font, *frame, 4, 9, text, BlendMode::Darken, 255, 16777215);
        Text(*font, *frame, 2, 7, text, BlendMode::Add, 255, 16777215);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
}
void BM_DrawText(benchmark::State& state) { textBench<drawText>(state); }
void BM_DrawTextByGlyphs(benchmark::State& state) { textBench<drawTextByGlyphs>(state); }
BENCHMARK(BM_DrawText)->ArgName("font")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTextByGlyphs)->ArgName("font")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_ShowPicture(benchmark::State& state) {
    std::vector<PackMember> members;
    std::vector<std::uint8_t> indices(160 * 60);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(i * 31);
    for (const char* name : pictureMembers())
        members.push_back(
            PackMember{name, encodePcx(indices.data(), 160, 60, greyPalette().data())});
    BenchArchive archive(members);
    resetPictures();
    if (!archive.ok() || !loadPictures()) {
        state.SkipWithError("no picture fixture");
        return;
    }
    auto frame = std::make_unique<FrameBuffer>();
    int section = 0;
    for (auto _ : state) {
        showPicture(section++ % 14, *frame);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
    resetPictures();
}
BENCHMARK(BM_ShowPicture)->Unit(benchmark::kMicrosecond);

void BM_FullScreenEffects(benchmark::State& state) {
    auto frame = scrambledFrame();
    auto saved = scrambledFrame();
    int level = 0;
    for (auto _ : state) {
        drawSineRamp(level % 100, *frame);
        fadeFrame(level % 256, *frame);
        crossFadeFrame(level % 256, *frame, *saved);
        ++level;
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
}
BENCHMARK(BM_FullScreenEffects)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zora6

ZORA6_BENCHMARK_MAIN();
