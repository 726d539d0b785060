// How near a screenshot of a terminal window comes to the picture the cells should show: the
// terminal's grid (its size in cells given, its cell size and place in the window found by
// search) and in it the picture where the encoder puts it (1:1, or smaller), each picture
// sample's mean colour against the sample's look in the standard palette (the colours of
// --cells-png, averaged over the sample), or below 80x50 the frame's colours under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"

namespace zora6 {

struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3, rows top to bottom
};

// A binary PPM (P6, maxval 255), as ImageMagick's `import ppm:-` and netpbm write it.
bool readPpm(const std::string& path, Screenshot& shot, std::string& why);

struct ScreenMatch {
    bool found = false;       // the grid fits in the window somewhere
    std::string why;          // when not found
    double meanError = 0;     // mean distance of the samples' colours, 8-bit RGB
    double worstRowError = 0; // the worst picture row's mean: a row cut off or missing shows here
    int cellWidth = 0, cellHeight = 0, left = 0, top = 0; // the grid in the screenshot
    bool halfBlocks = false;
};

// columns x rows: the terminal's size in cells while it showed the picture. Smaller than the
// cells, with the frame they came from: each terminal cell's upper and lower half against the
// frame's mean colour under it (the picture is drawn from the frame).
ScreenMatch matchScreenshot(const Screenshot& shot, const CellBuffer& cells,
                            const FrameBuffer* frame, int columns, int rows);

} // namespace zora6
