// zora6-gen-icon OUT.ico: the program's icon for the Windows build, at 16, 32, 48 and 256
// pixels. It is drawn as the show draws its frames: 8 x 8 console cells of shade characters
// (each cell 8 x 8 shade pixels, as the cell images show them) in the console colours, a
// yellow Z in full blocks over a blue that lightens downwards in the four shades.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "display/cell_pixels.h"

namespace {

using namespace zora6;

constexpr int kCells = 8;       // cells across and down
constexpr int kShadePixels = 8; // shade pixels across a cell
constexpr int kSizes[] = {16, 32, 48, 256};

// The Z, one character per cell: '#' a full block of the letter, '.' the background.
// clang-format off
constexpr const char* kLetter[kCells] = {
    "........",
    ".######.",
    ".....##.",
    "....##..",
    "...##...",
    "..##....",
    ".######.",
    "........",
};
// clang-format on

constexpr int kLetterColour = 14; // yellow
constexpr int kBackground = 1;    // blue
constexpr int kBackgroundInk = 9; // light blue
// Per cell row, the background's character: none of the light blue at the top, then more of
// it in each pair of rows.
constexpr std::uint8_t kRowShade[kCells] = {
    0, 0, kLightShade, kLightShade, kMediumShade, kMediumShade, kDarkShade, kDarkShade};

// The colour of shade pixel (x, y) of the icon (0 .. kCells * kShadePixels - 1).
Rgb shadePixel(int x, int y) {
    const int column = x / kShadePixels, row = y / kShadePixels;
    if (kLetter[row][column] == '#')
        return consoleRgb(kLetterColour);
    const std::uint8_t character = kRowShade[row];
    const bool ink =
        character != 0 && shadeShowsForeground(character, x % kShadePixels, y % kShadePixels);
    return consoleRgb(ink ? kBackgroundInk : kBackground);
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// One icon image as an ICO holds it: a BITMAPINFOHEADER of twice the height (the colour
// rows, then the transparency mask), 32-bit BGRA rows from the bottom up, then the mask's
// rows (one bit a pixel, rows padded to 32 bits), all 0: every pixel opaque.
std::vector<std::uint8_t> iconImage(int size) {
    std::vector<std::uint8_t> out;
    const int maskRowBytes = (size + 31) / 32 * 4;
    putLe(out, 40, 4);
    putLe(out, static_cast<std::uint32_t>(size), 4);
    putLe(out, static_cast<std::uint32_t>(2 * size), 4);
    putLe(out, 1, 2);  // planes
    putLe(out, 32, 2); // bits per pixel
    putLe(out, 0, 4);  // no compression
    putLe(out, static_cast<std::uint32_t>(size * size * 4 + maskRowBytes * size), 4);
    out.insert(out.end(), 16, 0); // resolution, palette counts
    constexpr int kShadeSide = kCells * kShadePixels;
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            // The shade pixel under this pixel's centre.
            const Rgb c = shadePixel((2 * x + 1) * kShadeSide / (2 * size),
                                     (2 * y + 1) * kShadeSide / (2 * size));
            out.push_back(c.blue);
            out.push_back(c.green);
            out.push_back(c.red);
            out.push_back(255);
        }
    }
    out.insert(out.end(), static_cast<std::size_t>(maskRowBytes * size), 0);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zora6-gen-icon OUT.ico\n", stderr);
        return 2;
    }
    constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : kSizes)
        images.push_back(iconImage(size));
    std::vector<std::uint8_t> file;
    putLe(file, 0, 2); // reserved
    putLe(file, 1, 2); // an icon
    putLe(file, kCount, 2);
    std::uint32_t offset = 6 + 16 * kCount;
    for (int k = 0; k < kCount; ++k) {
        file.push_back(static_cast<std::uint8_t>(kSizes[k] & 0xFF)); // 256 is written as 0
        file.push_back(static_cast<std::uint8_t>(kSizes[k] & 0xFF));
        file.push_back(0); // no palette
        file.push_back(0);
        putLe(file, 1, 2);
        putLe(file, 32, 2);
        putLe(file, static_cast<std::uint32_t>(images[k].size()), 4);
        putLe(file, offset, 4);
        offset += static_cast<std::uint32_t>(images[k].size());
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "zora6-gen-icon: %s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
