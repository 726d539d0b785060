#include "draw2d/bitmap_font.h"

#include "resources/pcx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace zora6 {

namespace {

const BitmapFont* currentFont = nullptr;
std::uint64_t lastSerial = 0; // the serial of the last font made

constexpr int kFirstCharacter = 32; // the space is glyph 0
constexpr int kLineFeed = 10;
constexpr float kLineStep = 0.7f; // rows per line, as a fraction of the cell size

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

// The blends of blend.h, channel by channel, for an amount already in 0-255: each works on one
// byte of a pixel, every product at most 65280 and taken in 16 bits, so that the compiler runs
// 16 bytes at a time.
using Wide = std::uint16_t;
constexpr Wide product(unsigned a, unsigned b) { return static_cast<Wide>(a * b); }

struct AddBytes {
    Wide amount;
    unsigned operator()(Wide p, Wide c) const {
        return std::min<Wide>(255, static_cast<Wide>(p + (product(c, amount) >> 8)));
    }
};
struct MixBytes {
    Wide amount;
    unsigned operator()(Wide p, Wide c) const {
        return static_cast<Wide>((product(p, 255u - amount) >> 8) + (product(c, amount) >> 8));
    }
};
struct DarkenBytes {
    Wide amount;
    unsigned operator()(Wide p, Wide c) const {
        return product(256u - (product(c, amount) >> 8), p) >> 8;
    }
};
struct CopyBytes {
    unsigned operator()(Wide, Wide c) const { return c; }
};

// Pixels of a row blended at a time: their blends take 256 bytes on the stack.
constexpr int kRowStretch = 64;

// Blends count source pixels into the target: every byte of each pixel with its byte of the
// source, then the pixel kept where the source is drawn (not 0) with its top byte cleared, as
// the blends leave it, and the target's pixel kept elsewhere. Two loops without a branch,
// whatever the glyph's holes; the top byte is cleared by value, so the order of the bytes in a
// pixel does not matter.
template <typename Blend>
void blendRow(const Pixel* source, Pixel* target, int count, Blend blend) {
    std::array<Pixel, kRowStretch> blended;
    for (int from = 0; from < count; from += kRowStretch) {
        const int n = std::min(kRowStretch, count - from);
        const auto* sourceBytes = reinterpret_cast<const unsigned char*>(source + from);
        const auto* targetBytes = reinterpret_cast<const unsigned char*>(target + from);
        auto* blendedBytes = reinterpret_cast<unsigned char*>(blended.data());
        for (int i = 0; i < 4 * n; ++i)
            blendedBytes[i] = static_cast<unsigned char>(blend(targetBytes[i], sourceBytes[i]));
        for (int j = 0; j < n; ++j) {
            const Pixel kept = target[from + j];
            const Pixel drawn = blended[static_cast<std::size_t>(j)] & 0xFFFFFFu;
            target[from + j] = source[from + j] != 0 ? drawn : kept;
        }
    }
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
    return {static_cast<int>(std::clamp(1 - start, 0LL, n)),
            static_cast<int>(std::clamp(limit - start, 0LL, n))};
}

// Combines the drawn pixels of the glyph's rows and columns (counted from its cell's top row and
// its first lit column) with the frame, the first lit column at frame column x and the top row
// at frame row y.
// Only the columns of each row that hold a drawn pixel are visited. Each is blended, and the
// blend kept where the source is drawn (not 0): a choice rather than a branch, so that the
// compiler runs a row several pixels at a time and the glyphs' holes cost no mispredictions.
template <typename Blend>
void blendCell(const BitmapFont& font, int glyph, Range rows, Range columns, FrameBuffer& frame,
               int x, int y, Blend blend) {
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
        blendRow(source, target, to - from, blend);
    }
}

// One line of a text laid out: its glyphs' drawn pixels side by side, each glyph's columns at
// its pen offset from the line's start, the cell's rows from the first to the last that holds
// a drawn pixel. The glyphs of a line never share a column (a glyph's columns end at its
// advance), so blending the line row by row leaves what blending it glyph by glyph does, and
// each row is one run of up to the line's width instead of a run per glyph.
struct LaidOutLine {
    std::uint64_t serial = 0; // the font's; 0 for a free slot
    std::string glyphs;       // the line's characters, the key
    std::uint64_t lastUse = 0;
    int width = 0;    // columns
    int firstRow = 0; // rows [firstRow, firstRow + rows) of the cell
    int rows = 0;
    std::vector<Pixel> pixels;      // rows x width
    std::vector<std::int32_t> from; // per row: its drawn columns lie in [from, to)
    std::vector<std::int32_t> to;
};

