// The display path against its baselines: the shade table build against a plain one-thread
// triple loop, convert2x2 against libcaca's dithering and against a plain pass over the frame,
// and the terminal encoding of a frame against libcaca's utf8 export of the same cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../display/fixtures/test_pattern.h"
#include "core/frame.h"
#include "display/colour_converter.h"
#include "display/cell_encoder.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"

#ifdef ZORA6_HAVE_CACA
#include <caca.h>
#endif

namespace {

using namespace zora6;

// --- the straightforward build: the matching rule as plainly as it can be written ---------

int plainDistance(int x, int y, int z, int r, int g, int b) {
    return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b);
}

int plainCalcCell(int r, int g, int b) {
    const PaletteEntry* p = ConsolePalette;
    int best = 2147483647, d = 0;
    for (int i = 0; i < 16; ++i) {
        const int dist = plainDistance(p[i].red, p[i].green, p[i].blue, r, g, b);
        if (dist < best) {
            best = dist;
            d = i;
        }
    }
    int character = 219, attribute = d;
    for (int j = 0; j < 16; ++j) {
        int dist = plainDistance((p[d].red + p[j].red) / 2, (p[d].green + p[j].green) / 2,
                                 (p[d].blue + p[j].blue) / 2, r, g, b);
        if (dist < best) {
            best = dist;
            character = 177;
            attribute = 16 * std::min(d, j) + std::max(d, j);
        }
        dist = plainDistance(3 * p[j].red / 4 + p[d].red / 4, 3 * p[j].green / 4 + p[d].green / 4,
                             3 * p[j].blue / 4 + p[d].blue / 4, r, g, b);
        if (dist < best) {
            best = dist;
            character = j > d ? 178 : 176;
            attribute = j > d ? 16 * d + j : 16 * j + d;
        }
        dist = plainDistance(p[j].red / 4 + 3 * p[d].red / 4, p[j].green / 4 + 3 * p[d].green / 4,
                             p[j].blue / 4 + 3 * p[d].blue / 4, r, g, b);
        if (dist < best) {
            best = dist;
            character = d > j ? 178 : 176;
            attribute = d > j ? 16 * j + d : 16 * d + j;
        }
    }
    return 256 * attribute + character;
}

void plainBuildTable(std::uint16_t* table) {
    for (int r = 0; r < 64; ++r)
        for (int g = 0; g < 64; ++g)
            for (int b = 0; b < 64; ++b)
                table[r * 4096 + g * 64 + b] = static_cast<std::uint16_t>(plainCalcCell(r, g, b));
}

void BM_BuildTableStraightforward(benchmark::State& state) {
    auto table = std::make_unique<std::uint16_t[]>(kShadeTableEntries);
    for (auto _ : state) {
        plainBuildTable(table.get());
        benchmark::DoNotOptimize(table.get());
    }
}
BENCHMARK(BM_BuildTableStraightforward)->Unit(benchmark::kMillisecond);

void BM_BuildTable(benchmark::State& state) {
    ShadeConverter converter;
    for (auto _ : state) {
        converter.buildTable();
        benchmark::DoNotOptimize(converter.table());
    }
    auto plain = std::make_unique<std::uint16_t[]>(kShadeTableEntries);
    plainBuildTable(plain.get());
    if (std::memcmp(plain.get(), converter.table(), kShadeTableEntries * sizeof(std::uint16_t)) != 0)
        state.SkipWithError("the table differs from the straightforward build");
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- converting a frame --------------------------------------------------------------------

struct Frames {
    FrameBuffer pattern{};
    ShadeConverter converter;
    Frames() {
        test::drawTestPattern(pattern, 17);
        converter.buildTable();
    }
};

Frames& frames() {
    static Frames* f = new Frames;
    return *f;
}

void BM_Convert2x2(benchmark::State& state) {
    Frames& f = frames();
    CellBuffer cells{};
    for (auto _ : state) {
        f.converter.convert2x2(f.pattern.pixels, SourceRect{0, 0, 160, 100}, 160, 0, 0, cells.cells);
        benchmark::DoNotOptimize(cells.cells);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(FrameBuffer)));
}
BENCHMARK(BM_Convert2x2);

