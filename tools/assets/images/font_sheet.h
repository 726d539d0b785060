// The show's font sheet: glyphs 32..126 in one column of square cells, drawn dot by dot on
// the grid of the screen's cells (2 x 2 px a dot) so that every stroke keeps its shape
// once the frame is turned into 80 x 50 cells.
#pragma once

#include "indexed_image.h"

namespace zora6 {

constexpr int kFirstSheetGlyph = 32;
constexpr int kLastSheetGlyph = 126;
constexpr int kSheetGlyphCount = kLastSheetGlyph - kFirstSheetGlyph + 1;
// 24 px: the text layout's line step is 70 % of the cell, 16 px (8 dots), even like every
// advance, so that lines and letters stay on the grid.
constexpr int kSheetCellSize = 24;
constexpr int kDotRows = 8; // 7 on the baseline, 1 below it
// The first dot row starts at the cell's second pixel row: most of the show's texts stand on
// odd rows, which puts their dots on whole cells.
constexpr int kDotTop = 1;
// Dots between letters: one (two would not fit the longest lines).
constexpr int kGapDots = 1;

// kSheetCellSize x (95 x kSheetCellSize) grey-scale image, index = grey, 0 = transparent:
// glyph c in rows (c - 32) x kSheetCellSize onwards, white dots on black, every glyph on one
// common baseline and clear of its cell's last column (the gap the text layout relies on).
// Empty when a glyph does not fit its cell.
IndexedImage makeFontSheet();

} // namespace zora6