// The lines of the texts drawn lately: a frame draws at most a few texts of a few lines each,
// and the same ones frame after frame until a limit reveals another character. Lines of more
// than kLongestKeptLine characters, and fonts of larger cells, are drawn glyph by glyph.
constexpr std::size_t kKeptLines = 16;
constexpr std::size_t kLongestKeptLine = 64; // characters
constexpr int kLargestKeptCell = 64;         // px
std::array<LaidOutLine, kKeptLines> keptLines;
std::uint64_t lineUses = 0;

// The glyph number of a character of a text, or -1 for one that is skipped (no advance).
int glyphOf(char character) {
    const int c = static_cast<unsigned char>(character);
    return c >= kFirstCharacter && c < 128 ? c - kFirstCharacter : -1;
}

// Lays the characters of a line (no line feed, no zero byte) out into the slot.
void layOut(const BitmapFont& font, std::string_view glyphs, LaidOutLine& line) {
    const int size = font.cellSize;
    line.serial = font.serial;
    line.glyphs.assign(glyphs.begin(), glyphs.end());
    line.width = 0;
    for (const char c : glyphs)
        line.width += glyphAdvance(font, glyphOf(c));
    int first = size, last = -1;
    int pen = 0;
    for (const char c : glyphs) {
        const int number = glyphOf(c);
        const int advance = glyphAdvance(font, number);
        if (advance > 0)
            for (int r = 0; r < size; ++r)
                if (font.litFrom[static_cast<std::size_t>(number * size + r)] <
                    font.litTo[static_cast<std::size_t>(number * size + r)]) {
                    first = std::min(first, r);
                    last = std::max(last, r);
                }
        pen += advance;
    }
    line.firstRow = last < 0 ? 0 : first;
    line.rows = last < 0 ? 0 : last - first + 1;
    line.pixels.assign(static_cast<std::size_t>(line.rows) * static_cast<std::size_t>(line.width),
                       0);
    line.from.assign(static_cast<std::size_t>(line.rows), line.width);
    line.to.assign(static_cast<std::size_t>(line.rows), 0);
    pen = 0;
    for (const char c : glyphs) {
        const int number = glyphOf(c);
        const int advance = glyphAdvance(font, number);
        if (advance == 0)
            continue;
        const int left = font.glyphLeft[static_cast<std::size_t>(number)];
        const int columns = std::min(advance, size - left);
        for (int r = 0; r < line.rows; ++r) {
            const std::size_t cellRow = static_cast<std::size_t>(number * size + line.firstRow + r);
            const int from = std::max(0, font.litFrom[cellRow] - left);
            const int to = std::min(columns, font.litTo[cellRow] - left);
            if (from >= to)
                continue;
            const Pixel* source =
                font.pixels.data() + cellRow * static_cast<std::size_t>(size) + left;
            Pixel* target = line.pixels.data() + static_cast<std::size_t>(r) * line.width + pen;
            std::copy(source + from, source + to, target + from);
            line.from[static_cast<std::size_t>(r)] =
                std::min(line.from[static_cast<std::size_t>(r)], pen + from);
            line.to[static_cast<std::size_t>(r)] =
                std::max(line.to[static_cast<std::size_t>(r)], pen + to);
        }
        pen += advance;
    }
}

// The line laid out for these characters of the font, from the kept lines or laid out into
// the one used longest ago.
const LaidOutLine& laidOutLine(const BitmapFont& font, std::string_view glyphs) {
    LaidOutLine* oldest = &keptLines[0];
    for (LaidOutLine& line : keptLines) {
        if (line.serial == font.serial && line.glyphs == glyphs) {
            line.lastUse = ++lineUses;
            return line;
        }
        if (line.lastUse < oldest->lastUse)
            oldest = &line;
    }
    layOut(font, glyphs, *oldest);
    oldest->lastUse = ++lineUses;
    return *oldest;
}

