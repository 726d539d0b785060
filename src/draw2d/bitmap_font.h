// The proportional bitmap font all texts are drawn in. Glyph cells are stacked in one column
// of a PCX image, in character order from the space (32); every cell is image width squared.
#pragma once

#include "core/frame.h"
#include "draw2d/blend.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zora6 {

struct BitmapFont {
    std::vector<Pixel> pixels; // the sheet as frame pixels, cellSize x (glyphs * cellSize)
    int cellSize = 0;          // sheet width, px; cells are cellSize x cellSize
    std::vector<std::int32_t> glyphLeft;  // first lit column of each cell, px
    std::vector<std::int32_t> glyphWidth; // advance: lit width + 1, px
    // Per cell row (glyph * cellSize + row): its lit columns lie in [litFrom, litTo), columns
    // of the cell; a row with nothing lit has litFrom == litTo.
    std::vector<std::int32_t> litFrom;
    std::vector<std::int32_t> litTo;
    // Which font this is, for the text lines drawText keeps laid out: a number of its own from
    // makeBitmapFont, shared by its copies (whose pixels are not changed after). A font put
    // together by hand, 0, has its texts drawn glyph by glyph.
    std::uint64_t serial = 0;
};

// Builds the font from a sheet of palette indices (width x height, row-major) and its
// 256-entry RGB palette: each pixel becomes red * 65537 + green * 256 (red in both outer
// channels). Nothing when the sheet holds no whole cell.
std::optional<BitmapFont> makeBitmapFont(const std::uint8_t* indices, int width, int height,
                                         const std::uint8_t palette[768]);

// Reads the font from a PCX member of the program archive; nothing when it is missing or
// is not a font sheet.
std::optional<BitmapFont> loadBitmapFont(std::string_view name);

// The font of the member as loadBitmapFont makes it; when there is none, why says why.
std::optional<BitmapFont> readFontMember(std::string_view name, std::string& why);

// Whether the member makes a font; when not, why holds the reason.
bool checkFontMember(std::string_view name, std::string& why);

// Draws glyph number glyph (taken as a signed 8-bit value) with its first lit column at frame
// column x and its cell's top row at frame row y. Frame column 0 and row 0 are never drawn.
// Returns the glyph's advance, drawn or not; 0 for a number the font has no glyph for.
int drawGlyph(const BitmapFont& font, FrameBuffer& frame, int x, int y, int glyph, BlendMode mode,
              int amount);

// Draws at most limit characters of text (line feeds count), starting the pen at (x, y).
// A line feed returns the pen to x and moves it down cellSize * 0.7 rows.
void drawText(const BitmapFont& font, FrameBuffer& frame, int x, int y, std::string_view text,
              BlendMode mode, int amount, int limit);

// The font the show's texts use, set once at start-up and not owned here.
void setProgramFont(const BitmapFont* font);
const BitmapFont* programFont();

} // namespace zora6