// The irreducible work: read every pixel of the frame once and one table entry per cell.
void BM_PlainPassOverFrame(benchmark::State& state) {
    Frames& f = frames();
    const std::uint16_t* table = f.converter.table();
    CellBuffer cells{};
    for (auto _ : state) {
        for (int y = 0; y < kCellRows; ++y) {
            const Pixel* row0 = f.pattern.pixels + 2 * y * kFrameWidth;
            const Pixel* row1 = row0 + kFrameWidth;
            for (int x = 0; x < kCellColumns; ++x) {
                const Pixel v = row0[2 * x] ^ row0[2 * x + 1] ^ row1[2 * x] ^ row1[2 * x + 1];
                cells.cells[y * kCellColumns + x] = table[v & (kShadeTableEntries - 1)];
            }
        }
        benchmark::DoNotOptimize(cells.cells);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(FrameBuffer)));
}
BENCHMARK(BM_PlainPassOverFrame);

#ifdef ZORA6_HAVE_CACA
void BM_CacaDitherBitmap(benchmark::State& state) {
    Frames& f = frames();
    caca_canvas_t* canvas = caca_create_canvas(kCellColumns, kCellRows);
    caca_dither_t* dither = caca_create_dither(32, kFrameWidth, kFrameHeight, kFrameWidth * 4,
                                               0x000000FF, 0x0000FF00, 0x00FF0000, 0);
    for (auto _ : state) {
        caca_dither_bitmap(canvas, 0, 0, kCellColumns, kCellRows, dither, f.pattern.pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(FrameBuffer)));
    caca_free_dither(dither);
    caca_free_canvas(canvas);
}
BENCHMARK(BM_CacaDitherBitmap);
#endif

// --- encoding a frame for the terminal ------------------------------------------------------

// The test pattern as the show would present it, or the worst case: every cell a new
// foreground and background, with a shade glyph.
CellBuffer frameCells(bool worst) {
    CellBuffer cells{};
    if (!worst) {
        frames().converter.convert2x2(frames().pattern.pixels, SourceRect{0, 0, 160, 100}, 160, 0, 0, cells.cells);
        return cells;
    }
    for (int i = 0; i < kCellCount; ++i) {
        const int fg = 9 + i % 7, bg = (i + 1 + i / 7) % 8; // fg and bg both change every cell
        cells.cells[i] = makeCell(static_cast<std::uint8_t>(176 + i % 3), static_cast<std::uint8_t>(bg << 4 | fg));
    }
    return cells;
}

