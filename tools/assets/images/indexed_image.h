// The in-memory images the generators produce before they are encoded: palette-indexed
// images (what the PCX members hold) and the true-colour canvas they are painted on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zora6 {

// width x height palette indices, row-major, and 256 palette entries of red, green, blue.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 768> palette{};
};

// Linear-light is not needed here: channels are display values 0..1, row-major, 3 per pixel.
struct RgbCanvas {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

struct Rgb {
    float r, g, b;
};

RgbCanvas makeCanvas(int width, int height);
Rgb canvasAt(const RgbCanvas& canvas, int x, int y);
void canvasSet(RgbCanvas& canvas, int x, int y, Rgb colour);
// Lays colour over the pixel with coverage 0..1.
void canvasOver(RgbCanvas& canvas, int x, int y, Rgb colour, float coverage);

Rgb mixRgb(Rgb a, Rgb b, float t);
Rgb scaleRgb(Rgb a, float s);
Rgb addRgb(Rgb a, Rgb b);
// Piecewise-linear colour ramp through `count` evenly spaced stops, t in 0..1 (clamped); one
// stop gives that colour for every t, none gives black.
Rgb rampRgb(const Rgb* stops, int count, float t);

// Reduces the canvas to at most 256 colours: median cut over the distinct colours
// (weighted by pixel count), then every pixel takes its nearest palette entry. Colours
// are rounded to 8 bits first. Entry 0 is kept for the darkest colour.
IndexedImage quantiseCanvas(const RgbCanvas& canvas);

// A 256-entry grey ramp, entry i = (i, i, i).
std::array<std::uint8_t, 768> greyPalette();

} // namespace zora6
