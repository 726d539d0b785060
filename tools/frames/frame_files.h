// The files zora6-frames writes for one tick: the frame and the cells as PNG images, raw
// dumps, the terminal's bytes, and an asciicast recording of many ticks.
#pragma once

#include <cstdio>
#include <string>

#include "display/cell_pixels.h"

#include "core/frame.h"

namespace zora6 {

// The frame scaled 4x, nearest neighbour: 640 x 400 RGB.
bool writeFramePng(const std::string& path, const FrameBuffer& frame);

// The cells as a terminal shows them: each cell an 8 x 8 block with its shade character's
// pattern in its foreground and background colours: 640 x 400 RGB.
bool writeCellsPng(const std::string& path, const CellBuffer& cells);
// In a terminal's own colours (console order).
bool writeCellsPng(const std::string& path, const CellBuffer& cells, const Rgb (&palette)[16]);

// The frame's 16000 words, little-endian (64000 bytes).
bool writeFrameRaw(const std::string& path, const FrameBuffer& frame);

// The 4000 cells as little-endian 16-bit words (8000 bytes).
bool writeCellsBin(const std::string& path, const CellBuffer& cells);

// Every file above is written under a temporary name and renamed once complete (a failure
// leaves no partial file and errno set).
bool writeBytes(const std::string& path, const std::string& bytes);

// asciicast v2: a header line, then one output event per line. The caller stages the file.
bool beginCast(std::FILE* out, int width, int height);
// One output event at tick x 0.04 s.
bool writeCastEvent(std::FILE* out, int tick, const std::string& bytes);

} // namespace zora6
