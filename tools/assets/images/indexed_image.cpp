/*
 * Holds the float canvas the generators paint on and reduces it to a palette image. Painting goes
 * through canvasSet and canvasOver, with the colour helpers mixing values in between.
 * quantiseCanvas then rounds the pixels to packed 8-bit colours, counts the distinct ones, splits
 * that list into boxes, averages each box into a palette entry and maps every pixel to its nearest
 * entry. Sorts with full tie-breaking keep the result the same on every run.
 */
#include "indexed_image.h"

#include <algorithm>

namespace zora6 {

RgbCanvas makeCanvas(int width, int height) {
    RgbCanvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0.0f);
    return canvas;
}

// The caller must keep x and y inside the canvas, since the index is computed without a bounds
// check; the same holds for canvasSet and canvasOver.
Rgb canvasAt(const RgbCanvas& canvas, int x, int y) {
    const float* p = &canvas.rgb[(static_cast<std::size_t>(y) * canvas.width + x) * 3];
    return {p[0], p[1], p[2]};
}

void canvasSet(RgbCanvas& canvas, int x, int y, Rgb colour) {
    float* p = &canvas.rgb[(static_cast<std::size_t>(y) * canvas.width + x) * 3];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

void canvasOver(RgbCanvas& canvas, int x, int y, Rgb colour, float coverage) {
    if (coverage <= 0.0f)
        return;
    // Coverage is capped at 1 because mixRgb does not clamp t and would overshoot the colour.
    canvasSet(canvas, x, y, mixRgb(canvasAt(canvas, x, y), colour, std::min(coverage, 1.0f)));
}

Rgb mixRgb(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scaleRgb(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }

Rgb addRgb(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

Rgb rampRgb(const Rgb* stops, int count, float t) {
    // One stop is a flat colour (there is no second stop to mix toward); none is black.
    if (count < 2)
        return count == 1 ? stops[0] : Rgb{0.0f, 0.0f, 0.0f};
    t = std::clamp(t, 0.0f, 1.0f) * static_cast<float>(count - 1);
    // Capping the index at count - 2 keeps a second stop available at t = 1. With three stops, t =
    // 0.75 scales to 1.5, halfway between stops 1 and 2; t = 1 scales to 2, so i is 1 and the mix
    // lands fully on stop 2.
    int i = std::min(static_cast<int>(t), count - 2);
    return mixRgb(stops[i], stops[i + 1], t - static_cast<float>(i));
}

namespace {

using Packed = std::uint32_t; // 0x00RRGGBB

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5, so 128.
int channelByte(float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Axis 0 is red, 1 green and 2 blue, found by shifts of 16, 8 and 0 bits.
int channelOf(Packed c, int axis) { return static_cast<int>((c >> (16 - 8 * axis)) & 0xFF); }

struct ColourCount {
    Packed colour;
    int count;
};

// A box of the median cut: a run [begin, end) of the colour list.
struct Box {
    int begin, end;
    int longestAxis, range;
    long long pixels;
};

Box measureBox(const std::vector<ColourCount>& colours, int begin, int end) {
    // A range of -1 lets the first axis win even when all its values are equal, so a single-colour
    // box ends with range 0. On equal ranges the earlier axis stays.
    Box box{begin, end, 0, -1, 0};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = begin; i < end; ++i) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], channelOf(colours[i].colour, a));
            hi[a] = std::max(hi[a], channelOf(colours[i].colour, a));
        }
        box.pixels += colours[i].count;
    }
    for (int a = 0; a < 3; ++a) {
        if (hi[a] - lo[a] > box.range) {
            box.range = hi[a] - lo[a];
            box.longestAxis = a;
        }
    }
    return box;
}

// Sorted by one channel, ties broken by the whole colour, so the order is total and the
// result does not depend on the sort's stability.
void sortRun(std::vector<ColourCount>& colours, int begin, int end, int axis) {
    std::sort(colours.begin() + begin, colours.begin() + end,
              [axis](const ColourCount& a, const ColourCount& b) {
                  int ca = channelOf(a.colour, axis), cb = channelOf(b.colour, axis);
                  return ca != cb ? ca < cb : a.colour < b.colour;
              });
}

// The squared distance is enough for comparing entries, so no root is taken.
int distance2(Packed a, const int* entry) {
    int d = 0;
    for (int ax = 0; ax < 3; ++ax) {
        int e = channelOf(a, ax) - entry[ax];
        d += e * e;
    }
    return d;
}

} // namespace

