#include "display/encoder/small_picture.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

// The row loops below (sampling, the choosers) are written for the compiler to vectorise in
// any vector set: 16-bit sums, 16-bit multiplies, constant factors. On x86-64 Linux the
// sampling is also built for AVX2 and the processor's best taken when the program starts
// (GCC's and Clang's function clones; Clang clones no templates, so the choosers are plain).
// Measured, 80x24 true colour (bench_display BM_SmallPicture, against today's half blocks in
// the same run): the quadrant set 1.52x, sextants 1.89x; without the clones 1.58x and 1.89x.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZORA6_PLAIN_ROW_LOOPS)
#define ZORA6_ROW_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define ZORA6_ROW_LOOPS
#endif

namespace {

// The most sub-cells a split of every mask has (sextants), and sub-rows a terminal row has.
constexpr int kMostMaskCells = 6;
constexpr int kMostSubRows = 8;

// Scores of a split are compared as sum |S|^2 / n over its parts, each multiplied by 60, the
// least common multiple of the part sizes 1-6, so that the comparison stays in integers.
constexpr int kPartScale = 60;

// Squared distance of 8-bit colours below which true colour repeats a selected colour: about
// 4 levels a channel.
constexpr int kNear = 3 * 4 * 4;

int squared(const Colour8& c) { return c.red * c.red + c.green * c.green + c.blue * c.blue; }

int distance2(const Colour8& a, const Colour8& b) {
    const int dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

// 60 / n for the part sizes n = 1-6, and 2^16 / n + 1 for n = 1-16 (index 0 unused).
constexpr int kScaleOf[kMostMaskCells + 1] = {0, 60, 30, 20, 15, 12, 10};
constexpr int kReciprocal[kMostSubCells + 1] = {0,    65537, 32769, 21846, 16385, 13108,
                                                10923, 9363,  8193,  7282,  6554,  5958,
                                                5462,  5042,  4682,  4370,  4097};

// The mean of n colours summed in s, rounded (every sum is at least 0): (v + n / 2) / n as a
// multiplication, exact for sums of up to 16 x 255 (the reciprocal's excess stays below 1 / n;
// tried for every such sum).
Colour8 meanOf(const Colour8& s, int n) {
    const int r = kReciprocal[n], half = n / 2;
    return {(s.red + half) * r >> 16, (s.green + half) * r >> 16, (s.blue + half) * r >> 16};
}

std::uint32_t packed(const Colour8& c) { return packRgb(c.red, c.green, c.blue); }

Colour8 unpacked(std::uint32_t rgb) { return {redOf(rgb), greenOf(rgb), blueOf(rgb)}; }

// The palette a format's 16 and 8 colour codes show, as 8-bit colours.
struct ShownPalette {
    Colour8 of[16];
};

ShownPalette shownPalette(const TerminalFormat& format) {
    ShownPalette p;
    for (int i = 0; i < 16; ++i)
        p.of[i] = unpacked(format.ownPalette ? format.palette[i] : consolePacked(i));
    return p;
}

// The nearest of the first count entries; the lower index wins a tie. Without a reported
// palette colour 8 is the converter's dark grey, as in nearestConsole.
int nearestEntry(const ShownPalette& palette, int count, const Colour8& c) {
    int best = 0, bestDistance = distance2(palette.of[0], c);
    for (int i = 1; i < count; ++i) {
        const int d = distance2(palette.of[i], c);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// How a format codes colours, and what the codes show.
struct Coder {
    ColourMode mode;
    ShownPalette palette;

    std::uint32_t code(bool background, const Colour8& c) const {
        switch (mode) {
        case ColourMode::TrueColour: return packed(c); // exact: flat areas stay their colour
        case ColourMode::Colour256:
            return static_cast<std::uint32_t>(nearest256(c.red, c.green, c.blue));
        case ColourMode::Palette16: return static_cast<std::uint32_t>(nearestEntry(palette, 16, c));
        case ColourMode::Colour8:
            return static_cast<std::uint32_t>(nearestEntry(palette, background ? 8 : 16, c));
        }
        return 0;
    }
    // The code and the colour it shows.
    struct Coded {
        std::uint32_t code;
        Colour8 shown;
    };
    Coded coded(bool background, const Colour8& c) const {
        if (mode == ColourMode::Colour256) {
            const int r = kCubeLevels256.of[c.red & 0xFF], g = kCubeLevels256.of[c.green & 0xFF],
                      b = kCubeLevels256.of[c.blue & 0xFF];
            Coded best{static_cast<std::uint32_t>(16 + 36 * r + 6 * g + b),
                       {kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]}};
            int bestDistance = distance2(best.shown, c);
            // The grey ramp (8 + 10 k), its two entries about the mean, as nearest256 does.
            const int below = std::clamp((c.red + c.green + c.blue - 24) / 30, 0, 23);
            for (int k = below; k <= std::min(below + 1, 23); ++k) {
                const int level = 8 + 10 * k;
                const Colour8 grey{level, level, level};
                const int d = distance2(grey, c);
                if (d < bestDistance) {
                    best = {static_cast<std::uint32_t>(232 + k), grey};
                    bestDistance = d;
                }
            }
            return best;
        }
        const std::uint32_t k = code(background, c);
        return {k, shown(k)};
    }
    Colour8 shown(std::uint32_t code) const {
        switch (mode) {
        case ColourMode::TrueColour: return unpacked(code);
        case ColourMode::Colour256: return unpacked(xterm256Packed(static_cast<int>(code)));
        default: return palette.of[code & 15];
        }
    }
};

// Vertical sums of one sub-row: per channel and frame column, the pixels of the sub-row's frame
// rows weighted by its taps. The weights of a sub-row add up to 100 (in 1 / down of a pixel),
// so a sum is at most 25500: 16 bits, eight to a 128-bit vector.
struct SubRowSums {
    std::uint16_t of[3][kFrameWidth];
};

// Frame row y weighted into the sums (first: the sums' first row, written over them).
template <bool kFirst>
[[gnu::always_inline]] inline void addRow(const FrameBuffer& frame, int y, int weight,
                                          SubRowSums& sums) {
    const Pixel* pixels = frame.pixels + y * kFrameWidth;
    const auto w = static_cast<std::uint16_t>(weight);
    for (int x = 0; x < kFrameWidth; ++x) {
        const Pixel p = pixels[x];
        const auto red = static_cast<std::uint16_t>(p & 0xFF),
                   green = static_cast<std::uint16_t>(p >> 8 & 0xFF),
                   blue = static_cast<std::uint16_t>(p >> 16 & 0xFF);
        sums.of[0][x] = static_cast<std::uint16_t>((kFirst ? 0 : sums.of[0][x]) + w * red);
        sums.of[1][x] = static_cast<std::uint16_t>((kFirst ? 0 : sums.of[1][x]) + w * green);
        sums.of[2][x] = static_cast<std::uint16_t>((kFirst ? 0 : sums.of[2][x]) + w * blue);
    }
}

[[gnu::always_inline]] inline void sumSubRow(const FrameBuffer& frame, const Taps& taps,
                                             int middleWeight, SubRowSums& sums) {
    addRow<true>(frame, taps.first, taps.firstWeight, sums);
    for (int y = taps.first + 1; y < taps.last; ++y)
        addRow<false>(frame, y, middleWeight, sums);
    if (taps.last > taps.first)
        addRow<false>(frame, taps.last, taps.lastWeight, sums);
}

static_assert(255 * kFrameHeight <= 0xFFFF, "a sub-row's sum fits 16 bits");

// (v + 50) / 100 for a sub-row's sum v (at most 25500) as the high half of a 16-bit product,
// shifted: 41944 / 2^22 exceeds 1 / 100 by less than 1 / 25550 (tried for every v). A 16-bit
// multiply is one instruction in every vector set; a 32-bit one is not in SSE2.
inline std::uint16_t hundredth(std::uint16_t v) {
    constexpr std::uint16_t kScale = 41944;
    const auto rounded = static_cast<std::uint16_t>(v + 50);
    const auto high = static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(rounded) * static_cast<std::uint32_t>(kScale) >> 16);
    return static_cast<std::uint16_t>(high >> 6);
}

// The taps of sub-cell i of n over `pixels` pixels (see Taps).
Taps tapsOf(int i, int n, int pixels) {
    const int from = i * pixels, to = from + pixels; // in units of 1 / n pixel
    const int first = from / n, last = (to - 1) / n;
    Taps t{};
    t.first = static_cast<std::int16_t>(first);
    t.last = static_cast<std::int16_t>(last);
    t.firstWeight = static_cast<std::int16_t>(std::min((first + 1) * n, to) - from);
    t.lastWeight = static_cast<std::int16_t>(last > first ? to - last * n : 0);
    return t;
}

} // namespace

ShapeFit fitShape(const Colour8* samples, int n) {
    n = std::clamp(n, 1, kMostMaskCells);
    ShapeFit fit;
    bool oneColour = true;
    Colour8 total{};
    for (int i = 0; i < n; ++i) {
        const Colour8& p = samples[i];
        oneColour = oneColour && p.red == samples[0].red && p.green == samples[0].green &&
                    p.blue == samples[0].blue;
        total = {total.red + p.red, total.green + p.green, total.blue + p.blue};
    }
    fit.sums.total = total;
    if (oneColour) { // black, and flat areas: nothing to split
        fit.foreground = fit.background = samples[0];
        return fit;
    }
    // The squared error of a split is sum |p|^2 - sum over its parts |S|^2 / size: the best
    // split has the largest sum of |S|^2 / size (each at most the part's sum |p|^2, so the
    // scaled sum stays below 60 x 6 x 3 x 255^2). The first sample is in the foreground; the
    // others join and leave it in Gray code order, one a step, so each split costs one sum.
    const unsigned all = (1u << n) - 1;
    unsigned best = all, second = all, gray = 0;
    int bestScore = squared(total) * kScaleOf[n], secondScore = bestScore;
    // A better score moves the best to second place, else one better than the second takes
    // its place (both start at one colour's score: a split must beat it to count).
    const auto rank = [&](int score, unsigned mask) {
        if (score > bestScore) {
            second = best;
            secondScore = bestScore;
            bestScore = score;
            best = mask;
        } else if (score > secondScore) {
            secondScore = score;
            second = mask;
        }
    };
    Colour8 inside = samples[0];
    int count = 1;
    {
        const Colour8 outside{total.red - inside.red, total.green - inside.green,
                              total.blue - inside.blue};
        rank(squared(inside) * kPartScale + squared(outside) * kScaleOf[n - 1], 1u);
    }
    for (unsigned step = 1; step < 1u << (n - 1); ++step) {
        const int bit = std::countr_zero(step);
        gray ^= 1u << bit;
        const Colour8& p = samples[bit + 1];
        const int sign = (gray >> bit & 1) ? 1 : -1;
        inside = {inside.red + sign * p.red, inside.green + sign * p.green,
                  inside.blue + sign * p.blue};
        count += sign;
        if (count == n)
            continue; // all of them: the one colour already counted
        const Colour8 outside{total.red - inside.red, total.green - inside.green,
                              total.blue - inside.blue};
        rank(squared(inside) * kScaleOf[count] + squared(outside) * kScaleOf[n - count],
             1u | gray << 1);
    }
    fit.second = second == all ? 0 : second;
    for (int i = 0; i < n; ++i)
        if (fit.second >> i & 1)
            fit.sums.secondInside = {fit.sums.secondInside.red + samples[i].red,
                                     fit.sums.secondInside.green + samples[i].green,
                                     fit.sums.secondInside.blue + samples[i].blue};
    if (best == all) {
        fit.foreground = fit.background = meanOf(total, n);
    } else {
        Colour8 s1{};
        int size = 0;
        for (int i = 0; i < n; ++i)
            if (best >> i & 1) {
                s1 = {s1.red + samples[i].red, s1.green + samples[i].green,
                      s1.blue + samples[i].blue};
                ++size;
            }
        const Colour8 s0{total.red - s1.red, total.green - s1.green, total.blue - s1.blue};
        fit.mask = best;
        fit.sums.inside = s1;
        fit.foreground = meanOf(s1, size);
        fit.background = meanOf(s0, n - size);
    }
    for (int i = 0; i < n; ++i)
        fit.error += distance2(samples[i], fit.mask >> i & 1 ? fit.foreground : fit.background);
    return fit;
}

static_assert(kPartScale * kMostMaskCells * 3 * 255 * 255 < (1u << 31) - 1,
              "a split's score fits an int");

namespace {

// fitShapes for n = N: the Gray code walk unrolled, so that each split's part sizes, and with
// them its scale factors, are constants (shifts and adds, in every vector set), and the sums
// 16-bit (at most 6 x 255), so their squares are widening 16-bit multiplies.
// The splits of n sub-cells in fitShape's order (split 0 the first sample alone, split s the
// Gray code s ^ s / 2 past the first sample): each one's mask and foreground size.
template <int N>
struct SplitTable {
    unsigned mask[1 << (N - 1)];
    int size[1 << (N - 1)];
};

template <int N>
constexpr SplitTable<N> splitTable() {
    SplitTable<N> t{};
    for (unsigned split = 0; split < (1u << (N - 1)); ++split) {
        const unsigned gray = split ^ (split >> 1);
        t.mask[split] = 1u | gray << 1;
        t.size[split] = 1 + std::popcount(gray);
    }
    return t;
}

template <int N, bool kRunnerUp>
void fitShapesRow(const RowSamples& samples, int cells, ShapeFit* fits) {
    const auto& channel = samples.of;
    constexpr unsigned kSplits = 1u << (N - 1);
    std::int16_t total[3][kCellColumns];
    int best[kCellColumns], second[kCellColumns];
    // kSplits and above: none, one colour.
    std::uint32_t bestSplit[kCellColumns], secondSplit[kCellColumns];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < cells; ++c) {
            int sum = 0;
            for (int i = 0; i < N; ++i)
                sum += channel[k][i][c];
            total[k][c] = static_cast<std::int16_t>(sum);
        }
    for (int c = 0; c < cells; ++c) {
        const int r = total[0][c], g = total[1][c], b = total[2][c];
        best[c] = second[c] = (r * r + g * g + b * b) * kScaleOf[N];
        bestSplit[c] = secondSplit[c] = kSplits;
    }
    // The splits as fitShape walks them: split 0 is the first sample alone, split s > 0 the
    // Gray code s ^ s / 2 (shifted past the first sample), one sample (bit countr_zero(s))
    // joining or leaving. Their foreground sums first, one add a split; then the scores, each
    // with its part sizes' scale factors as constants.
    std::int16_t inside[kSplits][3][kCellColumns];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < cells; ++c)
            inside[0][k][c] = channel[k][0][c];
    for (unsigned split = 1; split < kSplits; ++split) {
        const int bit = std::countr_zero(split);
        const bool joins = ((split ^ split >> 1) >> bit & 1) != 0;
        for (int k = 0; k < 3; ++k) {
            const std::int16_t* was = inside[split - 1][k];
            const std::int16_t* sample = channel[k][bit + 1];
            std::int16_t* now = inside[split][k];
            for (int c = 0; c < cells; ++c)
                now[c] = static_cast<std::int16_t>(joins ? was[c] + sample[c] : was[c] - sample[c]);
        }
    }
    const auto consider = [&, cells]<unsigned kSplit>() {
        constexpr unsigned kGray = kSplit ^ (kSplit >> 1);
        constexpr int kCount = 1 + std::popcount(kGray);
        if constexpr (kCount != N) {
            constexpr int kIn = kScaleOf[kCount], kOut = kScaleOf[N - kCount];
            const auto& in = inside[kSplit];
            const int row = cells; // a local bound: the loop's count is known before it
            for (int c = 0; c < row; ++c) {
                const std::int16_t r = in[0][c], g = in[1][c], b = in[2][c];
                const auto ro = static_cast<std::int16_t>(total[0][c] - r),
                           go = static_cast<std::int16_t>(total[1][c] - g),
                           bo = static_cast<std::int16_t>(total[2][c] - b);
                const int score =
                    (r * r + g * g + b * b) * kIn + (ro * ro + go * go + bo * bo) * kOut;
                // As fitShape ranks them, in selects.
                const int first = best[c], runnerUp = second[c];
                const std::uint32_t firstSplit = bestSplit[c], runnerUpSplit = secondSplit[c];
                const bool better = score > first, betterSecond = score > runnerUp;
                if constexpr (kRunnerUp) {
                    second[c] = better ? first : std::max(runnerUp, score);
                    secondSplit[c] = better ? firstSplit : betterSecond ? kSplit : runnerUpSplit;
                }
                best[c] = better ? score : first;
                bestSplit[c] = better ? kSplit : firstSplit;
            }
        }
    };
    [&]<unsigned... kSplitNumbers>(std::integer_sequence<unsigned, kSplitNumbers...>) {
        (consider.template operator()<kSplitNumbers>(), ...);
    }(std::make_integer_sequence<unsigned, kSplits>{});
    // Each cell's split from its foreground sums; one colour where none is better.
    constexpr SplitTable<N> kTable = splitTable<N>();
    for (int c = 0; c < cells; ++c) {
        ShapeFit& fit = fits[c];
        fit = ShapeFit{};
        const Colour8 sum{total[0][c], total[1][c], total[2][c]};
        fit.sums.total = sum;
        if constexpr (kRunnerUp) {
            const unsigned runnerUp = secondSplit[c];
            if (runnerUp < kSplits) {
                fit.second = kTable.mask[runnerUp];
                fit.sums.secondInside = {inside[runnerUp][0][c], inside[runnerUp][1][c],
                                         inside[runnerUp][2][c]};
            }
        }
        const unsigned split = bestSplit[c];
        if (split >= kSplits) {
            fit.foreground = fit.background = meanOf(sum, N);
            continue;
        }
        const Colour8 in{inside[split][0][c], inside[split][1][c], inside[split][2][c]};
        const int size = kTable.size[split];
        fit.mask = kTable.mask[split];
        fit.sums.inside = in;
        fit.foreground = meanOf(in, size);
        fit.background =
            meanOf({sum.red - in.red, sum.green - in.green, sum.blue - in.blue}, N - size);
    }
}