void BM_EncodeFrame(benchmark::State& state) {
    const CellBuffer cells = frameCells(state.range(0) != 0);
    const ColourMode mode = state.range(1) ? ColourMode::TrueColour : ColourMode::Palette16;
    std::string out;
    for (auto _ : state) {
        encodeCells(cells, mode, kCellColumns, kCellRows, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frame_bytes"] = static_cast<double>(out.size());
    state.SetLabel(std::string(state.range(0) ? "worst case" : "test pattern") +
                   (state.range(1) ? ", true colour" : ", 16 colours"));
}
BENCHMARK(BM_EncodeFrame)->ArgsProduct({{0, 1}, {0, 1}});

#ifdef ZORA6_HAVE_CACA
// Code page 437 glyph as a code point, for putting the same cells into a libcaca canvas.
std::uint32_t codePoint(const char* utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    if (s[0] < 0x80)
        return s[0];
    if (s[0] < 0xE0)
        return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
}

void BM_CacaExportUtf8(benchmark::State& state) {
    const CellBuffer cells = frameCells(state.range(0) != 0);
    caca_canvas_t* canvas = caca_create_canvas(kCellColumns, kCellRows);
    for (int i = 0; i < kCellCount; ++i) {
        const int attribute = cellAttribute(cells.cells[i]);
        // libcaca's colour numbers follow the console's order (blue 1, green 2, red 4).
        caca_set_color_ansi(canvas, static_cast<std::uint8_t>(attribute & 15), static_cast<std::uint8_t>(attribute >> 4));
        caca_put_char(canvas, i % kCellColumns, i / kCellColumns, codePoint(glyphUtf8(cellCharacter(cells.cells[i]))));
    }
    size_t bytes = 0;
    for (auto _ : state) {
        void* data = caca_export_canvas_to_memory(canvas, "utf8", &bytes);
        benchmark::DoNotOptimize(data);
        free(data);
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
    state.SetLabel(state.range(0) ? "worst case" : "test pattern");
    caca_free_canvas(canvas);
}
BENCHMARK(BM_CacaExportUtf8)->Arg(0)->Arg(1);
#endif

// --- damage-tracked frames on the show's own frames ---------------------------------------
// Every tick of the show as a machine that never drops a frame plays it, converted to cells;
// then the whole show sent as full repaints (what a fresh terminal needs each frame) against
// the damage-tracked updates the terminal layer sends. The counters give the bytes of each and
// their ratio.

class QuietHost final : public StartupHost {
public:
    std::string dataPath(const char* name) override { return std::string(ZORA6_BINARY_DIR) + "/" + name; }
    void setTitle(const char*) override {}
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}
};

const std::vector<CellBuffer>& showCells() {
    static const std::vector<CellBuffer>* cells = [] {
        auto* all = new std::vector<CellBuffer>;
        QuietHost host;
        std::string why;
        if (!checkShowData(host, why))
            return all; // the benchmark reports it
        ShadeConverter converter;
        const ShowFrames show = startShow(host, converter);
        all->resize(4290);
        LoopState loop;
        for (CellBuffer& cell : *all) {
            advanceTicks(loop, 1);
            composeFrame(loop.tickCount, loop.section, *show.current, *show.saved);
            converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0, cell.cells);
        }
        return all;
    }();
    return *cells;
}

TerminalFormat showFormat(int mode) {
    TerminalFormat format;
    format.colour = mode ? ColourMode::TrueColour : ColourMode::Palette16;
    return format;
}

// Arg: 0 the 16 colours, 1 true colour.
void BM_ShowFullRepaints(benchmark::State& state) {
    const std::vector<CellBuffer>& cells = showCells();
    if (cells.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const TerminalFormat format = showFormat(static_cast<int>(state.range(0)));
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const CellBuffer& frame : cells) {
            encodeFrame(frame, format, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(cells.size());
    state.counters["show_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_ShowFullRepaints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ShowDamageTracked(benchmark::State& state) {
    const std::vector<CellBuffer>& cells = showCells();
    if (cells.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const TerminalFormat format = showFormat(static_cast<int>(state.range(0)));
    auto shown = std::make_unique<ShownScreen>();
    std::string out, whole;
    std::size_t bytes = 0, wholeBytes = 0, empty = 0;
    for (auto _ : state) {
        shown->valid = false;
        bytes = 0;
        empty = 0;
        for (const CellBuffer& frame : cells) {
            encodeFrameUpdate(frame, format, *shown, out);
            bytes += out.size();
            empty += out.empty();
        }
        benchmark::DoNotOptimize(out.data());
    }
    for (const CellBuffer& frame : cells) {
        encodeFrame(frame, format, whole);
        wholeBytes += whole.size();
    }
    state.counters["frames"] = static_cast<double>(cells.size());
    state.counters["show_bytes"] = static_cast<double>(bytes);
    state.counters["unchanged_frames"] = static_cast<double>(empty);
    state.counters["of_full_repaints"] = static_cast<double>(bytes) / static_cast<double>(wholeBytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_ShowDamageTracked)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
