// The cell -> pixels rendering: how a terminal draws the 80x50 cells, each cell an 8x8 block
// with its shade character's pattern in its foreground and background colours. The PNG
// capture, the video and the web page all draw the cells with it.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "display/colour_converter.h"

namespace zora6 {

struct Rgb {
    std::uint8_t red, green, blue;
};

constexpr int kCellPixels = 8;                              // pixels per cell side
constexpr int kCellImageWidth = kCellColumns * kCellPixels; // 640
constexpr int kCellImageHeight = kCellRows * kCellPixels;   // 400
constexpr int kCellImageBytes = kCellImageWidth * kCellImageHeight * 3;

// A 6-bit palette level as 8 bits, rounded (32 -> 130, 63 -> 255), the terminal's own rule.
constexpr std::uint8_t eightBit(std::int32_t level) {
    return static_cast<std::uint8_t>((level * 255 + 31) / 63);
}

// Colour 8's palette entry is out of range on purpose (the converter never picks it); a cell
// holding it anyway shows as a terminal's usual dark grey.
constexpr Rgb consoleRgb(int index) {
    if (index == 8)
        return {85, 85, 85};
    const PaletteEntry& e = ConsolePalette[index & 15];
    return {eightBit(e.red), eightBit(e.green), eightBit(e.blue)};
}

// consoleRgb of the 16 console colours, for loops that look colours up per cell.
struct ConsoleColours {
    Rgb of[16];
};

constexpr ConsoleColours makeConsoleColours() {
    ConsoleColours t{};
    for (int i = 0; i < 16; ++i)
        t.of[i] = consoleRgb(i);
    return t;
}

inline constexpr ConsoleColours kConsoleColours = makeConsoleColours();

// Whether pixel (x, y) of a cell block shows the foreground: light shade one pixel in four,
// medium shade a checkerboard, dark shade all but one in four, full block all. Any other
// character (the show writes none into its frames) shows the background.
constexpr bool shadeShowsForeground(std::uint8_t character, int x, int y) {
    switch (character) {
    case kLightShade: return x % 2 == 0 && y % 2 == 0;
    case kMediumShade: return (x + y) % 2 == 0;
    case kDarkShade: return !(x % 2 == 1 && y % 2 == 1);
    case kFullBlock: return true;
    default: return false;
    }
}

// Draws the cells into rgb: kCellImageWidth x kCellImageHeight pixels, 3 bytes each (R, G, B),
// rows top to bottom, kCellImageBytes in all.
void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb);

// The same in the colours of a terminal's own palette (console order).
void renderCellPixels(const CellBuffer& cells, std::uint8_t* rgb, const Rgb (&palette)[16]);

constexpr int kCellImageRgbaBytes = kCellImageWidth * kCellImageHeight * 4;

// The same picture as renderCellPixels with 4 bytes a pixel (R, G, B, then 255), the layout a
// browser's canvas takes, kCellImageRgbaBytes in all. Each cell row is written a pixel row at a
// time from the shade's row of 8 bits, as 8 masked 4-byte words (which the compiler does in
// vector steps): the page draws 25 frames a second with it.
void renderCellRgba(const CellBuffer& cells, std::uint8_t* rgba);

} // namespace zora6