template <int N>
void fitShapesOf(const RowSamples& samples, int cells, ShapeFit* fits, bool runnerUp) {
    if (runnerUp)
        fitShapesRow<N, true>(samples, cells, fits);
    else
        fitShapesRow<N, false>(samples, cells, fits);
}

} // namespace

void fitShapes(const RowSamples& samples, int n, int cells, ShapeFit* fits, bool runnerUp) {
    cells = std::clamp(cells, 0, kCellColumns);
    switch (std::clamp(n, 1, kMostMaskCells)) {
    case 2: fitShapesOf<2>(samples, cells, fits, runnerUp); return;
    case 3: fitShapesOf<3>(samples, cells, fits, runnerUp); return;
    case 4: fitShapesOf<4>(samples, cells, fits, runnerUp); return;
    case 5: fitShapesOf<5>(samples, cells, fits, runnerUp); return;
    case 6: fitShapesOf<6>(samples, cells, fits, runnerUp); return;
    default: // one sample: nothing to split
        for (int c = 0; c < cells; ++c) {
            fits[c] = ShapeFit{};
            fits[c].foreground = fits[c].background = {samples.of[0][0][c], samples.of[1][0][c],
                                                       samples.of[2][0][c]};
            fits[c].sums.total = fits[c].foreground;
        }
    }
}

