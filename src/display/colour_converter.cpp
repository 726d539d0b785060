#include "display/colour_converter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zora6 {

namespace {

std::int32_t distance(const PaletteEntry& c, std::int32_t r, std::int32_t g, std::int32_t b) {
    const std::int32_t dr = c.red - r, dg = c.green - g, db = c.blue - b;
    return dr * dr + dg * dg + db * db;
}

// Each channel of a mixture of colours d and j with weights (1 - w, w), w in quarters:
// every term is divided on its own, rounding down, before the terms are added.
PaletteEntry halfMix(const PaletteEntry& d, const PaletteEntry& j) {
    return {(d.red + j.red) / 2, (d.green + j.green) / 2, (d.blue + j.blue) / 2};
}
PaletteEntry threeQuarterMix(const PaletteEntry& d, const PaletteEntry& j) {
    return {(3 * j.red) / 4 + d.red / 4, (3 * j.green) / 4 + d.green / 4,
            (3 * j.blue) / 4 + d.blue / 4};
}

// Rows of the table (one red value each, 4096 entries) handed out to the workers.
void fillRows(const ColourConverter& converter, std::uint16_t* table, std::atomic<int>& nextRed) {
    for (int r = nextRed.fetch_add(1); r < 64; r = nextRed.fetch_add(1)) {
        std::uint16_t* entry = table + r * 4096;
        for (int g = 0; g < 64; ++g)
            for (int b = 0; b < 64; ++b)
                *entry++ = static_cast<std::uint16_t>(converter.calcCell(r, g, b));
    }
}

} // namespace

std::int32_t ShadeConverter::calcCell(std::int32_t red, std::int32_t green, std::int32_t blue) const {
    // 1. Nearest pure colour; among equally near ones the lowest index wins.
    std::int32_t best = 2147483647;
    int d = 0;
    for (int i = 0; i < 16; ++i) {
        const std::int32_t dist = distance(ConsolePalette[i], red, green, blue);
        if (dist < best) {
            best = dist;
            d = i;
        }
    }
    int character = kFullBlock;
    int attribute = d;

    // 2. Mixtures of d with every colour (d itself included), kept only when strictly nearer.
    const PaletteEntry& dc = ConsolePalette[d];
    for (int j = 0; j < 16; ++j) {
        const PaletteEntry& jc = ConsolePalette[j];
        std::int32_t dist = distance(halfMix(dc, jc), red, green, blue);
        if (dist < best) {
            best = dist;
            character = kMediumShade;
            attribute = 16 * std::min(d, j) + std::max(d, j);
        }
        // Three quarters j: j's ink is dark shade when j is the (higher) foreground.
        dist = distance(threeQuarterMix(dc, jc), red, green, blue);
        if (dist < best) {
            best = dist;
            character = j > d ? kDarkShade : kLightShade;
            attribute = j > d ? 16 * d + j : 16 * j + d;
        }
        // One quarter j, that is three quarters d.
        dist = distance(threeQuarterMix(jc, dc), red, green, blue);
        if (dist < best) {
            best = dist;
            character = d > j ? kDarkShade : kLightShade;
            attribute = d > j ? 16 * j + d : 16 * d + j;
        }
    }
    // 3. Character + 256 * attribute.
    return 256 * attribute + character;
}

void ShadeConverter::buildTable() {
    shadeTable.reset();
    shadeTable = std::make_unique_for_overwrite<std::uint16_t[]>(kShadeTableEntries);

    // Every entry depends on its colour alone, so rows are filled by as many threads as the
    // machine has; the result is the same as one pass in index order.
    std::atomic<int> nextRed{0};
    const unsigned helpers = std::min(std::thread::hardware_concurrency(), 16u);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < helpers; ++i) {
        try {
            workers.emplace_back(fillRows, std::cref(*this), shadeTable.get(), std::ref(nextRed));
        } catch (const std::system_error&) {
            break; // fewer threads: this one fills what is left
        }
    }
    fillRows(*this, shadeTable.get(), nextRed);
    for (std::thread& worker : workers)
        worker.join();
}

void ShadeConverter::convert1x1(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                                std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const {
    const std::int32_t width = rect.right - rect.left;
    const std::int32_t height = rect.bottom - rect.top;
    const std::uint16_t* table = shadeTable.get();
    for (std::int32_t y = 0; y < height; ++y) {
        const Pixel* source = pixels + std::ptrdiff_t{rect.top + y} * pitch + rect.left;
        Cell* out = cells + std::ptrdiff_t{cellRow + y} * kCellColumns + cellColumn;
        for (std::int32_t x = 0; x < width; ++x)
            out[x] = table[shadeTableIndex(source[x])];
    }
}

// Red and blue are summed together in one word (mask 0xFF00FF), green in another (0xFF00):
// a channel sum of at most 16 * 255 = 4080 cannot reach the neighbouring channel's bits.
void ShadeConverter::convert2x2(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                                std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const {
    const std::int32_t across = (rect.right - rect.left) / 2;
    const std::int32_t down = (rect.bottom - rect.top) / 2;
    const std::uint16_t* table = shadeTable.get();
    for (std::int32_t y = 0; y < down; ++y) {
        const Pixel* row0 = pixels + std::ptrdiff_t{rect.top + 2 * y} * pitch + rect.left;
        const Pixel* row1 = row0 + pitch;
        Cell* out = cells + std::ptrdiff_t{cellRow + y} * kCellColumns + cellColumn;
        for (std::int32_t x = 0; x < across; ++x) {
            const Pixel a = row0[2 * x], b = row0[2 * x + 1], c = row1[2 * x], d = row1[2 * x + 1];
            const std::uint32_t redBlue = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
            const std::uint32_t green = (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00);
            const Pixel average = ((redBlue >> 2) & 0xFF00FF) | ((green >> 2) & 0xFF00);
            out[x] = table[shadeTableIndex(average)];
        }
    }
}

void ShadeConverter::convert4x4(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                                std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const {
    const std::int32_t across = (rect.right - rect.left) / 4;
    const std::int32_t down = (rect.bottom - rect.top) / 4;
    const std::uint16_t* table = shadeTable.get();
    for (std::int32_t y = 0; y < down; ++y) {
        const Pixel* block = pixels + std::ptrdiff_t{rect.top + 4 * y} * pitch + rect.left;
        Cell* out = cells + std::ptrdiff_t{cellRow + y} * kCellColumns + cellColumn;
        for (std::int32_t x = 0; x < across; ++x) {
            std::uint32_t redBlue = 0, green = 0;
            for (int dy = 0; dy < 4; ++dy) {
                const Pixel* p = block + std::ptrdiff_t{dy} * pitch + 4 * x;
                for (int dx = 0; dx < 4; ++dx) {
                    redBlue += p[dx] & 0xFF00FF;
                    green += p[dx] & 0xFF00;
                }
            }
            const Pixel average = ((redBlue >> 4) & 0xFF00FF) | ((green >> 4) & 0xFF00);
            out[x] = table[shadeTableIndex(average)];
        }
    }
}

} // namespace zora6
