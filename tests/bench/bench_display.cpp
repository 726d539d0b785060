// The display path against its baselines: the shade table build against a plain triple loop,
// thread for thread (one against one, all the machine's against as many); convert2x2 on the
// show's own frames against a plain sequential pass over the same frames and against
// libcaca's dither with the same shade characters, and from cold caches against the same loop
// over the table in ordinary memory; and the terminal encoding of a frame
// against libcaca's utf8 export of the same cells; the page's cells -> RGBA drawing against
// the RGB drawing followed by the copy into RGBA that it replaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "display/fixtures/test_pattern.h"
#include "display/plain_encoder.h"
#include "core/frame.h"
#include "display/colour_converter.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "platform/memory.h"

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

// Fills the table by rows of red on `threads` threads (the calling one included), each row
// taken from a shared counter: the scheme ShadeConverter::buildTable uses, here for any cell rule.
template <typename CellOf>
void buildRows(std::uint16_t* table, unsigned threads, CellOf cellOf) {
    std::atomic<int> nextRed{0};
    const auto fill = [&] {
        for (int r = nextRed++; r < 64; r = nextRed++)
            for (int g = 0; g < 64; ++g)
                for (int b = 0; b < 64; ++b)
                    table[r * 4096 + g * 64 + b] = static_cast<std::uint16_t>(cellOf(r, g, b));
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(fill);
    fill();
    for (std::thread& helper : helpers)
        helper.join();
}

const std::vector<std::uint16_t>& plainTable() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(kShadeTableEntries);
        plainBuildTable(t.data());
        return t;
    }();
    return table;
}

bool sameAsPlain(const std::uint16_t* table) {
    return std::memcmp(plainTable().data(), table, kShadeTableEntries * sizeof(std::uint16_t)) == 0;
}

// The machine's threads, as buildTable uses them.
unsigned allThreads() { return std::max(1u, std::min(std::thread::hardware_concurrency(), 16u)); }