namespace {

// The cover of a quadrant mask and of the lowest k eighths over the 2 x 8 grid.
constexpr std::uint16_t quadrantCover(unsigned mask) {
    unsigned cover = 0;
    for (int i = 0; i < kBlockGrid; ++i)
        if (mask >> ((i / 8) * 2 + i % 2) & 1)
            cover |= 1u << i;
    return static_cast<std::uint16_t>(cover);
}
constexpr std::uint16_t lowerCover(int eighths) {
    return static_cast<std::uint16_t>(0xFFFFu << (kBlockGrid - 2 * eighths) & 0xFFFFu);
}

struct BlockShapeTable {
    BlockShape of[kBlockShapeCount];
};

constexpr BlockShapeTable makeBlockShapes() {
    BlockShapeTable t{};
    t.of[0] = {0, 0, -1};
    int i = 1;
    for (unsigned mask = 1; mask < 15; mask += 2)
        t.of[i++] = {quadrantCover(mask), static_cast<std::uint8_t>(mask),
                     static_cast<std::int16_t>(15 - mask)};
    for (const int eighths : {1, 2, 3, 5, 6, 7})
        t.of[i++] = {lowerCover(eighths), static_cast<std::uint8_t>(kEighthGlyphs + eighths - 1),
                     static_cast<std::int16_t>(eighths == 7 ? kUpperEighthGlyph : -1)};
    return t;
}

constexpr BlockShapeTable kBlockShapeTable = makeBlockShapes();

// The foreground sub-cells of each shape (popcount is a loop where no instruction has it).
struct BlockSizes {
    std::uint8_t of[kBlockShapeCount];
    constexpr std::uint8_t operator[](int shape) const { return of[shape]; }
};
constexpr BlockSizes makeBlockSizes() {
    BlockSizes t{};
    for (int shape = 0; shape < kBlockShapeCount; ++shape)
        t.of[shape] = static_cast<std::uint8_t>(std::popcount(kBlockShapeTable.of[shape].cover));
    return t;
}
constexpr BlockSizes kBlockSizes = makeBlockSizes();
static_assert(kBlockShapeTable.of[13].cover == 0xFFFC, "the lower 7/8");

// A split's score, as for fitShape: sum |S|^2 / size over its two parts, here multiplied by
// 840 (sizes are even: 840 / size is whole). At most 840 x 16 x 3 x 255^2: unsigned 32 bits.
constexpr std::uint32_t kBlockScale = 840;
constexpr std::uint32_t blockScaleOf(int size) {
    return size > 0 ? kBlockScale / static_cast<std::uint32_t>(size) : 0;
}
static_assert(std::uint64_t{kBlockScale} * kBlockGrid * 3 * 255 * 255 < (std::uint64_t{1} << 32),
              "a split's score fits 32 bits");

std::uint32_t squaredU(const Colour8& c) { return static_cast<std::uint32_t>(squared(c)); }

// No split is better than one colour unless it beats |total|^2 / 16, the one colour's score
// (840 / 16 is not whole: compared doubled, in 64 bits).
bool beatsOneColour(std::uint32_t best, const Colour8& total) {
    return std::uint64_t{best} * 2 > std::uint64_t{squaredU(total)} * (kBlockScale * 2 / 16);
}

Colour8 sumCover(const Colour8* grid, unsigned cover) {
    Colour8 s{};
    for (int i = 0; i < kBlockGrid; ++i)
        if (cover >> i & 1)
            s = {s.red + grid[i].red, s.green + grid[i].green, s.blue + grid[i].blue};
    return s;
}

BlockFit blockFitOf(int shape, const Colour8& inside, const Colour8& total) {
    BlockFit fit;
    fit.shape = shape;
    fit.sums.total = total;
    if (shape == 0) {
        fit.foreground = fit.background = meanOf(total, kBlockGrid);
        return fit;
    }
    const int size = kBlockSizes[shape];
    fit.sums.inside = inside;
    fit.foreground = meanOf(inside, size);
    fit.background = meanOf({total.red - inside.red, total.green - inside.green,
                             total.blue - inside.blue},
                            kBlockGrid - size);
    return fit;
}

} // namespace

