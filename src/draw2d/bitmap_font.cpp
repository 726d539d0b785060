#include "draw2d/bitmap_font.h"

#include "resources/pcx.h"

#include <algorithm>
#include <cstdint>

namespace zora6 {

namespace {

const BitmapFont* currentFont = nullptr;

constexpr int kFirstCharacter = 32;   // the space is glyph 0
constexpr int kLineFeed = 10;
constexpr float kLineStep = 0.7f;     // rows per line, as a fraction of the cell size

// Lit, for measuring: the red channel (bits 0-7) is not 0.
bool isLit(Pixel pixel) { return (pixel & 0xFFu) != 0; }

// The lit column range of one cell, scanned top to bottom and left to right, the left edge
// starting at 200: advance = right - left + 2. A cell with nothing lit advances like the space.
// Each row's drawn columns (any pixel other than 0, lit or not) are kept for drawGlyph.
void measureGlyph(BitmapFont& font, int glyph) {
    const int size = font.cellSize;
    const Pixel* cell = font.pixels.data() + static_cast<std::size_t>(glyph) * size * size;
    int left = 200;
    int right = -1;
    for (int row = 0; row < size; ++row) {
        int from = size;
        int to = 0;
        for (int column = 0; column < size; ++column) {
            const Pixel pixel = cell[row * size + column];
            if (pixel != 0) {
                from = std::min(from, column);
                to = column + 1;
            }
            if (isLit(pixel)) {
                left = std::min(left, column);
                right = std::max(right, column);
            }
        }
        font.litFrom.push_back(std::min(from, to));
        font.litTo.push_back(to);
    }
    if (right < 0) {
        font.glyphLeft.push_back(0);
        font.glyphWidth.push_back(size / 3);
        return;
    }
    font.glyphLeft.push_back(left);
    font.glyphWidth.push_back(right - left + 2);
}

// Why a decoded sheet cannot be a font, or null when it can.
const char* sheetProblem(int width, int height) {
    if (width <= 0 || height <= 0)
        return "the image is empty";
    if (height / width < 1)
        return "the image is shorter than it is wide, so it holds no glyph cell";
    return nullptr;
}

// The advance of a glyph number, 0 when the font has no such glyph.
int glyphAdvance(const BitmapFont& font, int number) {
    if (number < 0 || static_cast<std::size_t>(number) >= font.glyphWidth.size())
        return 0;
    return font.glyphWidth[number];
}

bool isDrawingMode(BlendMode mode) {
    const int value = static_cast<int>(mode);
    return value >= 0 && value <= 3;
}

// The blends of blend.h for an amount already in 0-255, in forms whose every step works on
// whole 32-bit pixels (no per-channel branch), so that a row of them runs several pixels at a
// time. scaleChannels(c, a) gives each channel's (c * a) >> 8 in two products.

// blendAdd: each channel's sum is at most 510, so its ninth bit (0x100 in its lane) tells
// where it passed 255; that bit less one, shifted down, fills the channel.
Pixel addScaled(Pixel pixel, Pixel colour, std::uint32_t amount) {
    const std::uint32_t k = scaleChannels(colour, amount);
    const std::uint32_t redBlue = (pixel & 0xFF00FFu) + (k & 0xFF00FFu);
    const std::uint32_t green = (pixel & 0x00FF00u) + (k & 0x00FF00u);
    const std::uint32_t redBlueOver = redBlue & 0x01000100u;
    const std::uint32_t greenOver = green & 0x00010000u;
    return ((redBlue | (redBlueOver - (redBlueOver >> 8))) & 0xFF00FFu) |
           ((green | (greenOver - (greenOver >> 8))) & 0x00FF00u);
}

// blendDarken: each channel times its own 256 - k, at most 65280, then shifted down.
Pixel darkenScaled(Pixel pixel, Pixel colour, std::uint32_t amount) {
    const std::uint32_t k = scaleChannels(colour, amount);
    const std::uint32_t red = ((pixel & 0xFFu) * (256u - (k & 0xFFu))) >> 8;
    const std::uint32_t green = (((pixel >> 8) & 0xFFu) * (256u - ((k >> 8) & 0xFFu))) & 0xFF00u;
    const std::uint32_t blue = ((((pixel >> 16) & 0xFFu) * (256u - (k >> 16))) << 8) & 0xFF0000u;
    return red | green | blue;
}

// blendMix: a channel's two scaled parts add up to at most 254, so they add without a carry.
Pixel mixScaled(Pixel pixel, Pixel colour, std::uint32_t amount) {
    return scaleChannels(pixel, 255u - amount) + scaleChannels(colour, amount);
}

// Positions [first, end) of a run.
struct Range {
    int first;
    int end;
};

// The positions k < length of a run that starts at frame position start whose start + k lies on
// 1..limit - 1 (position 0 of the frame is never drawn), in 64 bits so that nothing overflows.
Range landingRange(long long start, int length, int limit) {
    const long long n = std::max(length, 0);
    return {static_cast<int>(std::clamp(1 - start, 0LL, n)), static_cast<int>(std::clamp(limit - start, 0LL, n))};
}

// Combines the drawn pixels of the glyph's rows and columns (counted from its cell's top row and
// its first lit column) with the frame, the first lit column at frame column x and the top row
// at frame row y.
// Only the columns of each row that hold a drawn pixel are visited. Each is blended, and the
// blend kept where the source is drawn (not 0): a choice rather than a branch, so that the
// compiler runs a row several pixels at a time and the glyphs' holes cost no mispredictions.
template <typename Blend>
void blendCell(const BitmapFont& font, int glyph, Range rows, Range columns, FrameBuffer& frame, int x, int y,
               Blend blend) {
    const int size = font.cellSize;
    const int left = font.glyphLeft[glyph];
    const std::size_t first = static_cast<std::size_t>(glyph) * size;
    for (int i = rows.first; i < rows.end; ++i) {
        const int from = std::max(columns.first, font.litFrom[first + i] - left);
        const int to = std::min(columns.end, font.litTo[first + i] - left);
        if (from >= to)
            continue;
        const Pixel* source = font.pixels.data() + (first + i) * size + left + from;
        Pixel* target = frame.pixels + (y + i) * kFrameWidth + x + from;
        for (int j = 0; j < to - from; ++j) {
            const Pixel s = source[j];
            const Pixel p = target[j];
            const Pixel blended = blend(p, s);
            target[j] = s != 0 ? blended : p;
        }
    }
}

} // namespace

std::optional<BitmapFont> makeBitmapFont(const std::uint8_t* indices, int width, int height,
                                         const std::uint8_t palette[768]) {
    if (sheetProblem(width, height) || !indices || !palette)
        return std::nullopt;
    BitmapFont font;
    font.cellSize = width;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    font.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = palette + 3 * indices[i];
        font.pixels[i] = static_cast<Pixel>(entry[0]) * 65537u + static_cast<Pixel>(entry[1]) * 256u;
    }
    const int glyphs = height / width;
    font.glyphLeft.reserve(glyphs);
    font.glyphWidth.reserve(glyphs);
    font.litFrom.reserve(static_cast<std::size_t>(glyphs) * width);
    font.litTo.reserve(static_cast<std::size_t>(glyphs) * width);
    for (int g = 0; g < glyphs; ++g)
        measureGlyph(font, g);
    font.glyphLeft[0] = 0;
    font.glyphWidth[0] = font.cellSize / 3;
    return font;
}

