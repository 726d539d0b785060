#include "screen_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/cell_encoder.h"
#include "display/cell_pixels.h"

namespace zora6 {

namespace {

// A colour as three doubles: a sample's mean.
struct Colour {
    double red = 0, green = 0, blue = 0;
};

double distance(const Colour& a, const Colour& b) {
    const double dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Sums over any rectangle of the screenshot in four look-ups.
struct AreaSums {
    int width = 0, height = 0;
    std::vector<std::int64_t> sum; // (width + 1) x (height + 1) x 3

    explicit AreaSums(const Screenshot& shot) : width(shot.width), height(shot.height) {
        sum.assign(static_cast<std::size_t>(width + 1) * (height + 1) * 3, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    at(x + 1, y + 1, c) =
                        shot.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] +
                        at(x, y + 1, c) + at(x + 1, y, c) - at(x, y, c);
    }
    std::int64_t& at(int x, int y, int c) {
        return sum[(static_cast<std::size_t>(y) * (width + 1) + x) * 3 + c];
    }
    std::int64_t get(int x, int y, int c) const {
        return sum[(static_cast<std::size_t>(y) * (width + 1) + x) * 3 + c];
    }
    // Mean of [x0, x1) x [y0, y1), inside the screenshot and not empty.
    Colour mean(int x0, int y0, int x1, int y1) const {
        const double n = static_cast<double>(x1 - x0) * (y1 - y0);
        double v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = static_cast<double>(get(x1, y1, c) - get(x0, y1, c) - get(x1, y0, c) +
                                       get(x0, y0, c)) /
                   n;
        return {v[0], v[1], v[2]};
    }
};

// One picture sample: where it sits in the grid, which part of its terminal cell it takes
// (all, the upper or the lower half) and the colour it should have.
struct Sample {
    int column, row;
    int part; // 0 whole, 1 upper half, 2 lower half
    int pictureRow;
    Colour wanted;
};

// The looks of the 80 x 50 cells: each cell's 8 x 8 pixels as --cells-png draws them, averaged.
std::vector<Colour> cellLooks(const CellBuffer& cells) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kCellImageBytes));
    renderCellPixels(cells, rgb.data());
    std::vector<Colour> looks(kCellCount);
    for (int r = 0; r < kCellRows; ++r)
        for (int c = 0; c < kCellColumns; ++c) {
            double v[3] = {0, 0, 0};
            for (int y = 0; y < kCellPixels; ++y)
                for (int x = 0; x < kCellPixels; ++x)
                    for (int k = 0; k < 3; ++k)
                        v[k] +=
                            rgb[(static_cast<std::size_t>(r * kCellPixels + y) * kCellImageWidth +
                                 c * kCellPixels + x) *
                                    3 +
                                k];
            const double n = kCellPixels * kCellPixels;
            looks[static_cast<std::size_t>(r * kCellColumns + c)] = {v[0] / n, v[1] / n, v[2] / n};
        }
    return looks;
}

// The picture's samples: a cell each at 1:1, two per terminal cell in half blocks, each the
// mean look of the cells it stands for (the encoder's rule: picture row k of n takes cell rows
// k * 50 / n up to (k + 1) * 50 / n, at least one; the same across).
// The mean colour of the frame over [x0, x1) x [y0, y1) in pixels (fractions included).
Colour frameMean(const FrameBuffer& frame, double x0, double y0, double x1, double y1) {
    Colour sum;
    double area = 0;
    for (int y = static_cast<int>(y0); y < std::min<double>(kFrameHeight, std::ceil(y1)); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < std::min<double>(kFrameWidth, std::ceil(x1)); ++x) {
            const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
            const Pixel p = frame.pixels[y * kFrameWidth + x];
            sum.red += w * (p & 0xFF);
            sum.green += w * (p >> 8 & 0xFF);
            sum.blue += w * (p >> 16 & 0xFF);
            area += w;
        }
    }
    return area > 0 ? Colour{sum.red / area, sum.green / area, sum.blue / area} : Colour{};
}

std::vector<Sample> pictureSamples(const CellBuffer& cells, const FrameBuffer* frame,
                                   const PictureLayout& layout) {
    std::vector<Sample> samples;
    if (layout.halfBlocks && frame) {
        // Drawn from the frame: each terminal cell's halves against the frame's area under them.
        const double w = static_cast<double>(kFrameWidth) / layout.columns;
        const double h = static_cast<double>(kFrameHeight) / layout.rows;
        for (int r = 0; r < layout.rows; ++r)
            for (int c = 0; c < layout.columns; ++c)
                for (int half = 0; half < 2; ++half)
                    samples.push_back({layout.left + c, layout.top + r, 1 + half, 2 * r + half,
                                       frameMean(*frame, c * w, (r + 0.5 * half) * h, (c + 1) * w,
                                                 (r + 0.5 * (half + 1)) * h)});
        return samples;
    }
    const std::vector<Colour> looks = cellLooks(cells);
    if (!layout.halfBlocks) {
        for (int r = 0; r < kCellRows; ++r)
            for (int c = 0; c < kCellColumns; ++c)
                samples.push_back({layout.left + c, layout.top + r, 0, r,
                                   looks[static_cast<std::size_t>(r * kCellColumns + c)]});
        return samples;
    }
    for (int pr = 0; pr < layout.pictureRows; ++pr) {
        const int y0 = pr * kCellRows / layout.pictureRows;
        const int y1 =
            std::min(kCellRows, std::max(y0 + 1, (pr + 1) * kCellRows / layout.pictureRows));
        for (int column = 0; column < layout.columns; ++column) {
            const int x0 = column * kCellColumns / layout.columns;
            const int x1 = std::min(kCellColumns,
                                    std::max(x0 + 1, (column + 1) * kCellColumns / layout.columns));
            Colour sum;
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x, ++n) {
                    const Colour& l = looks[static_cast<std::size_t>(y * kCellColumns + x)];
                    sum.red += l.red;
                    sum.green += l.green;
                    sum.blue += l.blue;
                }
            samples.push_back({layout.left + column,
                               layout.top + pr / 2,
                               1 + pr % 2,
                               pr,
                               {sum.red / n, sum.green / n, sum.blue / n}});
        }
    }
    return samples;
}