const BlockShape kBlockShapes[kBlockShapeCount] = {
    kBlockShapeTable.of[0],  kBlockShapeTable.of[1],  kBlockShapeTable.of[2],
    kBlockShapeTable.of[3],  kBlockShapeTable.of[4],  kBlockShapeTable.of[5],
    kBlockShapeTable.of[6],  kBlockShapeTable.of[7],  kBlockShapeTable.of[8],
    kBlockShapeTable.of[9],  kBlockShapeTable.of[10], kBlockShapeTable.of[11],
    kBlockShapeTable.of[12], kBlockShapeTable.of[13]};

BlockFit fitBlock(const Colour8* grid) {
    const Colour8 total = sumCover(grid, 0xFFFF);
    std::uint32_t best = 0, second = 0;
    int bestShape = 0, secondShape = 0;
    for (int shape = 1; shape <= kBlockCandidates; ++shape) {
        const unsigned cover = kBlockShapeTable.of[shape].cover;
        const int size = std::popcount(cover);
        const Colour8 in = sumCover(grid, cover);
        const Colour8 out{total.red - in.red, total.green - in.green, total.blue - in.blue};
        const std::uint32_t score =
            squaredU(in) * blockScaleOf(size) + squaredU(out) * blockScaleOf(kBlockGrid - size);
        if (score > best) {
            second = best;
            secondShape = bestShape;
            best = score;
            bestShape = shape;
        } else if (score > second) {
            second = score;
            secondShape = shape;
        }
    }
    if (!beatsOneColour(best, total))
        bestShape = 0;
    BlockFit fit =
        blockFitOf(bestShape, sumCover(grid, kBlockShapeTable.of[bestShape].cover), total);
    fit.second = beatsOneColour(second, total) ? secondShape : 0;
    if (fit.second != 0)
        fit.sums.secondInside = sumCover(grid, kBlockShapeTable.of[fit.second].cover);
    return fit;
}

namespace {

template <bool kRunnerUp>
void fitBlocksOf(const RowSamples& samples, int cells, BlockFit* fits) {
    cells = std::clamp(cells, 0, kCellColumns);
    // Each candidate's foreground sums and the cell's total, by channel (at most 16 x 255).
    std::int16_t inside[kBlockCandidates][3][kCellColumns], total[3][kCellColumns];
    for (int k = 0; k < 3; ++k) {
        const auto& p = samples.of[k];
        for (int c = 0; c < cells; ++c) {
            const int q0 = p[0][c] + p[2][c] + p[4][c] + p[6][c];
            const int q1 = p[1][c] + p[3][c] + p[5][c] + p[7][c];
            const int q2 = p[8][c] + p[10][c] + p[12][c] + p[14][c];
            const int q3 = p[9][c] + p[11][c] + p[13][c] + p[15][c];
            const int all = q0 + q1 + q2 + q3;
            // The lowest 1, 2, 3, 5, 6 and 7 sample rows.
            const int low1 = p[14][c] + p[15][c];
            const int low2 = low1 + p[12][c] + p[13][c];
            const int low3 = low2 + p[10][c] + p[11][c];
            const int low5 = q2 + q3 + p[6][c] + p[7][c];
            const int low6 = low5 + p[4][c] + p[5][c];
            const int low7 = low6 + p[2][c] + p[3][c];
            const int in[kBlockCandidates] = {q0,       q0 + q1, q0 + q2, all - q3, q0 + q3,
                                              all - q2, all - q1, low1,   low2,     low3,
                                              low5,     low6,    low7};
            for (int j = 0; j < kBlockCandidates; ++j)
                inside[j][k][c] = static_cast<std::int16_t>(in[j]);
            total[k][c] = static_cast<std::int16_t>(all);
        }
    }
    std::uint32_t best[kCellColumns], second[kCellColumns];
    std::uint32_t bestShape[kCellColumns], secondShape[kCellColumns];
    for (int c = 0; c < cells; ++c) {
        best[c] = second[c] = 0;
        bestShape[c] = secondShape[c] = 0;
    }
    // One candidate: its scale factors are constants here, so their products are shifts and
    // adds, and the squares are of 16-bit sums (a widening multiply), in every vector set.
    const auto consider = [&, cells]<int kShape>() {
        constexpr int kSize = std::popcount(static_cast<unsigned>(kBlockShapeTable.of[kShape].cover));
        constexpr std::uint32_t kIn = blockScaleOf(kSize), kOut = blockScaleOf(kBlockGrid - kSize);
        const auto& in = inside[kShape - 1];
        const int row = cells; // a local bound: the loop's count is known before it
        for (int c = 0; c < row; ++c) {
            const std::int16_t r = in[0][c], g = in[1][c], b = in[2][c];
            const auto ro = static_cast<std::int16_t>(total[0][c] - r),
                       go = static_cast<std::int16_t>(total[1][c] - g),
                       bo = static_cast<std::int16_t>(total[2][c] - b);
            const auto squaresIn = static_cast<std::uint32_t>(r * r + g * g + b * b);
            const auto squaresOut = static_cast<std::uint32_t>(ro * ro + go * go + bo * bo);
            const std::uint32_t score = squaresIn * kIn + squaresOut * kOut;
            // As fitBlock: a better score moves the best to second place, else one better
            // than the second takes its place (selects, not branches: the loop vectorises).
            const std::uint32_t first = best[c], runnerUp = second[c];
            const std::uint32_t firstShape = bestShape[c], runnerUpShape = secondShape[c];
            const auto shape = static_cast<std::uint32_t>(kShape);
            const bool better = score > first, betterSecond = score > runnerUp;
            if constexpr (kRunnerUp) {
                second[c] = better ? first : std::max(runnerUp, score);
                secondShape[c] = better ? firstShape : betterSecond ? shape : runnerUpShape;
            }
            best[c] = better ? score : first;
            bestShape[c] = better ? shape : firstShape;
        }
    };
    [&]<int... kShapes>(std::integer_sequence<int, kShapes...>) {
        (consider.template operator()<kShapes + 1>(), ...);
    }(std::make_integer_sequence<int, kBlockCandidates>{});
    for (int c = 0; c < cells; ++c) {
        const Colour8 sum{total[0][c], total[1][c], total[2][c]};
        const int shape = beatsOneColour(best[c], sum) ? bestShape[c] : 0;
        const int j = std::max(shape - 1, 0);
        fits[c] = blockFitOf(shape, {inside[j][0][c], inside[j][1][c], inside[j][2][c]}, sum);
        fits[c].second = kRunnerUp && beatsOneColour(second[c], sum) ? secondShape[c] : 0;
        if (const int k = fits[c].second - 1; k >= 0)
            fits[c].sums.secondInside = {inside[k][0][c], inside[k][1][c], inside[k][2][c]};
    }
}

} // namespace