std::optional<BitmapFont> loadBitmapFont(std::string_view name) {
    int width = 0;
    int height = 0;
    pcxSize(name, width, height);
    if (sheetProblem(width, height))
        return std::nullopt;
    const auto indices = loadPcxPixels(name);
    const auto palette = loadPcxPalette(name);
    if (!indices || !palette || palette->size() < 768)
        return std::nullopt;
    if (indices->size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    return makeBitmapFont(indices->data(), width, height, palette->data());
}

std::optional<BitmapFont> readFontMember(std::string_view name, std::string& why) {
    int width = 0;
    int height = 0;
    pcxSize(name, width, height);
    const std::string member = std::string(name) + ": ";
    if (width == 0 && height == 0) {
        why = member + pcxAbsence(name);
        return std::nullopt;
    }
    if (const char* problem = sheetProblem(width, height)) {
        why = member + problem;
        return std::nullopt;
    }
    std::optional<BitmapFont> font = loadBitmapFont(name);
    if (!font)
        why = member + "not an 8-bit one-plane PCX image with a 256-colour palette";
    return font;
}

bool checkFontMember(std::string_view name, std::string& why) {
    return readFontMember(name, why).has_value();
}

int drawGlyph(const BitmapFont& font, FrameBuffer& frame, int x, int y, int glyph, BlendMode mode,
              int amount) {
    const int number = static_cast<std::int8_t>(glyph);
    const int width = glyphAdvance(font, number);
    // Nothing of a glyph at or past column 160 or row 100 can show; leaving early also keeps
    // x + j and y + i from overflowing.
    if (width == 0 || x >= kFrameWidth || y >= kFrameHeight || !isDrawingMode(mode))
        return width;
    const int size = font.cellSize;
    const int left = font.glyphLeft[number];
    // The part of the cell that lands on the frame, column 0 and row 0 left out. The column
    // right of a glyph that reaches its cell's edge lies outside the cell: it counts as
    // transparent, so the columns end at the cell's edge too.
    const Range rows = landingRange(y, size, kFrameHeight);
    const Range columns = landingRange(x, std::min(width, size - left), kFrameWidth);
    // One loop per mode, the blend inlined in it; the amount clamped as the blends clamp it.
    auto draw = [&](auto blend) { blendCell(font, number, rows, columns, frame, x, y, blend); };
    const auto a = static_cast<std::uint32_t>(std::clamp(amount, 0, 255));
    switch (mode) {
    case BlendMode::Copy: draw([](Pixel, Pixel s) { return s; }); break;
    case BlendMode::Add: draw([a](Pixel p, Pixel s) { return addScaled(p, s, a); }); break;
    case BlendMode::Mix: draw([a](Pixel p, Pixel s) { return mixScaled(p, s, a); }); break;
    case BlendMode::Darken: draw([a](Pixel p, Pixel s) { return darkenScaled(p, s, a); }); break;
    }
    return width;
}

void drawText(const BitmapFont& font, FrameBuffer& frame, int x, int y, std::string_view text,
              BlendMode mode, int amount, int limit) {
    // The pen runs in 64 bits so that a long text cannot overflow it. Once it is past column
    // 159 or row 99 nothing more of the line can show, and glyphs only advance it.
    long long penX = x;
    long long penY = y;
    const long long count = static_cast<long long>(text.size());
    for (long long position = 0; position < count && position < limit; ++position) {
        const int c = static_cast<unsigned char>(text[position]);
        if (c == 0)
            return;
        if (c == kLineFeed) {
            penX = x;
            // The single-precision 0.7 times the cell, not rounded back to single: a 20-pixel
            // cell steps 13.9999998 rows, truncated to 13.
            const double next = static_cast<double>(penY) + font.cellSize * static_cast<double>(kLineStep);
            penY = static_cast<long long>(next);
            continue;
        }
        if (c < kFirstCharacter || c >= 128)
            continue;
        if (penX >= kFrameWidth || penY >= kFrameHeight)
            penX += glyphAdvance(font, c - kFirstCharacter);
        else
            penX += drawGlyph(font, frame, static_cast<int>(penX), static_cast<int>(penY),
                              c - kFirstCharacter, mode, amount);
    }
}

void setProgramFont(const BitmapFont* font) { currentFont = font; }

const BitmapFont* programFont() { return currentFont; }

} // namespace zora6
