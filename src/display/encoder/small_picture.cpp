#include "display/encoder/small_picture.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

#include "display/encoder/terminal_codes.h"

namespace zora6::encoder {

// The row loops below (sampling, the chooser) are written for the compiler to vectorise; on
// x86-64 Linux each is also built for AVX2 and the processor's best taken when the program
// starts (GCC's and Clang's function clones). Measured, 80x24 true colour (BM_SmallPicture):
// quadrants 102 -> 84 us a frame (today's half blocks: 45), sextants 184 -> 120 us. The
// default clone is the same code.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define ZORA6_ROW_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define ZORA6_ROW_LOOPS
#endif

namespace {

// The most sub-cells a terminal cell has (sextants) and sub-rows a terminal row has.
constexpr int kMostSubCells = 6;
constexpr int kMostSubRows = 3;

// Scores of a split are compared as sum |S|^2 / n over its parts, each multiplied by 60, the
// least common multiple of the part sizes 1-6, so that the comparison stays in integers.
constexpr int kPartScale = 60;

// Squared distance of 8-bit colours below which true colour repeats a selected colour: about
// 4 levels a channel, the step of the converter's 6-bit channels.
constexpr int kNear = 3 * 4 * 4;

int squared(const Colour8& c) { return c.red * c.red + c.green * c.green + c.blue * c.blue; }

int distance2(const Colour8& a, const Colour8& b) {
    const int dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

// 60 / n and 2^16 / n + 1 for the part sizes n = 1-6 (index 0 unused).
constexpr int kScaleOf[kMostSubCells + 1] = {0, 60, 30, 20, 15, 12, 10};
constexpr int kReciprocal[kMostSubCells + 1] = {0, 65537, 32769, 21846, 16385, 13108, 10923};

// The mean of n colours summed in s, rounded (every sum is at least 0): (v + n / 2) / n as a
// multiplication, exact for sums of up to 6 x 255 (the reciprocal's excess stays below 1 / n).
Colour8 meanOf(const Colour8& s, int n) {
    const int r = kReciprocal[n], half = n / 2;
    return {(s.red + half) * r >> 16, (s.green + half) * r >> 16, (s.blue + half) * r >> 16};
}

// A channel at the converter's precision (6 bits), spread back over 0-255: a frame that
// changes by less than that changes no cell.
int sixBit(int v) { return (v & 0xFC) | v >> 6; }
Colour8 sixBit(const Colour8& c) { return {sixBit(c.red), sixBit(c.green), sixBit(c.blue)}; }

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
        case ColourMode::TrueColour: return packed(sixBit(c));
        case ColourMode::Colour256:
            return static_cast<std::uint32_t>(nearest256(c.red, c.green, c.blue));
        case ColourMode::Palette16: return static_cast<std::uint32_t>(nearestEntry(palette, 16, c));
        case ColourMode::Colour8:
            return static_cast<std::uint32_t>(nearestEntry(palette, background ? 8 : 16, c));
        }
        return 0;
    }
    Colour8 shown(std::uint32_t code) const {
        switch (mode) {
        case ColourMode::TrueColour: return unpacked(code);
        case ColourMode::Colour256: return unpacked(xterm256Packed(static_cast<int>(code)));
        default: return palette.of[code & 15];
        }
    }
};

// The glyph of a mask (its foreground sub-cells) in a format's shapes.
TerminalCell shapeOf(Shapes shapes, unsigned mask, std::uint32_t foreground,
                     std::uint32_t background) {
    switch (shapes) {
    case Shapes::Halves: // bit 0 the upper half, bit 1 the lower
        return terminalCell(foreground, background, mask == 1 ? kUpperHalfBlock : kLowerHalfBlock);
    case Shapes::Quadrants:
        return shapeCell(foreground, background, static_cast<std::uint8_t>(mask));
    case Shapes::Sextants:
        return shapeCell(foreground, background, static_cast<std::uint8_t>(kSextantGlyphs + mask));
    }
    return 0;
}

// Vertical sums of one sub-row: per frame column, the pixels of the sub-row's frame rows
// weighted by its taps.
struct ColumnSums {
    int red[kFrameWidth], green[kFrameWidth], blue[kFrameWidth];
};