void fitBlocks(const RowSamples& samples, int cells, BlockFit* fits, bool runnerUp) {
    if (runnerUp)
        fitBlocksOf<true>(samples, cells, fits);
    else
        fitBlocksOf<false>(samples, cells, fits);
}

SubCells subCells(const TerminalFormat& format) {
    if (format.charset == Charset::Ascii)
        return {1, 1};
    switch (format.shapes) {
    case Shapes::Quadrants: return {2, 8};
    case Shapes::Sextants: return {2, 3};
    default: return {1, 2};
    }
}

FrameRows frameRows(const PictureLayout& layout, int row) {
    // Row r covers [r * 100, (r + 1) * 100) in units of 1 / rows of a frame row.
    const int rows = std::max(1, layout.rows);
    return {row * kFrameHeight / rows,
            std::min(kFrameHeight, ((row + 1) * kFrameHeight + rows - 1) / rows)};
}

SmallGeometry smallGeometry(const TerminalFormat& format, const PictureLayout& layout) {
    SmallGeometry g{};
    g.sub = subCells(format);
    g.columns = std::clamp(layout.columns, 1, kCellColumns);
    const int rows = std::clamp(layout.rows, 1, kCellRows);
    g.across = g.columns * g.sub.columns;
    g.down = rows * g.sub.rows;
    for (int i = 0; i < g.across; ++i)
        g.column[i] = tapsOf(i, g.across, kFrameWidth);
    for (int j = 0; j < g.down; ++j)
        g.row[j] = tapsOf(j, g.down, kFrameHeight);
    return g;
}

// A sample is the weighted sum over 160 x 100 units of the frame's area, rounded. Where each
// sub-column is one whole pixel (80 columns of two), its taps are one pixel of weight 160 and
// the sample is (sum + 50) / 100 of the sub-row's sums, a loop the compiler vectorises.
ZORA6_ROW_LOOPS void sampleRow(const FrameBuffer& frame, const SmallGeometry& g, int row,
                               RowSamples& samples) {
    constexpr int kUnits = kFrameWidth * kFrameHeight;
    const SubCells sub = g.sub;
    const int rows = std::min(sub.rows, kMostSubRows), columns = g.columns;
    SubRowSums sums;
    for (int k = 0; k < rows; ++k) {
        sumSubRow(frame, g.row[row * sub.rows + k], g.down, sums);
        if (g.across == kFrameWidth && sub.columns == 2) {
            for (int ch = 0; ch < 3; ++ch)
                for (int q = 0; q < 2; ++q) {
                    std::int16_t* out = samples.of[ch][k * 2 + q];
                    const std::uint16_t* v = sums.of[ch] + q;
                    for (int c = 0; c < columns; ++c)
                        out[c] = static_cast<std::int16_t>(hundredth(v[2 * c]));
                }
            continue;
        }
        for (int i = 0; i < g.across; ++i) {
            const Taps& t = g.column[i];
            const int cell = i / sub.columns, q = i % sub.columns;
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint16_t* v = sums.of[ch];
                int sum = t.firstWeight * v[t.first];
                if (t.last > t.first) {
                    int middle = 0;
                    for (int x = t.first + 1; x < t.last; ++x)
                        middle += v[x];
                    sum += g.across * middle + t.lastWeight * v[t.last];
                }
                samples.of[ch][k * sub.columns + q][cell] =
                    static_cast<std::int16_t>((sum + kUnits / 2) / kUnits);
            }
        }
    }
}

static_assert(255 * kFrameWidth * kFrameHeight < (1 << 30), "a sample's sum fits an int");

