#include "display/colour_converter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zora6 {

namespace {

// The 48 mixtures of a nearest colour d with each colour j, in the order they are tried:
// for j = 0..15 half and half, three quarters j, one quarter j. Each channel term is divided
// on its own, rounding down, before the terms are added. Kept as separate channel rows (and
// the cell each mixture would give) so that all 48 distances are one straight loop.
struct Mixtures {
    std::int16_t red[16][48], green[16][48], blue[16][48]; // at most 9999: 16 bits suffice
    std::uint16_t cell[16][48];
};

constexpr std::uint16_t shadeCell(int character, int attribute) {
    return static_cast<std::uint16_t>(256 * attribute + character);
}

constexpr Mixtures makeMixtures(const PaletteEntry (&palette)[16]) {
    Mixtures m{};
    for (int d = 0; d < 16; ++d) {
        const PaletteEntry& dc = palette[d];
        for (int j = 0; j < 16; ++j) {
            const PaletteEntry& jc = palette[j];
            const int half = 3 * j, threeQuarters = 3 * j + 1, quarter = 3 * j + 2;
            m.red[d][half] = static_cast<std::int16_t>((dc.red + jc.red) / 2);
            m.green[d][half] = static_cast<std::int16_t>((dc.green + jc.green) / 2);
            m.blue[d][half] = static_cast<std::int16_t>((dc.blue + jc.blue) / 2);
            m.cell[d][half] = shadeCell(kMediumShade, 16 * std::min(d, j) + std::max(d, j));
            // Three quarters j: dark shade when j is the (higher) foreground, else light.
            m.red[d][threeQuarters] = static_cast<std::int16_t>((3 * jc.red) / 4 + dc.red / 4);
            m.green[d][threeQuarters] =
                static_cast<std::int16_t>((3 * jc.green) / 4 + dc.green / 4);
            m.blue[d][threeQuarters] = static_cast<std::int16_t>((3 * jc.blue) / 4 + dc.blue / 4);
            m.cell[d][threeQuarters] =
                j > d ? shadeCell(kDarkShade, 16 * d + j) : shadeCell(kLightShade, 16 * j + d);
            // One quarter j, that is three quarters d.
            m.red[d][quarter] = static_cast<std::int16_t>(jc.red / 4 + (3 * dc.red) / 4);
            m.green[d][quarter] = static_cast<std::int16_t>(jc.green / 4 + (3 * dc.green) / 4);
            m.blue[d][quarter] = static_cast<std::int16_t>(jc.blue / 4 + (3 * dc.blue) / 4);
            m.cell[d][quarter] =
                d > j ? shadeCell(kDarkShade, 16 * j + d) : shadeCell(kLightShade, 16 * d + j);
        }
    }
    return m;
}

constexpr Mixtures kMixtures = makeMixtures(ConsolePalette);

// The palette's channels in the same 16-bit rows.
struct PureColours {
    std::int16_t red[16], green[16], blue[16];
};

constexpr PureColours makePureColours(const PaletteEntry (&palette)[16]) {
    PureColours p{};
    for (int i = 0; i < 16; ++i) {
        p.red[i] = static_cast<std::int16_t>(palette[i].red);
        p.green[i] = static_cast<std::int16_t>(palette[i].green);
        p.blue[i] = static_cast<std::int16_t>(palette[i].blue);
    }
    return p;
}

constexpr PureColours kPureColours = makePureColours(ConsolePalette);

// Squared distance of channel rows to a target, 16-bit differences squared in 32 bits.
template <int Count>
void distances(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
               std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t* out) {
    for (int k = 0; k < Count; ++k) {
        const auto dr = static_cast<std::int16_t>(red[k] - r);
        const auto dg = static_cast<std::int16_t>(green[k] - g);
        const auto db = static_cast<std::int16_t>(blue[k] - b);
        out[k] = std::int32_t{dr} * dr + std::int32_t{dg} * dg + std::int32_t{db} * db;
    }
}

// The first index holding the smallest of count values (the order decides ties).
int firstMinimum(const std::int32_t* values, int count, std::int32_t& minimum) {
    minimum = values[0];
    for (int k = 1; k < count; ++k)
        minimum = std::min(minimum, values[k]);
    int k = 0;
    while (values[k] != minimum)
        ++k;
    return k;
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

struct ShadeConverter::Colours {
    PureColours pure;
    Mixtures mixtures;
};

ShadeConverter::ShadeConverter(TableMemory memory)
    : tableMemory(memory), shadeTable(nullptr, {memory}) {}
ShadeConverter::ShadeConverter(ShadeConverter&&) noexcept = default;
ShadeConverter& ShadeConverter::operator=(ShadeConverter&&) noexcept = default;
ShadeConverter::~ShadeConverter() = default;

void ShadeConverter::setPalette(const PaletteEntry (&palette)[16]) {
    // Levels outside 0-63 (none a terminal reports) would overflow the 16-bit differences.
    PaletteEntry levels[16];
    for (int i = 0; i < 16; ++i)
        levels[i] = {std::clamp(palette[i].red, 0, 63), std::clamp(palette[i].green, 0, 63),
                     std::clamp(palette[i].blue, 0, 63)};
    colours = std::make_unique<Colours>(Colours{makePureColours(levels), makeMixtures(levels)});
}

std::int32_t ShadeConverter::calcCell(std::int32_t red, std::int32_t green,
                                      std::int32_t blue) const {
    // Channel differences fit in 16 bits (at most 9999), their squares need 32: a form that
    // vector units multiply fast.
    const auto r = static_cast<std::int16_t>(red), g = static_cast<std::int16_t>(green),
               b = static_cast<std::int16_t>(blue);

    // 1. Nearest pure colour; among equally near ones the lowest index wins.
    const PureColours& palette = colours ? colours->pure : kPureColours;
    const Mixtures& mixtures = colours ? colours->mixtures : kMixtures;
    std::int32_t pure[16];
    distances<16>(palette.red, palette.green, palette.blue, r, g, b, pure);
    std::int32_t best = 0;
    const int d = firstMinimum(pure, 16, best);

    // 2. A mixture replaces the current best only when strictly nearer, trying them in
    // order: so the winner is the first of the nearest mixtures, if it beats the pure colour.
    std::int32_t mixed[48];
    distances<48>(mixtures.red[d], mixtures.green[d], mixtures.blue[d], r, g, b, mixed);
    std::int32_t nearestMixture = 0;
    const int winner = firstMinimum(mixed, 48, nearestMixture);

    // 3. Character + 256 * attribute; without a mixture, the full block in colour d on black.
    return nearestMixture < best ? mixtures.cell[d][winner] : shadeCell(kFullBlock, d);
}

void ShadeConverter::ReleaseTable::operator()(std::uint16_t* table) const {
    if (memory.release)
        memory.release(table);
    else
        ::operator delete(table);
}

void ShadeConverter::buildTable() {
    shadeTable.reset();
    // Left uninitialised: every entry is written below.
    const std::size_t bytes = kShadeTableEntries * sizeof(std::uint16_t);
    void* memory =
        tableMemory.allocate ? tableMemory.allocate(bytes) : ::operator new(bytes, std::nothrow);
    if (!memory)
        throw std::bad_alloc();
    shadeTable.reset(static_cast<std::uint16_t*>(memory));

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
// The table index takes the top six bits of each block average straight from the sums.
constexpr std::uint32_t indexOfSums(std::uint32_t redBlue, std::uint32_t green, int shift) {
    const std::uint32_t red6 = (redBlue >> (shift + 2)) & 0x3F;
    const std::uint32_t blue6 = (redBlue >> (shift + 18)) & 0x3F;
    const std::uint32_t green6 = (green >> (shift + 10)) & 0x3F;
    return red6 << 12 | green6 << 6 | blue6;
}

void ShadeConverter::convert2x2(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                                std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const {
    const std::int32_t across = (rect.right - rect.left) / 2;
    const std::int32_t down = (rect.bottom - rect.top) / 2;
    const std::uint16_t* table = shadeTable.get();
    // Indices of a run of cells first (a loop the compiler turns into vector code), then
    // the table look-ups.
    constexpr std::int32_t kRun = 64;
    std::uint32_t indices[kRun];
    for (std::int32_t y = 0; y < down; ++y) {
        const Pixel* row0 = pixels + std::ptrdiff_t{rect.top + 2 * y} * pitch + rect.left;
        const Pixel* row1 = row0 + pitch;
        Cell* out = cells + std::ptrdiff_t{cellRow + y} * kCellColumns + cellColumn;
        for (std::int32_t start = 0; start < across; start += kRun) {
            const std::int32_t count = std::min(kRun, across - start);
            const Pixel* __restrict top = row0 + 2 * start;
            const Pixel* __restrict bottom = row1 + 2 * start;
            for (std::int32_t x = 0; x < count; ++x) {
                const Pixel a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x],
                            d = bottom[2 * x + 1];
                const std::uint32_t redBlue =
                    (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
                const std::uint32_t green =
                    (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00);
                indices[x] = indexOfSums(redBlue, green, 2);
            }
            for (std::int32_t x = 0; x < count; ++x)
                out[start + x] = table[indices[x]];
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
            out[x] = table[indexOfSums(redBlue, green, 4)];
        }
    }
}

} // namespace zora6