[[gnu::always_inline]] inline void addRow(const FrameBuffer& frame, int y, int weight,
                                          ColumnSums& sums) {
    const Pixel* pixels = frame.pixels + y * kFrameWidth;
    for (int x = 0; x < kFrameWidth; ++x) {
        const Pixel p = pixels[x];
        sums.red[x] += weight * static_cast<int>(p & 0xFF);
        sums.green[x] += weight * static_cast<int>(p >> 8 & 0xFF);
        sums.blue[x] += weight * static_cast<int>(p >> 16 & 0xFF);
    }
}

[[gnu::always_inline]] inline void sumSubRow(const FrameBuffer& frame, const Taps& taps,
                                             int middleWeight, ColumnSums& sums) {
    std::fill(std::begin(sums.red), std::end(sums.red), 0);
    std::fill(std::begin(sums.green), std::end(sums.green), 0);
    std::fill(std::begin(sums.blue), std::end(sums.blue), 0);
    addRow(frame, taps.first, taps.firstWeight, sums);
    for (int y = taps.first + 1; y < taps.last; ++y)
        addRow(frame, y, middleWeight, sums);
    if (taps.last > taps.first)
        addRow(frame, taps.last, taps.lastWeight, sums);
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
    n = std::clamp(n, 1, kMostSubCells);
    ShapeFit fit;
    bool oneColour = true;
    Colour8 total{};
    for (int i = 0; i < n; ++i) {
        const Colour8& p = samples[i];
        oneColour = oneColour && p.red == samples[0].red && p.green == samples[0].green &&
                    p.blue == samples[0].blue;
        total = {total.red + p.red, total.green + p.green, total.blue + p.blue};
    }
    if (oneColour) { // black, and flat areas: nothing to split
        fit.foreground = fit.background = samples[0];
        return fit;
    }
    // The squared error of a split is sum |p|^2 - sum over its parts |S|^2 / size: the best
    // split has the largest sum of |S|^2 / size (each at most the part's sum |p|^2, so the
    // scaled sum stays below 60 x 6 x 3 x 255^2). The first sample is in the foreground; the
    // others join and leave it in Gray code order, one a step, so each split costs one sum.
    const unsigned all = (1u << n) - 1;
    unsigned best = all, gray = 0;
    int bestScore = squared(total) * kScaleOf[n];
    Colour8 inside = samples[0];
    int count = 1;
    {
        const Colour8 outside{total.red - inside.red, total.green - inside.green,
                              total.blue - inside.blue};
        const int score = squared(inside) * kPartScale + squared(outside) * kScaleOf[n - 1];
        if (score > bestScore) {
            bestScore = score;
            best = 1u;
        }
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
        const int score =
            squared(inside) * kScaleOf[count] + squared(outside) * kScaleOf[n - count];
        if (score > bestScore) {
            bestScore = score;
            best = 1u | gray << 1;
        }
    }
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
        fit.foreground = meanOf(s1, size);
        fit.background = meanOf(s0, n - size);
    }
    for (int i = 0; i < n; ++i)
        fit.error += distance2(samples[i], fit.mask >> i & 1 ? fit.foreground : fit.background);
    return fit;
}

static_assert(kPartScale * kMostSubCells * 3 * 255 * 255 < (1u << 31) - 1,
              "a split's score fits an int");