namespace {

// One cell's split, whatever the shapes: the sub-cells in the foreground, the glyph that draws
// them so and the one that draws them the other way round (-1: none), the two colours.
struct Split {
    bool oneColour;
    unsigned cover;
    int glyph, flipped;
    Colour8 foreground, background;
};

// A glyph number (page 1, or for the halves code page 437's) drawn in two colour codes.
TerminalCell shapeOf(Shapes shapes, int glyph, std::uint32_t foreground,
                     std::uint32_t background) {
    if (shapes == Shapes::Halves)
        return terminalCell(foreground, background, static_cast<std::uint8_t>(glyph));
    return shapeCell(foreground, background, static_cast<std::uint8_t>(glyph));
}

// The glyph of a mask over the halves' or the sextants' sub-cells.
int maskGlyph(Shapes shapes, unsigned mask) {
    if (shapes == Shapes::Halves) // bit 0 the upper half, bit 1 the lower
        return mask == 1 ? kUpperHalfBlock : kLowerHalfBlock;
    return kSextantGlyphs + static_cast<int>(mask);
}

// --- the palette modes: splits chosen by what is shown -------------------------------------

// The error of showing p as q, weighted towards luminance: |d|^2 + 3 dY^2 with dY the BT.601
// luminance of the difference (77, 150, 29 in 1/256), times 65536 to stay in integers. The
// eye, and a text recogniser, read a picture's edges by their lightness; with the palette's
// few colours the split that keeps them wins over one that keeps the hue (256 colours, tick
// 450: SSIM 0.832 -> 0.861 at the same colour error).
constexpr std::int64_t kLumaWeight = 3;

std::int64_t lumaOf(const Colour8& c) { return 77 * c.red + 150 * c.green + 29 * c.blue; }

// Weighted products: the quadratic form of the error above, of two colours (or sums of them).
std::int64_t weighted(const Colour8& a, const Colour8& b) {
    return 65536 * (std::int64_t{a.red} * b.red + std::int64_t{a.green} * b.green +
                    std::int64_t{a.blue} * b.blue) +
           kLumaWeight * lumaOf(a) * lumaOf(b);
}

// One part of a split: its size and the sum of its samples.
struct Part {
    int size;
    Colour8 sum;
};

Part partOf(const Colour8* samples, int n, unsigned cover, bool inside) {
    Part part{0, {}};
    for (int i = 0; i < n; ++i)
        if (((cover >> i & 1) != 0) == inside) {
            ++part.size;
            part.sum = {part.sum.red + samples[i].red, part.sum.green + samples[i].green,
                        part.sum.blue + samples[i].blue};
        }
    return part;
}

// The part's error shown in q, sum over it of (p - q)^T W (p - q), less its samples' own
// sum of p^T W p (which is the same for every split of the cell).
std::int64_t shownError(const Part& part, const Colour8& q) {
    return part.size * weighted(q, q) - 2 * weighted(q, part.sum);
}

CodedSplit codeBest(const Coder& coder, const TerminalFormat& format, const Colour8* samples,
                    int n, const SplitCandidate* candidates, int count) {
    n = std::clamp(n, 1, kMostSubCells);
    const bool eightColours = format.colour == ColourMode::Colour8;
    const Part whole = partOf(samples, n, (1u << n) - 1, true);
    CodedSplit best;
    bool any = false;
    const auto consider = [&](int shape, bool flipped, std::uint32_t fg, std::uint32_t bg,
                              std::int64_t error) {
        if (!any || error < best.error) {
            best = {shape, flipped, fg, bg, error};
            any = true;
        }
    };
    for (int k = 0; k < count; ++k) {
        const SplitCandidate& c = candidates[k];
        if (c.cover == 0) {
            // One colour: a space in the background's code, or in 8 colours a full block in
            // a bright foreground's (the background has only the first 8).
            const Colour8 mean = meanOf(whole.sum, whole.size);
            const Coder::Coded paper = coder.coded(true, mean);
            if (count == 1 && !eightColours) { // nothing to compare with
                consider(c.shape, false, paper.code, paper.code, 0);
                continue;
            }
            consider(c.shape, false, paper.code, paper.code, shownError(whole, paper.shown));
            if (eightColours && format.charset == Charset::Utf8) {
                const Coder::Coded ink = coder.coded(false, mean);
                consider(c.shape, true, ink.code, paper.code, shownError(whole, ink.shown));
            }
            continue;
        }
        const Part in = partOf(samples, n, c.cover, true);
        const Part out{whole.size - in.size,
                       {whole.sum.red - in.sum.red, whole.sum.green - in.sum.green,
                        whole.sum.blue - in.sum.blue}};
        const Colour8 one = meanOf(in.sum, in.size), other = meanOf(out.sum, out.size);
        const Coder::Coded fg = coder.coded(false, one), bg = coder.coded(true, other);
        consider(c.shape, false, fg.code, bg.code,
                 shownError(in, fg.shown) + shownError(out, bg.shown));
        if (c.canFlip && eightColours) {
            const Coder::Coded flippedFg = coder.coded(false, other),
                               flippedBg = coder.coded(true, one);
            consider(c.shape, true, flippedFg.code, flippedBg.code,
                     shownError(in, flippedBg.shown) + shownError(out, flippedFg.shown));
        }
    }
    return best;
}

// --- the same from the sums, with the codes found by tables --------------------------------

// The squared distance of each 8-bit level to its nearest cube level.
struct CubeErrors {
    int of[256];
};
constexpr CubeErrors makeCubeErrors() {
    CubeErrors t{};
    for (int v = 0; v < 256; ++v) {
        const int d = v - kCubeLevels[nearestCubeLevel(v)];
        t.of[v] = d * d;
    }
    return t;
}
constexpr CubeErrors kCubeErrors = makeCubeErrors();

// The nearest grey (8 + 10 k) of a colour by its channels' sum s: the distance to grey L is
// |c|^2 - 2 L s + 3 L^2, so k depends on s alone (the lower of two equally near).
struct GreyBySum {
    std::uint8_t of[3 * 255 + 1];
};
constexpr GreyBySum makeGreyBySum() {
    GreyBySum t{};
    for (int sum = 0; sum <= 3 * 255; ++sum) {
        int best = 0;
        for (int k = 1; k < 24; ++k) {
            const int level = 8 + 10 * k, bestLevel = 8 + 10 * best;
            if (3 * level * level - 2 * level * sum <
                3 * bestLevel * bestLevel - 2 * bestLevel * sum)
                best = k;
        }
        t.of[sum] = static_cast<std::uint8_t>(best);
    }
    return t;
}
constexpr GreyBySum kGreyBySum = makeGreyBySum();

// What the error of a code needs: the colour it shows, that colour's weighted square (as
// weighted(q, q)) and its luminance.
struct CodeLook {
    Colour8 shown;
    std::int64_t self, luma;
};
constexpr CodeLook codeLook(const Colour8& q) {
    const std::int64_t luma = 77 * q.red + 150 * q.green + 29 * q.blue;
    return {q,
            65536 * std::int64_t{q.red * q.red + q.green * q.green + q.blue * q.blue} +
                3 * luma * luma,
            luma};
}

// Every xterm-256 code's (0-15 unused: the palette modes code 16-255).
struct Looks256 {
    CodeLook of[256];
};
constexpr Looks256 makeLooks256() {
    Looks256 t{};
    for (int code = 16; code < 256; ++code) {
        const std::uint32_t rgb = xterm256Packed(code);
        t.of[code] = codeLook({redOf(rgb), greenOf(rgb), blueOf(rgb)});
    }
    return t;
}
constexpr Looks256 kLooks256 = makeLooks256();
static_assert(kLumaWeight == 3, "codeLook weighs the luminance as weighted() does");

// For 16 and 8 colours: of each box of 8 x 8 x 8 levels, the entries that can be the nearest
// somewhere in it (bit i: entry i), of all 16 ([0]) and of the first 8 ([1]). An entry can be
// only if its least distance to the box is at most the least, over all entries, of their
// greatest distance to it; mostly one or two are left to compare. Worked out when a palette
// is first seen (about 32768 x 16 sums), kept per thread for the palette last used.
constexpr int kBoxLevels = 8, kBoxesPerChannel = 256 / kBoxLevels;

struct NearestBoxes {
    bool built = false;
    Colour8 palette[16];
    std::uint16_t of[2][kBoxesPerChannel * kBoxesPerChannel * kBoxesPerChannel];
};

int boxOf(const Colour8& c) {
    return (c.red / kBoxLevels * kBoxesPerChannel + c.green / kBoxLevels) * kBoxesPerChannel +
           c.blue / kBoxLevels;
}

void buildNearestBoxes(const ShownPalette& palette, NearestBoxes& boxes) {
    // Per channel, entry and box: the least and greatest squared distance of the level.
    int least[3][16][kBoxesPerChannel], most[3][16][kBoxesPerChannel];
    for (int i = 0; i < 16; ++i) {
        const int level[3] = {palette.of[i].red, palette.of[i].green, palette.of[i].blue};
        for (int ch = 0; ch < 3; ++ch)
            for (int b = 0; b < kBoxesPerChannel; ++b) {
                const int low = b * kBoxLevels, high = low + kBoxLevels - 1, v = level[ch];
                const int in = v < low ? low - v : v > high ? v - high : 0;
                const int out = std::max(std::abs(v - low), std::abs(v - high));
                least[ch][i][b] = in * in;
                most[ch][i][b] = out * out;
            }
    }
    for (int r = 0; r < kBoxesPerChannel; ++r)
        for (int g = 0; g < kBoxesPerChannel; ++g)
            for (int b = 0; b < kBoxesPerChannel; ++b) {
                const int box = (r * kBoxesPerChannel + g) * kBoxesPerChannel + b;
                for (int set = 0; set < 2; ++set) {
                    const int count = set == 0 ? 16 : 8;
                    int bound = INT_MAX;
                    for (int i = 0; i < count; ++i)
                        bound = std::min(bound, most[0][i][r] + most[1][i][g] + most[2][i][b]);
                    unsigned mask = 0;
                    for (int i = 0; i < count; ++i)
                        if (least[0][i][r] + least[1][i][g] + least[2][i][b] <= bound)
                            mask |= 1u << i;
                    boxes.of[set][box] = static_cast<std::uint16_t>(mask);
                }
            }
    for (int i = 0; i < 16; ++i)
        boxes.palette[i] = palette.of[i];
    boxes.built = true;
}

const NearestBoxes& nearestBoxes(const ShownPalette& palette) {
    thread_local NearestBoxes boxes;
    bool same = boxes.built;
    for (int i = 0; i < 16 && same; ++i)
        same = boxes.palette[i].red == palette.of[i].red &&
               boxes.palette[i].green == palette.of[i].green &&
               boxes.palette[i].blue == palette.of[i].blue;
    if (!same)
        buildNearestBoxes(palette, boxes);
    return boxes;
}

// Coder::coded by tables: in 256 colours the cube's point (the nearest level per channel) or
// the nearest grey where strictly nearer, as nearest256; in 16 and 8 colours the entries left
// by the colour's box, the first nearest of them, as nearestEntry. Gives the code and its look.
struct TableCoder {
    ColourMode mode;
    int red[16], green[16], blue[16];
    CodeLook looks[16];
    const NearestBoxes* boxes = nullptr;