Colour sampleShown(const AreaSums& sums, const Sample& s, int cw, int ch, int ox, int oy) {
    const int x0 = ox + s.column * cw, y0 = oy + s.row * ch;
    switch (s.part) {
    case 1: return sums.mean(x0, y0, x0 + cw, y0 + ch / 2);
    case 2: return sums.mean(x0, y0 + (ch + 1) / 2, x0 + cw, y0 + ch);
    default: return sums.mean(x0, y0, x0 + cw, y0 + ch);
    }
}

} // namespace

bool readPpm(const std::string& path, Screenshot& shot, std::string& why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = "cannot be opened";
        return false;
    }
    int maxval = 0;
    const bool header = std::fscanf(file, "P6 %d %d %d", &shot.width, &shot.height, &maxval) == 3 &&
                        std::fgetc(file) != EOF;
    if (!header || shot.width <= 0 || shot.height <= 0 || shot.width > 8192 || shot.height > 8192 ||
        maxval != 255) {
        std::fclose(file);
        why = "not a binary PPM of 8-bit channels";
        return false;
    }
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    const bool whole = std::fread(shot.rgb.data(), 1, shot.rgb.size(), file) == shot.rgb.size();
    std::fclose(file);
    if (!whole)
        why = "cut short";
    return whole;
}

ScreenMatch matchScreenshot(const Screenshot& shot, const CellBuffer& cells,
                            const FrameBuffer* frame, int columns, int rows) {
    ScreenMatch match;
    const PictureLayout layout = pictureLayout(columns, rows);
    match.halfBlocks = layout.halfBlocks;
    const std::vector<Sample> samples = pictureSamples(cells, frame, layout);
    // The search looks at every 7th sample; the figures are over all of them.
    std::vector<Sample> few;
    for (std::size_t k = 3; k < samples.size(); k += 7)
        few.push_back(samples[k]);
    const AreaSums sums(shot);
    // Room around the grid for borders, scroll bars, menus and tool bars, in pixels.
    constexpr int kSideRoom = 80, kTopRoom = 140;
    double best = 1e300;
    for (int cw = std::max(2, (shot.width - kSideRoom + columns - 1) / columns);
         cw * columns <= shot.width; ++cw)
        for (int ch = std::max(2, (shot.height - kTopRoom + rows - 1) / rows);
             ch * rows <= shot.height; ++ch)
            for (int oy = 0; oy + ch * rows <= shot.height && oy <= kTopRoom; ++oy)
                for (int ox = 0; ox + cw * columns <= shot.width && ox <= kSideRoom; ++ox) {
                    double error = 0;
                    for (const Sample& s : few) {
                        error += distance(sampleShown(sums, s, cw, ch, ox, oy), s.wanted);
                        if (error >= best)
                            break;
                    }
                    if (error < best) {
                        best = error;
                        match = {true, "", 0, 0, cw, ch, ox, oy, layout.halfBlocks};
                    }
                }
    if (!match.found) {
        match.why = "a grid of " + std::to_string(columns) + "x" + std::to_string(rows) +
                    " cells does not fit in the window's " + std::to_string(shot.width) + "x" +
                    std::to_string(shot.height) + " pixels";
        return match;
    }
    std::vector<double> rowSum(static_cast<std::size_t>(layout.pictureRows), 0);
    std::vector<int> rowCount(static_cast<std::size_t>(layout.pictureRows), 0);
    double total = 0;
    for (const Sample& s : samples) {
        const double d =
            distance(sampleShown(sums, s, match.cellWidth, match.cellHeight, match.left, match.top),
                     s.wanted);
        total += d;
        rowSum[static_cast<std::size_t>(s.pictureRow)] += d;
        ++rowCount[static_cast<std::size_t>(s.pictureRow)];
    }
    match.meanError = total / static_cast<double>(samples.size());
    for (std::size_t r = 0; r < rowSum.size(); ++r)
        match.worstRowError = std::max(match.worstRowError, rowSum[r] / rowCount[r]);
    return match;
}

} // namespace zora6