IndexedImage quantiseCanvas(const RgbCanvas& canvas) {
    const int count = canvas.width * canvas.height;
    std::vector<Packed> packed(count);
    for (int i = 0; i < count; ++i) {
        const float* p = &canvas.rgb[static_cast<std::size_t>(i) * 3];
        packed[i] = static_cast<Packed>((channelByte(p[0]) << 16) | (channelByte(p[1]) << 8) |
                                        channelByte(p[2]));
    }
    // The sort works on a copy because packed must keep the pixel order for the final mapping.
    std::vector<Packed> sorted = packed;
    std::sort(sorted.begin(), sorted.end());
    std::vector<ColourCount> colours;
    for (Packed c : sorted) {
        if (!colours.empty() && colours.back().colour == c)
            ++colours.back().count;
        else
            colours.push_back({c, 1});
    }

    // Split the box with the most pixels times range until there are 256 (or no box can
    // be split), at the pixel-weighted median of its longest axis.
    std::vector<Box> boxes{measureBox(colours, 0, static_cast<int>(colours.size()))};
    while (boxes.size() < 256) {
        int best = -1;
        long long bestScore = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            long long score = boxes[b].pixels * boxes[b].range;
            // A box holding one distinct colour cannot be divided, however many pixels it has. On
            // equal scores the earliest box is taken.
            if (boxes[b].end - boxes[b].begin > 1 && score > bestScore) {
                bestScore = score;
                best = static_cast<int>(b);
            }
        }
        if (best < 0)
            break;
        Box box = boxes[best];
        // Only this box's own run is reordered, so the index ranges of the other boxes stay valid.
        sortRun(colours, box.begin, box.end, box.longestAxis);
        long long half = box.pixels / 2, seen = 0;
        int split = box.begin + 1;
        // Stopping before the last colour leaves at least one for the right-hand box. With counts
        // 5, 1, 1, 1 the half is 4, the first colour already reaches it, and the split falls after
        // that colour.
        for (int i = box.begin; i < box.end - 1; ++i) {
            seen += colours[i].count;
            split = i + 1;
            if (seen >= half)
                break;
        }
        // The left part replaces the old box and the right part is appended, so the boxes together
        // still cover every colour exactly once.
        boxes[best] = measureBox(colours, box.begin, split);
        boxes.push_back(measureBox(colours, split, box.end));
    }

    // Palette: the pixel-weighted mean of every box, darkest first in slot 0.
    std::vector<std::array<int, 3>> entries;
    for (const Box& box : boxes) {
        long long sum[3] = {0, 0, 0};
        for (int i = box.begin; i < box.end; ++i)
            for (int a = 0; a < 3; ++a)
                sum[a] +=
                    static_cast<long long>(channelOf(colours[i].colour, a)) * colours[i].count;
        std::array<int, 3> e{};
        // Adding half the pixel count before dividing rounds to nearest: a sum of 10 over 4 pixels
        // gives 12 / 4 = 3.
        for (int a = 0; a < 3; ++a)
            e[a] = static_cast<int>((sum[a] + box.pixels / 2) / box.pixels);
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Brightness is weighted 3:6:1 for red, green and blue; equal sums fall back to comparing
        // the channels, which fixes the order.
        int la = a[0] * 3 + a[1] * 6 + a[2], lb = b[0] * 3 + b[1] * 6 + b[2];
        return la != lb ? la < lb : a < b;
    });

    IndexedImage image;
    image.width = canvas.width;
    image.height = canvas.height;
    image.pixels.resize(count);
    // Slots beyond the last entry keep their initial zeros, which are black.
    for (std::size_t e = 0; e < entries.size(); ++e)
        for (int a = 0; a < 3; ++a)
            image.palette[e * 3 + a] = static_cast<std::uint8_t>(entries[e][a]);
    for (int i = 0; i < count; ++i) {
        int best = 0, bestDistance = 1 << 30;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            int d = distance2(packed[i], entries[e].data());
            // The strict comparison gives ties to the lower, darker slot. At most 256 entries
            // exist, so the chosen index fits a byte.
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(e);
            }
        }
        image.pixels[i] = static_cast<std::uint8_t>(best);
    }
    return image;
}

// With this palette a pixel's index is also its grey level, so an image can store plain values
// such as heights directly.
std::array<std::uint8_t, 768> greyPalette() {
    std::array<std::uint8_t, 768> palette{};
    for (int i = 0; i < 256; ++i)
        palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<std::uint8_t>(i);
    return palette;
}

} // namespace zora6