    explicit TableCoder(const TerminalFormat& format) : mode(format.colour) {
        const ShownPalette palette = shownPalette(format);
        for (int i = 0; i < 16; ++i) {
            red[i] = palette.of[i].red;
            green[i] = palette.of[i].green;
            blue[i] = palette.of[i].blue;
            looks[i] = codeLook(palette.of[i]);
        }
        if (mode == ColourMode::Palette16 || mode == ColourMode::Colour8)
            boxes = &nearestBoxes(palette);
    }

    struct Coded {
        std::uint32_t code;
        const CodeLook* look;
    };

    [[gnu::always_inline]] Coded coded(bool background, const Colour8& c) const {
        if (mode == ColourMode::Colour256) {
            const int r = kCubeLevels256.of[c.red], g = kCubeLevels256.of[c.green],
                      b = kCubeLevels256.of[c.blue];
            const int cube =
                kCubeErrors.of[c.red] + kCubeErrors.of[c.green] + kCubeErrors.of[c.blue];
            const int sum = c.red + c.green + c.blue, k = kGreyBySum.of[sum], level = 8 + 10 * k;
            const int grey = squared(c) - 2 * level * sum + 3 * level * level;
            const int code = grey < cube ? 232 + k : 16 + 36 * r + 6 * g + b;
            return {static_cast<std::uint32_t>(code), &kLooks256.of[code]};
        }
        unsigned left = boxes->of[mode == ColourMode::Colour8 && background][boxOf(c)];
        int best = std::countr_zero(left);
        if ((left &= left - 1) != 0) {
            int bestDistance = distance2(Colour8{red[best], green[best], blue[best]}, c);
            for (; left != 0; left &= left - 1) {
                const int i = std::countr_zero(left);
                const int dr = red[i] - c.red, dg = green[i] - c.green, db = blue[i] - c.blue;
                const int d = dr * dr + dg * dg + db * db;
                const bool nearer = d < bestDistance;
                best = nearer ? i : best;
                bestDistance = nearer ? d : bestDistance;
            }
        }
        return {static_cast<std::uint32_t>(best), &looks[best]};
    }
};

// A part of a split by its size, sum and the sum's luminance.
struct SummedPart {
    int size;
    Colour8 sum;
    std::int64_t luma;
};

// shownError of a part shown in a code: size q^T W q - 2 q^T W S.
std::int64_t shownErrorOf(const SummedPart& part, const CodeLook& q) {
    const std::int64_t cross =
        65536 * std::int64_t{q.shown.red * part.sum.red + q.shown.green * part.sum.green +
                             q.shown.blue * part.sum.blue} +
        kLumaWeight * q.luma * part.luma;
    return part.size * q.self - 2 * cross;
}

// S^T W S of a part's sum: its error in any colour is at least -S^T W S / size (the least,
// in its exact mean), in shownError's units.
std::int64_t weightedSquare(const SummedPart& part) {
    return 65536 * std::int64_t{squared(part.sum)} + kLumaWeight * part.luma * part.luma;
}

// Whether a split can show less error than `best` in any codes: the sum of its parts' least
// errors, -(Wi / si + Wo / so), below best (times si so, both sizes at least 1).
bool canBeat(const SummedPart& in, const SummedPart& out, std::int64_t best) {
    return -(weightedSquare(in) * out.size + weightedSquare(out) * in.size) <
           best * in.size * out.size;
}

// codeBest's choice from the sums: the same candidates considered in the same order; one
// whose least possible error cannot beat the best so far is left out (it could not win: the
// first of equals does).
[[gnu::always_inline]] inline CodedSplit codeBestOfSums(const TableCoder& coder, bool eightColours,
                                                        bool utf8, const Colour8& total, int n,
                                                        const SummedCandidate* candidates,
                                                        int count) {
    n = std::clamp(n, 1, kMostSubCells);
    const SummedPart whole{n, total, lumaOf(total)};
    CodedSplit best;
    best.error = INT64_MAX;
    const auto consider = [&](int shape, bool flipped, std::uint32_t fg, std::uint32_t bg,
                              std::int64_t error) {
        if (error < best.error)
            best = {shape, flipped, fg, bg, error};
    };
    for (int k = 0; k < count; ++k) {
        const SummedCandidate& c = candidates[k];
        if (c.size == 0) {
            const Colour8 mean = meanOf(total, n);
            if (count == 1 && !eightColours) {
                const std::uint32_t paper = coder.coded(true, mean).code;
                return {c.shape, false, paper, paper, 0};
            }
            if (k > 0 && -weightedSquare(whole) >= best.error * n)
                continue;
            const TableCoder::Coded paper = coder.coded(true, mean);
            consider(c.shape, false, paper.code, paper.code, shownErrorOf(whole, *paper.look));
            if (eightColours && utf8) {
                const TableCoder::Coded ink = coder.coded(false, mean);
                consider(c.shape, true, ink.code, paper.code, shownErrorOf(whole, *ink.look));
            }
            continue;
        }
        const std::int64_t inLuma = lumaOf(c.inside);
        const SummedPart in{c.size, c.inside, inLuma},
            out{n - c.size,
                {total.red - c.inside.red, total.green - c.inside.green,
                 total.blue - c.inside.blue},
                whole.luma - inLuma};
        if (k > 0 && !canBeat(in, out, best.error))
            continue;
        const Colour8 one = meanOf(in.sum, in.size), other = meanOf(out.sum, out.size);
        const TableCoder::Coded fg = coder.coded(false, one), bg = coder.coded(true, other);
        consider(c.shape, false, fg.code, bg.code,
                 shownErrorOf(in, *fg.look) + shownErrorOf(out, *bg.look));
        if (c.canFlip && eightColours) {
            const TableCoder::Coded flippedFg = coder.coded(false, other),
                                    flippedBg = coder.coded(true, one);
            consider(c.shape, true, flippedFg.code, flippedBg.code,
                     shownErrorOf(in, *flippedBg.look) + shownErrorOf(out, *flippedFg.look));
        }
    }
    return best;
}

} // namespace

CodedSplit codeBest(const TerminalFormat& format, const Colour8* samples, int n,
                    const SplitCandidate* candidates, int count) {
    return codeBest(Coder{format.colour, shownPalette(format)}, format, samples, n, candidates,
                    count);
}

CodedSplit codeBestOfSums(const TerminalFormat& format, const Colour8& total, int n,
                          const SummedCandidate* candidates, int count) {
    if (count <= 0)
        return {};
    return codeBestOfSums(TableCoder(format), format.colour == ColourMode::Colour8,
                          format.charset == Charset::Utf8, total, n, candidates, count);
}

