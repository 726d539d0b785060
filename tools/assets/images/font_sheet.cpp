/*
 * Works in two passes over the same list of glyph bitmaps. The first rasterises each character and
 * measures the highest rise and deepest drop around the baseline; the second copies the ink into
 * the stacked cells. The sheet can only be laid out after the first pass, because the common
 * baseline depends on the whole set.
 */
#include "font_sheet.h"

#include <algorithm>
#include <vector>

#include "glyph_raster.h"

namespace zora6 {

IndexedImage makeFontSheet(const std::string& fontPath, int cellSize, int pixelSize) {
    FontFace font;
    if (!openFontFace(font, fontPath, pixelSize)) return {};
    std::vector<Coverage> glyphs;
    int ascent = 0, descent = 0;
    for (int c = kFirstSheetGlyph; c <= kLastSheetGlyph; ++c) {
        glyphs.push_back(renderGlyph(font, static_cast<char32_t>(c)));
        const Coverage& g = glyphs.back();
        // A glyph without ink, such as the space, must not influence the baseline; it still keeps
        // its slot in the list, so its cell stays zero.
        if (g.height == 0) continue;
        ascent = std::max(ascent, g.top);
        descent = std::max(descent, g.height - g.top);
    }
    // The bitmaps own their coverage, so the face is not needed for the placing pass.
    closeFontFace(font);
    // The tallest glyph touches the cell's first row; everything shares that baseline.
    if (ascent + descent > cellSize) return {};
    const int baseline = ascent;

    IndexedImage sheet;
    sheet.width = cellSize;
    sheet.height = cellSize * kSheetGlyphCount;
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height, 0);
    sheet.palette = greyPalette();
    for (int g = 0; g < kSheetGlyphCount; ++g) {
        const Coverage& glyph = glyphs[g];
        // Ink starts at the cell's first column; the last column stays free.
        if (glyph.width > cellSize - 1) return {};
        for (int y = 0; y < glyph.height; ++y) {
            // For example, with 24 px cells, baseline 12 and glyph.top 9, the first row of 'A' (g
            // = 33) is 33 * 24 + 12 - 9 = 795.
            int row = g * cellSize + baseline - glyph.top + y;
            for (int x = 0; x < glyph.width; ++x)
                sheet.pixels[static_cast<std::size_t>(row) * cellSize + x] =
                    glyph.alpha[static_cast<std::size_t>(y) * glyph.width + x];
        }
    }
    return sheet;
}

} // namespace zora6
