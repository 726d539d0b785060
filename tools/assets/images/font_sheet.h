// The show's font sheet: glyphs 32..126 rasterised into one column of square cells.
#pragma once

#include <string>

#include "indexed_image.h"

namespace zora6 {

constexpr int kFirstSheetGlyph = 32;
constexpr int kLastSheetGlyph = 126;
constexpr int kSheetGlyphCount = kLastSheetGlyph - kFirstSheetGlyph + 1;

// cellSize x (95 x cellSize) grey-scale image, index = grey, 0 = transparent: glyph c in
// rows (c - 32) x cellSize onwards, white anti-aliased ink on black, every glyph on one
// common baseline and clear of its cell's last column (the gap the text layout relies on).
// The face is rasterised at `pixelSize` px per em. Gives an empty image when the face
// cannot be opened or a glyph does not fit its cell.
IndexedImage makeFontSheet(const std::string& fontPath, int cellSize, int pixelSize);

} // namespace zora6