namespace {

// The splits of a terminal row's cells.
void splitRow(const RowSamples& samples, Shapes shapes, SubCells sub, int columns, Split* out) {
    const int perCell = sub.columns * sub.rows;
    if (perCell == kBlockGrid) {
        BlockFit fits[kCellColumns];
        fitBlocks(samples, columns, fits);
        for (int c = 0; c < columns; ++c) {
            const BlockShape& shape = kBlockShapes[fits[c].shape];
            out[c] = {fits[c].shape == 0, shape.cover, shape.glyph, shape.flipped,
                      fits[c].foreground, fits[c].background};
        }
        return;
    }
    ShapeFit fits[kCellColumns];
    fitShapes(samples, perCell, columns, fits);
    const unsigned all = (1u << perCell) - 1;
    for (int c = 0; c < columns; ++c) {
        const unsigned mask = fits[c].mask;
        out[c] = {mask == 0,
                  mask,
                  mask == 0 ? 0 : maskGlyph(shapes, mask),
                  mask == 0 ? -1 : maskGlyph(shapes, all & ~mask),
                  fits[c].foreground,
                  fits[c].background};
    }
}

// A palette mode's row: of each cell's best split, its runner-up and one colour, the one
// whose codes show least error drawn; a split whose two sides code alike is a space, and a
// space keeps the foreground selected before (no sequence for it).
void codedRow(const RowSamples& samples, const TerminalFormat& format, SubCells sub,
              int columns, TerminalCell* out) {
    const int n = sub.columns * sub.rows;
    const bool blocks = n == kBlockGrid;
    const unsigned all = (1u << n) - 1;
    const TableCoder coder(format);
    const bool eightColours = format.colour == ColourMode::Colour8,
               utf8 = format.charset == Charset::Utf8;
    BlockFit blockFits[kCellColumns];
    ShapeFit maskFits[kCellColumns];
    if (blocks)
        fitBlocks(samples, columns, blockFits, true);
    else
        fitShapes(samples, n, columns, maskFits, true);
    std::uint32_t lastForeground = kCodeMask + 1, lastBackground = kCodeMask + 1;
    bool lastOne = false; // the cell before was one colour alone, coded as lastOneSplit
    Colour8 lastMean;
    CodedSplit lastOneSplit;
    SummedCandidate candidates[3];
    for (int column = 0; column < columns; ++column) {
        // Candidates written field by field: a copy of a whole one, assembled in parts just
        // before, stalls on its stores.
        int count = 0;
        const FitSums& sums = blocks ? blockFits[column].sums : maskFits[column].sums;
        const auto add = [&](int shape, const Colour8& inside) {
            for (int k = 0; k < count; ++k)
                if (candidates[k].shape == shape)
                    return;
            SummedCandidate& c = candidates[count++];
            c.shape = shape;
            c.size = blocks ? kBlockSizes[shape] : std::popcount(static_cast<unsigned>(shape));
            c.inside.red = inside.red;
            c.inside.green = inside.green;
            c.inside.blue = inside.blue;
            c.canFlip = shape != 0 && (!blocks || kBlockShapeTable.of[shape].flipped >= 0);
        };
        if (blocks) {
            add(blockFits[column].shape, sums.inside);
            add(blockFits[column].second, sums.secondInside);
        } else {
            add(static_cast<int>(maskFits[column].mask), sums.inside);
            add(static_cast<int>(maskFits[column].second), sums.secondInside);
        }
        add(0, {}); // (alone where no split is better: a flat cell)
        // One colour alone codes by its mean only: a run of such cells (black bars, flat
        // grounds) codes it once.
        const Colour8 mean = blocks ? blockFits[column].background : maskFits[column].background;
        const bool repeat = count == 1 && lastOne && mean.red == lastMean.red &&
                            mean.green == lastMean.green && mean.blue == lastMean.blue;
        CodedSplit split = lastOneSplit;
        if (!repeat) {
            split = codeBestOfSums(coder, eightColours, utf8, sums.total, n, candidates, count);
            lastOne = count == 1;
            lastMean = mean;
            lastOneSplit = split;
        }
        std::uint32_t fg = split.foreground, bg = split.background;
        TerminalCell shown;
        if (split.shape == 0 && split.flipped) {
            shown = terminalCell(fg, column == 0 ? bg : lastBackground, kFullBlock);
        } else if (split.shape == 0 || fg == bg) {
            shown = terminalCell(column == 0 ? bg : lastForeground, bg, ' ');
        } else {
            int glyph = blocks ? kBlockShapeTable.of[split.shape].glyph
                               : maskGlyph(format.shapes, static_cast<unsigned>(split.shape));
            int flippedGlyph = blocks ? kBlockShapeTable.of[split.shape].flipped
                                      : maskGlyph(format.shapes, all & ~static_cast<unsigned>(
                                                                         split.shape));
            if (split.flipped)
                std::swap(glyph, flippedGlyph);
            // Outside 8 colours both ways round show the same: the one that repeats more of
            // what the cell before selected is fewer bytes.
            if (format.colour != ColourMode::Colour8 && flippedGlyph >= 0 &&
                (fg == lastBackground) * 2 + (bg == lastForeground) >
                    (bg == lastBackground) * 2 + (fg == lastForeground)) {
                std::swap(fg, bg);
                glyph = flippedGlyph;
            }
            shown = shapeOf(format.shapes, glyph, fg, bg);
        }
        out[column] = shown;
        lastForeground = foregroundOf(shown);
        lastBackground = backgroundOf(shown);
    }
}

} // namespace

void smallPictureRow(const FrameBuffer& frame, const TerminalFormat& format,
                     const SmallGeometry& geometry, int row, TerminalCell* out) {
    const SubCells sub = geometry.sub;
    const int columns = geometry.columns;
    RowSamples samples;
    sampleRow(frame, geometry, row, samples);
    if (format.colour != ColourMode::TrueColour) {
        codedRow(samples, format, sub, columns, out);
        return;
    }
    Split splits[kCellColumns];
    splitRow(samples, format.shapes, sub, columns, splits);
    // A colour within kNear of one the cell before selected is taken as that one: a colour
    // sequence less for a difference the eye does not see (a smooth gradient would otherwise
    // take two new colours a cell).
    const auto nearSelected = [&](const Colour8& c, std::uint32_t fg, std::uint32_t bg) {
        if (fg <= kCodeMask && distance2(c, unpacked(fg)) <= kNear)
            return unpacked(fg);
        if (bg <= kCodeMask && distance2(c, unpacked(bg)) <= kNear)
            return unpacked(bg);
        return c;
    };
    // What the cell before selected: a cell whose one side can repeat it writes fewer bytes.
    std::uint32_t lastForeground = kCodeMask + 1, lastBackground = kCodeMask + 1;
    for (int column = 0; column < columns; ++column) {
        const Split& split = splits[column];
        TerminalCell shown;
        if (split.oneColour) {
            const std::uint32_t paper = packed(split.background); // exact: flat areas
            shown = terminalCell(column == 0 ? paper : lastForeground, paper, ' ');
        } else {
            // Two ways round where a glyph draws the cover in the background: the one that
            // repeats more of what the cell before selected.
            std::uint32_t fg = packed(nearSelected(split.foreground, lastForeground, lastBackground));
            std::uint32_t bg = packed(nearSelected(split.background, lastForeground, lastBackground));
            int glyph = split.glyph;
            if (split.flipped >= 0 && (fg == lastBackground) * 2 + (bg == lastForeground) >
                                          (bg == lastBackground) * 2 + (fg == lastForeground)) {
                std::swap(fg, bg);
                glyph = split.flipped;
            }
            if (fg == bg)
                shown = terminalCell(column == 0 ? bg : lastForeground, bg, ' ');
            else
                shown = shapeOf(format.shapes, glyph, fg, bg);
        }
        out[column] = shown;
        lastForeground = foregroundOf(shown);
        lastBackground = backgroundOf(shown);
    }
}

} // namespace zora6::encoder
