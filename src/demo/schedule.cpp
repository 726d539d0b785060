#include "demo/schedule.h"

#include <cstring>

#include "display/console.h"
#include "effects/screen_effects.h"

namespace zora6 {

namespace {

constexpr char kTitle[] = "ZORA6 invitation - press Alt-Enter for fullscreen - ESC quits";
constexpr std::uint8_t kLoadingAttribute = 0x0F; // bright white on black

FrameBuffer currentFrame;
FrameBuffer savedFrame;

// Writes text into the first cells of row 0, followed by one cell of character 0.
void writeLoadingText(const char* text) {
    CellBuffer& cells = cellBuffer();
    const int length = static_cast<int>(std::strlen(text));
    for (int k = 0; k <= length && k < kCellCount; ++k)
        cells.cells[k] = makeCell(static_cast<std::uint8_t>(text[k]), kLoadingAttribute);
}

constexpr Pixel rgb(int red, int green, int blue) {
    return static_cast<Pixel>(red | (green << 8) | (blue << 16));
}

} // namespace

bool checkShowData(StartupHost&, std::string&) { return true; }

ShowFrames startShow(StartupHost& host, ShadeConverter& converter) {
    host.setTitle(kTitle);
    writeLoadingText("Loading..");
    host.presentCells();
    converter.buildTable();
    writeLoadingText("Loading...");
    host.presentCells();
    host.initSound();
    currentFrame = FrameBuffer{};
    savedFrame = FrameBuffer{};
    host.startMusic(host.dataPath("zora6.ogg"));
    return {&currentFrame, &savedFrame};
}

// A stand-in picture: a red-green gradient tinted blue by the section, a sine ramp that
// closes every 200 ticks, faded in over the first 32 ticks.
void composeFrame(int tick, int section, FrameBuffer& frame, FrameBuffer&) {
    const int blue = (section * 12 + tick) & 0xFF;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            frame.pixels[y * kFrameWidth + x] =
                rgb(x * 255 / (kFrameWidth - 1), y * 255 / (kFrameHeight - 1), blue);
    drawSineRamp((tick / 2) % 100, frame);
    fadeFrame(tick * 8, frame);
}

} // namespace zora6