// Arg: 0 one thread, 1 all of the machine's.
void BM_BuildTableStraightforward(benchmark::State& state) {
    const unsigned threads = state.range(0) ? allThreads() : 1;
    auto table = std::make_unique<std::uint16_t[]>(kShadeTableEntries);
    for (auto _ : state) {
        buildRows(table.get(), threads, plainCalcCell);
        benchmark::DoNotOptimize(table.get());
    }
    if (!sameAsPlain(table.get()))
        failCheck(state, "the threaded straightforward build differs from the plain loop");
    state.counters["threads"] = threads;
}
BENCHMARK(BM_BuildTableStraightforward)
    ->ArgName("all_threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg 0: the converter's own rule on one thread (what each of buildTable's threads runs);
// arg 1: buildTable itself, on all of the machine's threads.
void BM_BuildTable(benchmark::State& state) {
    ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
    const bool all = state.range(0) != 0;
    auto table = std::make_unique<std::uint16_t[]>(kShadeTableEntries);
    for (auto _ : state) {
        if (all) {
            converter.buildTable();
            benchmark::DoNotOptimize(converter.table());
        } else {
            buildRows(table.get(), 1,
                      [&](int r, int g, int b) { return converter.calcCell(r, g, b); });
            benchmark::DoNotOptimize(table.get());
        }
    }
    if (!sameAsPlain(all ? converter.table() : table.get()))
        failCheck(state, "the table differs from the straightforward build");
    state.counters["threads"] = all ? allThreads() : 1;
}
BENCHMARK(BM_BuildTable)
    ->ArgName("all_threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- converting a frame --------------------------------------------------------------------

// The show's data found where the build leaves it; nothing shown, nothing played.
class QuietHost final : public StartupHost {
public:
    std::string dataPath(const char* name) override {
        return std::string(ZORA6_BINARY_DIR) + "/" + name;
    }
    void setTitle(const char*) override {}
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}
};

// The test pattern, and the converter whose table every conversion here uses.
struct Frames {
    FrameBuffer pattern{};
    ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
    Frames() {
        test::drawTestPattern(pattern, 17);
        converter.buildTable();
    }
};

Frames& frames() {
    static Frames* f = new Frames;
    return *f;
}

// The show's own frames: the middle tick of each of its 22 sections, composed in order as a
// machine that never drops a frame plays them (1.4 MB together: from cache, as a frame just
// composed is). Empty when the build has not made the data.
const std::vector<FrameBuffer>& sectionFrames() {
    static const std::vector<FrameBuffer>* kept = [] {
        auto* out = new std::vector<FrameBuffer>;
        QuietHost host;
        std::string why;
        if (!checkShowData(host, why))
            return out;
        ShadeConverter unused;
        const ShowFrames show = startShow(host, unused);
        std::vector<int> wanted;
        for (int s = 0; s <= kSectionThresholdCount; ++s) {
            const int first = s == 0 ? 1 : kSectionThresholds[s - 1] + 1;
            const int last = s == kSectionThresholdCount ? 4290 : kSectionThresholds[s];
            wanted.push_back((first + last) / 2);
        }
        LoopState loop;
        for (int tick : wanted) {
            while (loop.tickCount < tick) {
                advanceTicks(loop, 1);
                composeFrame(loop.tickCount, loop.section, *show.current, *show.saved);
            }
            out->push_back(*show.current);
        }
        return out;
    }();
    return *kept;
}

// Runs convert(frame, cells) over the show's frames, one whole set per iteration.
template <typename Convert>
void convertShowFrames(benchmark::State& state, Convert convert) {
    const std::vector<FrameBuffer>& shown = sectionFrames();
    if (shown.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    CellBuffer cells{};
    for (auto _ : state) {
        for (const FrameBuffer& frame : shown) {
            convert(frame, cells);
            benchmark::DoNotOptimize(cells.cells);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shown.size())); // frames
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(shown.size() * sizeof(FrameBuffer)));
}

void BM_Convert2x2(benchmark::State& state) {
    const ShadeConverter& converter = frames().converter;
    convertShowFrames(state, [&](const FrameBuffer& frame, CellBuffer& cells) {
        converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth,
                             0, 0, cells.cells);
    });
}
BENCHMARK(BM_Convert2x2);

