// zora6-web-cells: the web build's engine, run under node, writes what the native zora6-frames
// writes, for the test that compares the two builds: the cells of every tick 1..N one after
// the other (8000 bytes per tick, the layout of zora6-frames --cells) and the frames of ticks
// 1, 1 + E, 1 + 2E, ... (64000 bytes each, the layout of zora6-frames --raw); or the
// converter's table (the layout of zora6-frames --shade-table).
//   node zora6-web-cells.js --data DIR --ticks N --cells FILE --frames E FILE
//   node zora6-web-cells.js --shade-table FILE
// With --bench it times what the page does per frame instead, the same in either build (the
// native build compiles it as zora6-frame-cost), so that the two can be set side by side in
// one run (scripts/web NATIVE bench): compose + convert of ticks 1..N, and the cells drawn
// into RGBA, microseconds per frame, the best of R rounds.
//   zora6-web-cells --data DIR --bench N R
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/cell_pixels.h"
#include "display/colour_converter.h"

namespace {

using namespace zora6;

int fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "zora6-web-cells: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

int writeShadeTable(const std::string& path) {
    ShadeConverter converter;
    converter.buildTable();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kShadeTableEntries) * 2);
    for (int i = 0; i < kShadeTableEntries; ++i) {
        bytes[static_cast<std::size_t>(i) * 2] =
            static_cast<unsigned char>(converter.table()[i] & 0xFF);
        bytes[static_cast<std::size_t>(i) * 2 + 1] =
            static_cast<unsigned char>(converter.table()[i] >> 8);
    }
    return writeFile(path, bytes) ? 0 : fail(path, std::strerror(errno));
}

struct Outputs {
    std::string cellsPath;
    int framesEvery = 1;
    std::string framesPath;
};

int writeTicks(const std::string& dataDir, int ticks, const Outputs& outputs) {
    HeadlessHost host(dataDir);
    std::string why;
    if (!checkShowData(host, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    ShadeConverter converter;
    const ShowFrames show = startShow(host, converter);
    std::vector<unsigned char> cellBytes, frameBytes;
    cellBytes.reserve(static_cast<std::size_t>(ticks) * kCellCount * 2);
    frameBytes.reserve(static_cast<std::size_t>((ticks - 1) / outputs.framesEvery + 1) *
                       kFramePixels * 4);
    CellBuffer cells{};
    LoopState state;
    for (int tick = 1; tick <= ticks; ++tick) {
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cells.cells);
        for (int i = 0; i < kCellCount; ++i) {
            cellBytes.push_back(cellCharacter(cells.cells[i]));
            cellBytes.push_back(cellAttribute(cells.cells[i]));
        }
        if ((tick - 1) % outputs.framesEvery != 0)
            continue;
        for (const Pixel p : show.current->pixels)
            for (int shift = 0; shift < 32; shift += 8)
                frameBytes.push_back(static_cast<unsigned char>(p >> shift));
    }
    if (!writeFile(outputs.cellsPath, cellBytes))
        return fail(outputs.cellsPath, std::strerror(errno));
    if (!writeFile(outputs.framesPath, frameBytes))
        return fail(outputs.framesPath, std::strerror(errno));
    return 0;
}

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int bench(const std::string& dataDir, int ticks, int rounds) {
    HeadlessHost host(dataDir);
    std::string why;
    if (!checkShowData(host, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    ShadeConverter converter;
    std::vector<CellBuffer> cells(static_cast<std::size_t>(ticks));
    std::vector<std::uint8_t> rgba(kCellImageRgbaBytes);
    double bestShow = 1e9, bestDraw = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const ShowFrames show = startShow(host, converter);
        LoopState state;
        const double started = secondsNow();
        for (int tick = 1; tick <= ticks; ++tick) {
            advanceTicks(state, 1);
            composeFrame(state.tickCount, state.section, *show.current, *show.saved);
            converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0,
                                 cells[static_cast<std::size_t>(tick - 1)].cells);
        }
        const double composed = secondsNow();
        for (const CellBuffer& frame : cells)
            renderCellRgba(frame, rgba.data());
        const double drawn = secondsNow();
        bestShow = std::min(bestShow, composed - started);
        bestDraw = std::min(bestDraw, drawn - composed);
    }
    unsigned sum = 0;
    for (const std::uint8_t byte : rgba)
        sum += byte;
    std::printf("ticks 1..%d, best of %d rounds, microseconds per frame: compose+convert %.1f, "
                "cells to RGBA %.1f (check %u)\n",
                ticks, rounds, bestShow * 1e6 / ticks, bestDraw * 1e6 / ticks, sum);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--data" && args[2] == "--bench") {
        const int ticks = std::atoi(args[3].c_str());
        const int rounds = std::atoi(args[4].c_str());
        if (ticks >= 1 && ticks <= 9999 && rounds >= 1 && rounds <= 100)
            return bench(args[1], ticks, rounds);
    }
    if (args.size() == 2 && args[0] == "--shade-table")
        return writeShadeTable(args[1]);
    if (args.size() == 9 && args[0] == "--data" && args[2] == "--ticks" && args[4] == "--cells" &&
        args[6] == "--frames") {
        const int ticks = std::atoi(args[3].c_str());
        const Outputs outputs{args[5], std::atoi(args[7].c_str()), args[8]};
        if (ticks >= 1 && ticks <= 9999 && outputs.framesEvery >= 1)
            return writeTicks(args[1], ticks, outputs);
    }
    std::fputs("usage: zora6-web-cells --data DIR --ticks N --cells FILE --frames E FILE\n"
               "       zora6-web-cells --shade-table FILE\n"
               "       zora6-web-cells --data DIR --bench N ROUNDS\n",
               stderr);
    return 2;
}