ZORA6_ROW_LOOPS void fitShapes(const Colour8* samples, int n, int cells, ShapeFit* fits) {
    n = std::clamp(n, 1, kMostSubCells);
    cells = std::clamp(cells, 0, kCellColumns);
    // The channels by sub-cell, cell after cell (structure of arrays).
    int channel[3][kMostSubCells][kCellColumns];
    int total[3][kCellColumns], inside[3][kCellColumns], best[kCellColumns];
    std::uint8_t bestMask[kCellColumns];
    for (int c = 0; c < cells; ++c)
        for (int i = 0; i < n; ++i) {
            const Colour8& p = samples[c * n + i];
            channel[0][i][c] = p.red;
            channel[1][i][c] = p.green;
            channel[2][i][c] = p.blue;
        }
    const auto squares = [&](const int(*v)[kCellColumns], int c) {
        return v[0][c] * v[0][c] + v[1][c] * v[1][c] + v[2][c] * v[2][c];
    };
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < cells; ++c) {
            int sum = 0;
            for (int i = 0; i < n; ++i)
                sum += channel[k][i][c];
            total[k][c] = sum;
            inside[k][c] = channel[k][0][c];
        }
    const unsigned all = (1u << n) - 1;
    for (int c = 0; c < cells; ++c) {
        best[c] = squares(total, c) * kScaleOf[n];
        bestMask[c] = static_cast<std::uint8_t>(all);
    }
    // The splits as fitShape walks them: the first sample alone, then in Gray code order.
    const auto consider = [&](int count, unsigned mask) {
        const int scaleIn = kScaleOf[count], scaleOut = kScaleOf[n - count];
        for (int c = 0; c < cells; ++c) {
            const int r = inside[0][c], g = inside[1][c], b = inside[2][c];
            const int ro = total[0][c] - r, go = total[1][c] - g, bo = total[2][c] - b;
            const int score =
                (r * r + g * g + b * b) * scaleIn + (ro * ro + go * go + bo * bo) * scaleOut;
            const bool better = score > best[c];
            best[c] = better ? score : best[c];
            bestMask[c] = better ? static_cast<std::uint8_t>(mask) : bestMask[c];
        }
    };
    if (n > 1)
        consider(1, 1u);
    unsigned gray = 0;
    int count = 1;
    for (unsigned step = 1; step < 1u << (n - 1); ++step) {
        const int bit = std::countr_zero(step);
        gray ^= 1u << bit;
        const int sign = (gray >> bit & 1) ? 1 : -1;
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < cells; ++c)
                inside[k][c] += sign * channel[k][bit + 1][c];
        count += sign;
        if (count != n)
            consider(count, 1u | gray << 1);
    }
    for (int c = 0; c < cells; ++c) {
        const Colour8* p = samples + c * n;
        ShapeFit& fit = fits[c];
        fit = ShapeFit{};
        // (All samples one colour: no split scores more than none, and the mean is the colour.)
        const unsigned mask = bestMask[c];
        const Colour8 sum{total[0][c], total[1][c], total[2][c]};
        if (mask == all) {
            fit.foreground = fit.background = meanOf(sum, n);
        } else {
            Colour8 s1{};
            for (int i = 0; i < n; ++i)
                if (mask >> i & 1)
                    s1 = {s1.red + p[i].red, s1.green + p[i].green, s1.blue + p[i].blue};
            const int size = std::popcount(mask);
            fit.mask = mask;
            fit.foreground = meanOf(s1, size);
            fit.background =
                meanOf({sum.red - s1.red, sum.green - s1.green, sum.blue - s1.blue}, n - size);
        }
        for (int i = 0; i < n; ++i)
            fit.error += distance2(p[i], fit.mask >> i & 1 ? fit.foreground : fit.background);
    }
}