// convert2x2's loop over a table anywhere: the baseline for its table memory (a copy of the
// table in ordinary 4 KB pages, where a frame's look-ups touch some 70 pages).
void convertWithTable(const std::uint16_t* table, const FrameBuffer& frame, CellBuffer& cells) {
    constexpr int kRun = 64;
    constexpr int across = kFrameWidth / 2;
    std::uint32_t indices[kRun];
    for (int y = 0; y < kFrameHeight / 2; ++y) {
        const Pixel* __restrict top = frame.pixels + 2 * y * kFrameWidth;
        const Pixel* __restrict bottom = top + kFrameWidth;
        Cell* out = cells.cells + y * kCellColumns;
        for (int start = 0; start < across; start += kRun) {
            const int count = std::min(kRun, across - start);
            for (int x = 0; x < count; ++x) {
                const Pixel a = top[2 * (start + x)], b = top[2 * (start + x) + 1];
                const Pixel c = bottom[2 * (start + x)], d = bottom[2 * (start + x) + 1];
                const std::uint32_t redBlue =
                    (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
                const std::uint32_t green =
                    (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00);
                indices[x] = ((redBlue >> 4) & 0x3F) << 12 | ((green >> 12) & 0x3F) << 6 |
                             ((redBlue >> 20) & 0x3F);
            }
            for (int x = 0; x < count; ++x)
                out[start + x] = table[indices[x]];
        }
    }
}

// The converter's table copied into ordinary memory.
const std::vector<std::uint16_t>& ordinaryTable() {
    static const std::vector<std::uint16_t> copy(frames().converter.table(),
                                                 frames().converter.table() + kShadeTableEntries);
    return copy;
}

// As the show converts: its thread sleeps 40 ms between frames, and the table and its address
// translations leave the caches. Before each frame 32 MB is read (untimed), then the frame
// itself, as one just composed is in cache. One frame per iteration, the show's section
// frames in turn. Arg 0: convert2x2 (its table in table memory); 1: the same loop over the
// table in ordinary memory. Arg cold 0: the same without the 32 MB.
void BM_Convert2x2Cold(benchmark::State& state) {
    const std::vector<FrameBuffer>& shown = sectionFrames();
    if (shown.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const bool ordinary = state.range(0) != 0, cold = state.range(1) != 0;
    const ShadeConverter& converter = frames().converter;
    const std::uint16_t* copy = ordinaryTable().data();
    std::vector<std::uint64_t> evict(std::size_t{32} << 20 >> 3, 1);
    CellBuffer cells{}, expected{};
    std::size_t next = 0;
    std::uint64_t sink = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const FrameBuffer& frame = shown[next];
        next = (next + 1) % shown.size();
        for (std::size_t i = 0; cold && i < evict.size(); i += 8) // one word per 64-byte line
            sink += evict[i];
        for (Pixel p : frame.pixels)
            sink += p;
        benchmark::DoNotOptimize(sink);
        state.ResumeTiming();
        if (ordinary)
            convertWithTable(copy, frame, cells);
        else
            converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0, cells.cells);
        benchmark::DoNotOptimize(cells.cells);
        benchmark::ClobberMemory();
        state.PauseTiming();
        convertWithTable(copy, frame, expected);
        if (std::memcmp(cells.cells, expected.cells, sizeof cells.cells) != 0)
            failCheck(state, "convert2x2 differs from the plain loop's cells");
        state.ResumeTiming();
    }
    state.SetLabel(std::string(ordinary ? "ordinary memory" : "table memory") +
                   (cold ? ", cold" : ", warm"));
    state.SetItemsProcessed(state.iterations()); // frames
}
BENCHMARK(BM_Convert2x2Cold)
    ->ArgNames({"ordinary", "cold"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(1100)
    ->Unit(benchmark::kMicrosecond);

// The plain pass: every pixel of the frame read once, in memory order, and nothing else (the
// bitwise or of them all, so that no read can be left out). Any converter reads at least this.
void BM_PlainPassOverFrame(benchmark::State& state) {
    convertShowFrames(state, [&](const FrameBuffer& frame, CellBuffer& cells) {
        Pixel all = 0;
        for (Pixel p : frame.pixels)
            all |= p;
        cells.cells[0] = static_cast<Cell>(all);
    });
}
BENCHMARK(BM_PlainPassOverFrame);

#ifdef ZORA6_HAVE_CACA
// libcaca's dither of the same frames onto an 80 x 50 canvas with the same shade characters
// (its "shades" set: the three shades and the full block of code page 437) in 16 colours over
// 16, its prefilter averaging the pixels of a cell as ours does. Arg 0: no dithering (the
// nearest colour, like our table); 1: Floyd-Steinberg, libcaca's default.
void BM_CacaDitherBitmap(benchmark::State& state) {
    caca_canvas_t* canvas = caca_create_canvas(kCellColumns, kCellRows);
    caca_dither_t* dither = caca_create_dither(32, kFrameWidth, kFrameHeight, kFrameWidth * 4,
                                               0x000000FF, 0x0000FF00, 0x00FF0000, 0);
    caca_set_dither_charset(dither, "shades");
    caca_set_dither_color(dither, "full16");
    caca_set_dither_antialias(dither, "prefilter");
    caca_set_dither_algorithm(dither, state.range(0) ? "fstein" : "none");
    convertShowFrames(state, [&](const FrameBuffer& frame, CellBuffer&) {
        caca_dither_bitmap(canvas, 0, 0, kCellColumns, kCellRows, dither, frame.pixels);
    });
    state.SetLabel(state.range(0) ? "Floyd-Steinberg" : "nearest colour");
    caca_free_dither(dither);
    caca_free_canvas(canvas);
}
BENCHMARK(BM_CacaDitherBitmap)->ArgName("fstein")->Arg(0)->Arg(1);
#endif

// --- encoding a frame for the terminal ------------------------------------------------------

// The test pattern as the show would present it, or the worst case: every cell a new
// foreground and background, with a shade glyph.
CellBuffer frameCells(bool worst) {
    CellBuffer cells{};
    if (!worst) {
        frames().converter.convert2x2(frames().pattern.pixels, SourceRect{0, 0, 160, 100}, 160, 0,
                                      0, cells.cells);
        return cells;
    }
    for (int i = 0; i < kCellCount; ++i) {
        const int fg = 9 + i % 7, bg = (i + 1 + i / 7) % 8; // fg and bg both change every cell
        cells.cells[i] = makeCell(static_cast<std::uint8_t>(176 + i % 3),
                                  static_cast<std::uint8_t>(bg << 4 | fg));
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
        caca_set_color_ansi(canvas, static_cast<std::uint8_t>(attribute & 15),
                            static_cast<std::uint8_t>(attribute >> 4));
        caca_put_char(canvas, i % kCellColumns, i / kCellColumns,
                      codePoint(glyphUtf8(cellCharacter(cells.cells[i]))));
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

const std::vector<CellBuffer>& showCells() {
    static const std::vector<CellBuffer>* cells = [] {
        auto* all = new std::vector<CellBuffer>;
        QuietHost host;
        std::string why;
        if (!checkShowData(host, why))
            return all; // the benchmark reports it
        ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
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

// Arg: 0 the 16 colours, 1 true colour, 2 the xterm-256 colours (what the show picks in tmux).
TerminalFormat showFormat(int mode) {
    TerminalFormat format;
    format.colour = mode == 2 ? ColourMode::Colour256
                    : mode    ? ColourMode::TrueColour
                              : ColourMode::Palette16;
    return format;
}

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
BENCHMARK(BM_ShowFullRepaints)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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
    state.counters["of_full_repaints"] =
        static_cast<double>(bytes) / static_cast<double>(wholeBytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_ShowDamageTracked)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The landscape's updates (ticks 591-1950: most of the show's bytes, ~1660 cells changed a
// frame in few colour pairs), each frame written in row order only (order 0, the baseline)
// against the shorter of row order and the changes grouped by colour pair (order 1). Arg 0:
// the colours as BM_ShowDamageTracked's. Counters: bytes a frame.
void BM_LandscapeUpdates(benchmark::State& state) {
    const std::vector<CellBuffer>& cells = showCells();
    constexpr std::size_t kFirst = 590, kLast = 1950; // ticks 591-1950, counted from 0
    if (cells.size() < kLast) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const TerminalFormat format = showFormat(static_cast<int>(state.range(0)));
    auto shown = std::make_unique<ShownScreen>();
    shown->writing =
        state.range(1) != 0 ? ShownScreen::Writing::Shorter : ShownScreen::Writing::RowOrder;
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown->valid = false;
        encodeFrameUpdate(cells[kFirst - 1], format, *shown, out); // the frame before, as shown
        state.ResumeTiming();
        bytes = 0;
        for (std::size_t k = kFirst; k < kLast; ++k) {
            encodeFrameUpdate(cells[k], format, *shown, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(kLast - kFirst);
    state.counters["bytes_a_frame"] =
        static_cast<double>(bytes) / static_cast<double>(kLast - kFirst);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kLast - kFirst)));
}
BENCHMARK(BM_LandscapeUpdates)
    ->ArgNames({"colours", "order"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The same damage-tracked bytes written the plain way (tests/display/plain_encoder.h), as the
// baseline of the encoder's speed. Arg as BM_ShowDamageTracked's. The plain encoder's bytes are
// checked against the encoder's row order for every frame before the timing.
void BM_ShowDamageTrackedPlain(benchmark::State& state) {
    const std::vector<CellBuffer>& cells = showCells();
    if (cells.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const TerminalFormat format = showFormat(static_cast<int>(state.range(0)));
    {
        auto plain = std::make_unique<test::PlainEncoder>(format);
        auto shown = std::make_unique<ShownScreen>();
        shown->writing = ShownScreen::Writing::RowOrder; // the plain encoder's way
        std::string out;
        for (const CellBuffer& frame : cells) {
            encodeFrameUpdate(frame, format, *shown, out);
            if (plain->update(frame) != out) {
                failCheck(state, "the plain encoder's bytes differ from the encoder's");
                return;
            }
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto plain = std::make_unique<test::PlainEncoder>(format);
        state.ResumeTiming();
        bytes = 0;
        for (const CellBuffer& frame : cells)
            bytes += plain->update(frame).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["frames"] = static_cast<double>(cells.size());
    state.counters["show_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_ShowDamageTrackedPlain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- the page's drawing: cells straight into RGBA, against RGB then a copy into RGBA --------

CellBuffer mixedCells() {
    const std::uint8_t characters[] = {kLightShade, kMediumShade, kDarkShade, kFullBlock};
    CellBuffer cells{};
    for (int k = 0; k < kCellCount; ++k)
        cells.cells[k] = makeCell(characters[(k * 7) % 4], static_cast<std::uint8_t>(k * 13));
    return cells;
}

// --- the picture of a terminal smaller than the cells ---------------------------------------
// Every 10th tick of the show, its frame and its cells, encoded whole for an 80 x 24 terminal
// in true colour, 256, 16 and 8 colours (second arg 0-3): today's baseline (half blocks of the
// cells' looks, arg 0) against the picture drawn from the frame in half blocks (1), quadrants
// (2) and sextants (3), in the same colours. Counters: bytes a frame. The goal: quadrants and
// sextants at most 2x the baseline's time, 1.5x its bytes.

struct FrameAndCells {
    FrameBuffer frame;
    CellBuffer cells;
};

const std::vector<FrameAndCells>& showFramesEvery10() {
    static const std::vector<FrameAndCells>* all = [] {
        auto* v = new std::vector<FrameAndCells>;
        QuietHost host;
        std::string why;
        if (!checkShowData(host, why))
            return v;
        ShadeConverter converter;
        const ShowFrames show = startShow(host, converter);
        LoopState loop;
        while (loop.tickCount < 4290) {
            advanceTicks(loop, 1);
            composeFrame(loop.tickCount, loop.section, *show.current, *show.saved);
            if (loop.tickCount % 10 != 0)
                continue;
            v->emplace_back();
            v->back().frame = *show.current;
            converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0, v->back().cells.cells);
        }
        return v;
    }();
    return *all;
}

void BM_SmallPicture(benchmark::State& state) {
    const std::vector<FrameAndCells>& frames = showFramesEvery10();
    if (frames.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const int way = static_cast<int>(state.range(0));
    constexpr ColourMode kModes[4] = {ColourMode::TrueColour, ColourMode::Colour256,
                                      ColourMode::Palette16, ColourMode::Colour8};
    constexpr const char* kModeNames[4] = {", true colour", ", 256 colours", ", 16 colours",
                                           ", 8 colours"};
    const int mode = static_cast<int>(state.range(1));
    TerminalFormat format;
    format.colour = kModes[mode];
    format.columns = 80;
    format.rows = 24;
    format.shapes = way == 3 ? Shapes::Sextants : way == 2 ? Shapes::Quadrants : Shapes::Halves;
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const FrameAndCells& f : frames) {
            if (way == 0)
                encodeFrame(f.cells, format, out);
            else
                encodeFrame(f.frame, f.cells, format, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes) / static_cast<double>(frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    static const char* const kWays[4] = {"half blocks of the cells' looks (today)",
                                         "halves from the frame", "quadrants from the frame",
                                         "sextants from the frame"};
    state.SetLabel(std::string(kWays[way]) + kModeNames[mode]);
}
BENCHMARK(BM_SmallPicture)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// The same as the terminal layer sends it, frame after frame: every tick of four spans of the
// show (the title's fade 401-600, the landscape 601-800, scenes 2301-2400 and 3101-3200),
// each span from a fresh screen (its first frame whole, then changes). Baseline (first arg
// 0): the updates of the cells' half blocks; then the picture from the frame, whose updates
// draw cells in selected colours where that is cheap (cheaper_updates.h, true colour). Second
// arg: true colour (0) or 256 colours (1), each against its own baseline. Counter: bytes a
// frame.
const std::vector<std::vector<FrameAndCells>>& showSpans() {
    static const std::vector<std::vector<FrameAndCells>>* all = [] {
        auto* v = new std::vector<std::vector<FrameAndCells>>;
        QuietHost host;
        std::string why;
        if (!checkShowData(host, why))
            return v;
        constexpr int kSpans[4][2] = {{401, 600}, {601, 800}, {2301, 2400}, {3101, 3200}};
        ShadeConverter converter;
        const ShowFrames show = startShow(host, converter);
        LoopState loop;
        for (const auto& span : kSpans) {
            v->emplace_back();
            while (loop.tickCount < span[1]) {
                advanceTicks(loop, 1);
                composeFrame(loop.tickCount, loop.section, *show.current, *show.saved);
                if (loop.tickCount < span[0])
                    continue;
                v->back().emplace_back();
                v->back().back().frame = *show.current;
                converter.convert2x2(show.current->pixels,
                                     SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth, 0, 0,
                                     v->back().back().cells.cells);
            }
        }
        return v;
    }();
    return *all;
}

void BM_SmallPictureUpdates(benchmark::State& state) {
    const std::vector<std::vector<FrameAndCells>>& spans = showSpans();
    if (spans.empty()) {
        state.SkipWithError("the show's data is not in the build tree");
        return;
    }
    const int way = static_cast<int>(state.range(0));
    TerminalFormat format;
    format.colour = state.range(1) == 1 ? ColourMode::Colour256 : ColourMode::TrueColour;
    format.columns = 80;
    format.rows = 24;
    format.shapes = way == 3 ? Shapes::Sextants : way == 2 ? Shapes::Quadrants : Shapes::Halves;
    std::string out;
    std::size_t bytes = 0, frames = 0;
    std::vector<std::unique_ptr<ShownScreen>> screens;
    for (std::size_t i = 0; i < spans.size(); ++i)
        screens.push_back(std::make_unique<ShownScreen>());
    for (auto _ : state) {
        bytes = 0;
        frames = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            screens[i]->valid = false;
            for (const FrameAndCells& f : spans[i]) {
                if (way == 0)
                    encodeFrameUpdate(f.cells, format, *screens[i], out);
                else
                    encodeFrameUpdate(&f.frame, f.cells, format, *screens[i], out);
                bytes += out.size();
                ++frames;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes) / static_cast<double>(frames);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    static const char* const kWays[4] = {"updates of the cells' half blocks (today)",
                                         "halves from the frame", "quadrants from the frame",
                                         "sextants from the frame"};
    state.SetLabel(kWays[way]);
}
BENCHMARK(BM_SmallPictureUpdates)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_CellsToRgbaDirect(benchmark::State& state) {
    const CellBuffer cells = mixedCells();
    std::vector<std::uint8_t> rgba(kCellImageRgbaBytes);
    for (auto _ : state) {
        renderCellRgba(cells, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellsToRgbaDirect);

void BM_CellsToRgbThenRgbaCopy(benchmark::State& state) {
    const CellBuffer cells = mixedCells();
    std::vector<std::uint8_t> rgb(kCellImageBytes), rgba(kCellImageRgbaBytes);
    for (auto _ : state) {
        renderCellPixels(cells, rgb.data());
        for (int i = 0; i < kCellImageWidth * kCellImageHeight; ++i) {
            rgba[i * 4] = rgb[i * 3];
            rgba[i * 4 + 1] = rgb[i * 3 + 1];
            rgba[i * 4 + 2] = rgb[i * 3 + 2];
            rgba[i * 4 + 3] = 255;
        }
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellsToRgbThenRgbaCopy);

} // namespace

ZORA6_BENCHMARK_MAIN();
