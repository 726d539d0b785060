/*
 * Turns characters into 8-bit coverage masks through FreeType. openFontFace fills a FontFace with
 * a library and a face that belong to it until closeFontFace; the render functions work on that
 * open face. renderLine lays out glyphs in two passes: the first renders each glyph and records
 * its pen position, the second merges them into one mask cropped to the ink.
 */
#include "glyph_raster.h"

#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace zora6 {

namespace {

FT_Face faceOf(const FontFace& font) { return static_cast<FT_Face>(font.face); }

// 26.6 fixed point (FreeType's unit, 1/64 px) to whole px, rounded.
int roundFrom26_6(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

} // namespace

// Every call creates a library of its own, so faces can be closed independently. The handles are
// stored only after both steps succeed; on failure they are released here and font keeps its
// earlier contents.
bool openFontFace(FontFace& font, const std::string& path, int pixelSize) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(library);
        return false;
    }
    font.library = library;
    font.face = face;
    font.ascender = roundFrom26_6(face->size->metrics.ascender);
    // FreeType gives the descender as a negative number below the baseline; the sign is flipped to
    // store a positive distance.
    font.descender = -roundFrom26_6(face->size->metrics.descender);
    return true;
}

// The face goes before the library that owns it. Resetting the struct to null handles makes a
// second call do nothing.
void closeFontFace(FontFace& font) {
    if (font.face)
        FT_Done_Face(faceOf(font));
    if (font.library)
        FT_Done_FreeType(static_cast<FT_Library>(font.library));
    font = FontFace{};
}

Coverage renderGlyph(const FontFace& font, char32_t code) {
    Coverage glyph;
    FT_Face face = faceOf(font);
    if (!face)
        return glyph;
    // A character the face lacks gets index 0, which loads the face's missing-glyph shape instead
    // of failing.
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return glyph;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.left = face->glyph->bitmap_left;
    glyph.top = face->glyph->bitmap_top;
    glyph.advance = roundFrom26_6(face->glyph->advance.x);
    glyph.alpha.resize(static_cast<std::size_t>(glyph.width) * glyph.height);
    // Rows are copied one at a time because pitch, the byte step between bitmap rows, can exceed
    // the width; the mask is tightly packed.
    for (int y = 0; y < glyph.height; ++y)
        std::copy_n(bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch, glyph.width,
                    glyph.alpha.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width);
    return glyph;
}

Coverage renderLine(const FontFace& font, const std::string& text, int tracking) {
    FT_Face face = faceOf(font);
    std::vector<Coverage> glyphs;
    std::vector<int> penX;
    int pen = 0;
    FT_UInt previous = 0;
    for (unsigned char c : text) {
        FT_UInt index = face ? FT_Get_Char_Index(face, c) : 0;
        // Kerning needs a pair, so it is skipped for the first letter and next to a missing glyph
        // (index 0).
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector kern{};
            FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
            pen += roundFrom26_6(kern.x);
        }
        glyphs.push_back(renderGlyph(font, c));
        penX.push_back(pen);
        pen += glyphs.back().advance + tracking;
        previous = index;
    }

    // Ink extents relative to the first pen position on the baseline.
    int x0 = 1 << 20, x1 = -(1 << 20), y0 = 1 << 20, y1 = -(1 << 20);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Coverage& g = glyphs[i];
        if (g.width == 0 || g.height == 0)
            continue;
        x0 = std::min(x0, penX[i] + g.left);
        x1 = std::max(x1, penX[i] + g.left + g.width);
        // Rows grow downward from the baseline here: a glyph with top 10 and height 12 covers rows
        // -10 up to, not including, 2.
        y0 = std::min(y0, -g.top);
        y1 = std::max(y1, -g.top + g.height);
    }
    Coverage line;
    // Text without ink, such as only spaces, leaves the extents inverted and returns an empty mask
    // with advance 0.
    if (x1 <= x0)
        return line;
    line.width = x1 - x0;
    line.height = y1 - y0;
    line.top = -y0;
    line.advance = pen;
    line.alpha.assign(static_cast<std::size_t>(line.width) * line.height, 0);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Coverage& g = glyphs[i];
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                int lx = penX[i] + g.left + x - x0, ly = -g.top + y - y0;
                std::uint8_t& dst = line.alpha[static_cast<std::size_t>(ly) * line.width + lx];
                // Where neighbouring glyphs overlap the stronger coverage wins, so the sum cannot
                // overflow a byte.
                dst = std::max(dst, g.alpha[static_cast<std::size_t>(y) * g.width + x]);
            }
    }
    return line;
}

} // namespace zora6