// Blends a laid-out line with its start at frame column x and its cell's top row at frame row
// y, column 0 and row 0 left out as for a glyph.
template <typename Blend>
void blendLine(const LaidOutLine& line, FrameBuffer& frame, long long x, long long y, Blend blend) {
    const Range rows = landingRange(y + line.firstRow, line.rows, kFrameHeight);
    const Range columns = landingRange(x, line.width, kFrameWidth);
    for (int r = rows.first; r < rows.end; ++r) {
        const int from = std::max(columns.first, line.from[static_cast<std::size_t>(r)]);
        const int to = std::min(columns.end, line.to[static_cast<std::size_t>(r)]);
        if (from >= to)
            continue;
        const Pixel* source = line.pixels.data() + static_cast<std::size_t>(r) * line.width + from;
        Pixel* target = frame.pixels + (y + line.firstRow + r) * kFrameWidth + x + from;
        blendRow(source, target, to - from, blend);
    }
}

void drawLine(const LaidOutLine& line, FrameBuffer& frame, long long x, long long y, BlendMode mode,
              int amount) {
    const auto a = static_cast<Wide>(std::clamp(amount, 0, 255));
    switch (mode) {
    case BlendMode::Copy: blendLine(line, frame, x, y, CopyBytes{}); break;
    case BlendMode::Add: blendLine(line, frame, x, y, AddBytes{a}); break;
    case BlendMode::Mix: blendLine(line, frame, x, y, MixBytes{a}); break;
    case BlendMode::Darken: blendLine(line, frame, x, y, DarkenBytes{a}); break;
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
        font.pixels[i] =
            static_cast<Pixel>(entry[0]) * 65537u + static_cast<Pixel>(entry[1]) * 256u;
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
    font.serial = ++lastSerial;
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
    const auto a = static_cast<Wide>(std::clamp(amount, 0, 255));
    switch (mode) {
    case BlendMode::Copy: draw(CopyBytes{}); break;
    case BlendMode::Add: draw(AddBytes{a}); break;
    case BlendMode::Mix: draw(MixBytes{a}); break;
    case BlendMode::Darken: draw(DarkenBytes{a}); break;
    }
    return width;
}

namespace {

// The characters of one line glyph by glyph, the pen from (x, y).
void drawGlyphs(const BitmapFont& font, FrameBuffer& frame, int x, long long y,
                std::string_view line, BlendMode mode, int amount) {
    // The pen runs in 64 bits so that a long text cannot overflow it. Once it is past column
    // 159 or row 99 nothing more of the line can show, and glyphs only advance it.
    long long penX = x;
    for (const char c : line) {
        const int number = glyphOf(c);
        if (number < 0)
            continue;
        if (penX >= kFrameWidth || y >= kFrameHeight)
            penX += glyphAdvance(font, number);
        else
            penX += drawGlyph(font, frame, static_cast<int>(penX), static_cast<int>(y), number,
                              mode, amount);
    }
}

} // namespace

void drawText(const BitmapFont& font, FrameBuffer& frame, int x, int y, std::string_view text,
              BlendMode mode, int amount, int limit) {
    // The characters drawn: up to the limit (line feeds count) and the first zero byte.
    std::string_view shown = text.substr(0, static_cast<std::size_t>(std::max(limit, 0)));
    shown = shown.substr(0, shown.find('\0'));
    long long penY = y;
    while (true) {
        const std::size_t feed = shown.find(static_cast<char>(kLineFeed));
        const std::string_view line = shown.substr(0, feed);
        const bool shows = penY < kFrameHeight && x < kFrameWidth && isDrawingMode(mode);
        if (shows && font.serial != 0 && line.size() <= kLongestKeptLine &&
            font.cellSize <= kLargestKeptCell)
            drawLine(laidOutLine(font, line), frame, x, penY, mode, amount);
        else if (shows)
            drawGlyphs(font, frame, x, penY, line, mode, amount);
        if (feed == std::string_view::npos)
            return;
        // The single-precision 0.7 times the cell, not rounded back to single: a 20-pixel
        // cell steps 13.9999998 rows, truncated to 13.
        const double next =
            static_cast<double>(penY) + font.cellSize * static_cast<double>(kLineStep);
        penY = static_cast<long long>(next);
        shown.remove_prefix(feed + 1);
    }
}

void setProgramFont(const BitmapFont* font) { currentFont = font; }

const BitmapFont* programFont() { return currentFont; }

} // namespace zora6