SubCells subCells(const TerminalFormat& format) {
    if (format.charset == Charset::Ascii)
        return {1, 1};
    switch (format.shapes) {
    case Shapes::Quadrants: return {2, 2};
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

// A sample is the weighted sum over 160 x 100 units of the frame's area, rounded.
ZORA6_ROW_LOOPS void sampleRow(const FrameBuffer& frame, const SmallGeometry& g, int row,
                               Colour8* samples) {
    constexpr int kUnits = kFrameWidth * kFrameHeight;
    const SubCells sub = g.sub;
    ColumnSums sums[kMostSubRows];
    for (int k = 0; k < sub.rows && k < kMostSubRows; ++k)
        sumSubRow(frame, g.row[row * sub.rows + k], g.down, sums[k]);
    const int perCell = sub.columns * sub.rows;
    for (int i = 0; i < g.across; ++i) {
        const Taps& t = g.column[i];
        const int cell = i / sub.columns, q = i % sub.columns;
        for (int k = 0; k < sub.rows && k < kMostSubRows; ++k) {
            const ColumnSums& s = sums[k];
            int red = t.firstWeight * s.red[t.first], green = t.firstWeight * s.green[t.first],
                blue = t.firstWeight * s.blue[t.first];
            if (t.last > t.first) {
                int middleRed = 0, middleGreen = 0, middleBlue = 0;
                for (int x = t.first + 1; x < t.last; ++x) {
                    middleRed += s.red[x];
                    middleGreen += s.green[x];
                    middleBlue += s.blue[x];
                }
                red += g.across * middleRed + t.lastWeight * s.red[t.last];
                green += g.across * middleGreen + t.lastWeight * s.green[t.last];
                blue += g.across * middleBlue + t.lastWeight * s.blue[t.last];
            }
            samples[cell * perCell + k * sub.columns + q] = {(red + kUnits / 2) / kUnits,
                                                             (green + kUnits / 2) / kUnits,
                                                             (blue + kUnits / 2) / kUnits};
        }
    }
}

static_assert(255 * kFrameWidth * kFrameHeight < (1 << 30), "a sample's sum fits an int");

void smallPictureRow(const FrameBuffer& frame, const TerminalFormat& format,
                     const SmallGeometry& geometry, int row, TerminalCell* out) {
    const SubCells sub = geometry.sub;
    const int perCell = sub.columns * sub.rows;
    const int columns = geometry.columns;
    Colour8 samples[kCellColumns * kMostSubCells];
    sampleRow(frame, geometry, row, samples);
    const Coder coder{format.colour, shownPalette(format)};
    const bool paletteOnly =
        format.colour == ColourMode::Palette16 || format.colour == ColourMode::Colour8;
    const unsigned all = (1u << perCell) - 1;
    // In true colour a colour within kNear of one the cell before selected is taken as that
    // one: a colour sequence less for a difference the eye does not see (a smooth gradient
    // would otherwise take two new colours a cell), and one colour change less per frame.
    const auto nearSelected = [&](const Colour8& c, std::uint32_t fg, std::uint32_t bg) {
        if (format.colour != ColourMode::TrueColour)
            return c;
        if (fg <= kCodeMask && distance2(c, unpacked(fg)) <= kNear)
            return unpacked(fg);
        if (bg <= kCodeMask && distance2(c, unpacked(bg)) <= kNear)
            return unpacked(bg);
        return c;
    };
    // What the cell before selected: a cell whose one side can repeat it writes fewer bytes.
    std::uint32_t lastForeground = kCodeMask + 1, lastBackground = kCodeMask + 1;
    ShapeFit fits[kCellColumns];
    fitShapes(samples, perCell, columns, fits);
    for (int column = 0; column < columns; ++column) {
        const Colour8* cell = samples + column * perCell;
        const ShapeFit& fit = fits[column];
        // Two ways round: the mask in the foreground, or its complement. In the palette modes
        // the two codes (and in 8 colours the colours a side may take) differ between them.
        const Colour8 one = nearSelected(fit.foreground, lastForeground, lastBackground);
        const Colour8 other = nearSelected(fit.background, lastForeground, lastBackground);
        const std::uint32_t fgA = coder.code(false, one), bgA = coder.code(true, other);
        const std::uint32_t fgB = coder.code(false, other), bgB = coder.code(true, one);
        const int repeatsA = (bgA == lastBackground) * 2 + (fgA == lastForeground);
        const int repeatsB = (bgB == lastBackground) * 2 + (fgB == lastForeground);
        bool flip = repeatsB > repeatsA;
        if (paletteOnly && fit.mask != 0) {
            int errorA = 0, errorB = 0;
            const Colour8 a1 = coder.shown(fgA), a0 = coder.shown(bgA);
            const Colour8 b1 = coder.shown(fgB), b0 = coder.shown(bgB);
            for (int i = 0; i < perCell; ++i) {
                const bool inMask = (fit.mask >> i & 1) != 0;
                errorA += distance2(cell[i], inMask ? a1 : a0);
                errorB += distance2(cell[i], inMask ? b0 : b1);
            }
            if (errorA != errorB)
                flip = errorB < errorA;
        }
        const unsigned mask = flip ? all & ~fit.mask : fit.mask;
        const std::uint32_t foreground = flip ? fgB : fgA, background = flip ? bgB : bgA;
        TerminalCell shown;
        const Colour8 ink = coder.shown(foreground), paper = coder.shown(background);
        if (fit.mask == 0 || distance2(ink, paper) == 0) {
            // One colour: a space in it, keeping the foreground selected before (no sequence for
            // it); in 8 colours a bright one only a foreground shows, as a full block.
            const Colour8 colour = fit.mask == 0 ? fit.background : paper;
            const std::uint32_t inkCode = coder.code(false, colour),
                                paperCode = coder.code(true, colour);
            if (paletteOnly && format.charset == Charset::Utf8 && inkCode != paperCode)
                shown = terminalCell(inkCode, column == 0 ? paperCode : lastBackground, kFullBlock);
            else
                shown = terminalCell(column == 0 ? inkCode : lastForeground, paperCode, ' ');
        } else {
            shown = shapeOf(format.shapes, mask, foreground, background);
        }
        out[column] = shown;
        lastForeground = foregroundOf(shown);
        lastBackground = backgroundOf(shown);
    }
}

} // namespace zora6::encoder
