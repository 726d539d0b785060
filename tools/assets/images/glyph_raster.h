// FreeType rasterisation for the generators: one face at one pixel size, glyph coverage
// bitmaps and whole lines of text laid out with the face's advances and kerning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zora6 {

struct FontFace {
    void* library = nullptr; // FT_Library
    void* face = nullptr;    // FT_Face
    int ascender = 0;        // px above the baseline
    int descender = 0;       // px below the baseline (positive)
};

// 8-bit coverage (0 = empty, 255 = covered), rows top first. For a glyph, `left` and `top`
// place the bitmap: column `left` and row `-top` relative to the pen on the baseline.
struct Coverage {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    std::vector<std::uint8_t> alpha;
};

// Opens the face at `pixelSize` px per em. Gives false (and a closed face) on failure.
bool openFontFace(FontFace& font, const std::string& path, int pixelSize);
void closeFontFace(FontFace& font);

// The anti-aliased bitmap of one character, hinted lightly (vertical snapping only) so
// that small sizes keep their shapes.
Coverage renderGlyph(const FontFace& font, char32_t code);

// A whole line: the text's glyphs side by side with their advances, kerning and
// `tracking` extra px between letters. The mask is cropped to the ink; `left` is 0 and
// `top` is the baseline's distance below the mask's first row.
Coverage renderLine(const FontFace& font, const std::string& text, int tracking);

} // namespace zora6
