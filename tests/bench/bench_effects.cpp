// Per-frame cost of the 2-D effects. The landscape is measured against its plain
// pixel-by-pixel form in the same run, over a smooth field, a field of noise (every pixel a
// different height-difference pair, the least sharing possible) and, when the build has made
// it, the show's own field.
#include "draw2d/bitmap_font.h"
#include "effects/landscape.h"
#include "effects/pictures.h"
#include "effects/screen_effects.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "resources/pcx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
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
        clouds[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(i * 0.013) * std::cos((i >> 7) * 0.021));
    std::vector<std::uint8_t> texture(65536), heights(65536);
    for (int m = 0; m < 65536; ++m) {
        const int row = m / 256, column = m % 256;
        texture[m] = static_cast<std::uint8_t>(column ^ row);
        heights[m] = noisy ? static_cast<std::uint8_t>(random())
                           : static_cast<std::uint8_t>(128 + 50 * std::sin(column * 0.11) * std::cos(row * 0.07) +
                                                       20 * std::sin((column + 2 * row) * 0.31));
    }
    const auto palette = greyPalette();
    return {
        PackMember{"foo.d", clouds},
        PackMember{"hmaptexture.pcx", encodePcx(texture.data(), 256, 256, palette.data())},
        PackMember{"hmapheightfield.pcx", encodePcx(heights.data(), 256, 256, palette.data())},
    };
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
    if (!programArchive() || !loadLandscape()) {
        state.SkipWithError("no landscape data (field 2 needs the built zora6.cfl)");
        setProgramArchive(nullptr);
        return;
    }
    auto frame = std::make_unique<FrameBuffer>();
    int tick = 0;
    for (auto _ : state) {
        Draw(tick++, *frame);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
    resetLandscape();
    if (built)
        setProgramArchive(nullptr);
}

void BM_DrawLandscape(benchmark::State& state) { landscapeBench<drawLandscape>(state); }
void BM_DrawLandscapeDirect(benchmark::State& state) { landscapeBench<drawLandscapeDirect>(state); }
BENCHMARK(BM_DrawLandscape)->ArgName("field")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawLandscapeDirect)->ArgName("field")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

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

// The longest text of the schedule, drawn as the callers do: a darkened shadow, then added.
void BM_DrawText(benchmark::State& state) {
    const BitmapFont font = blockFont();
    const char* text = "free entry to\n Moorfest\n    2004!\n\n   (top 3)";
    auto frame = std::make_unique<FrameBuffer>();
    for (auto _ : state) {
        drawText(font, *frame, 32, 22, text, BlendMode::Darken, 255, 16777215);
        drawText(font, *frame, 30, 20, text, BlendMode::Add, 255, 16777215);
        benchmark::DoNotOptimize(frame->pixels[0]);
    }
}
BENCHMARK(BM_DrawText)->Unit(benchmark::kMicrosecond);

void BM_ShowPicture(benchmark::State& state) {
    std::vector<PackMember> members;
    std::vector<std::uint8_t> indices(160 * 60);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(i * 31);
    for (const char* name : pictureMembers())
        members.push_back(PackMember{name, encodePcx(indices.data(), 160, 60, greyPalette().data())});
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
    auto frame = std::make_unique<FrameBuffer>();
    auto saved = std::make_unique<FrameBuffer>();
    for (int i = 0; i < kFramePixels; ++i)
        frame->pixels[i] = saved->pixels[i] = static_cast<Pixel>(i * 2654435761u);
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

BENCHMARK_MAIN();
