/*
 * Turns a composed frame or its cells into bytes and writes them out as PNG images, raw dumps or
 * asciicast lines. The PNG writers build a 640 x 400 RGB image in memory and pass it through
 * writePng, which encodes into a staged file and commits it only if libpng succeeded; the dumps go
 * through writeBytes. The asciicast functions write to a stream the caller has opened: beginCast
 * comes first, then one writeCastEvent per event. Results are reported as true or false.
 */
#include "frame_files.h"

#include <png.h>

#include <cstdint>
#include <vector>

#include "display/cell_pixels.h"
#include "resources/staged_file.h"

namespace zora6 {

namespace {

constexpr int kFrameScale = 4;
constexpr int kImageWidth = kFrameWidth * kFrameScale;
constexpr int kImageHeight = kFrameHeight * kFrameScale;
// The cell images are sized by kCellImageBytes but written with this file's width and height, so
// the two sets of constants have to agree.
static_assert(kCellImageWidth == kImageWidth && kCellImageHeight == kImageHeight);

// The image as PNG into out; false when libpng fails.
bool encodePng(std::FILE* out, int width, int height, const std::vector<std::uint8_t>& rgb) {
    // With no error callbacks given, libpng reports an error by jumping back to the setjmp below,
    // which then takes the failure path.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
        png_write_end(png, nullptr);
        // Set after the last libpng call that can jump, so a jump finds it still false. Both paths
        // then meet at the clean-up, which accepts null pointers. The stream stays open for the
        // caller.
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written;
}

bool writePng(const std::string& path, int width, int height,
              const std::vector<std::uint8_t>& rgb) {
    StagedFile staged;
    if (!openStagedFile(staged, path))
        return false;
    if (!encodePng(staged.file, width, height, rgb)) {
        discardStagedFile(staged);
        return false;
    }
    return commitStagedFile(staged);
}

void putRgb(std::vector<std::uint8_t>& image, int x, int y, Rgb colour) {
    // Three bytes per pixel, row after row: x = 2, y = 1 gives (640 + 2) x 3 = 1926. Nothing
    // checks the range, so x and y must lie inside the image.
    const std::size_t at = (static_cast<std::size_t>(y) * kImageWidth + x) * 3;
    image[at] = colour.red;
    image[at + 1] = colour.green;
    image[at + 2] = colour.blue;
}

} // namespace

bool writeFramePng(const std::string& path, const FrameBuffer& frame) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kImageWidth) * kImageHeight * 3);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            // Integer division repeats each pixel over a 4 x 4 block: x = 7, y = 9 reads column 1
            // of row 2, index 321. Red is in the lowest byte, so 0x00102030 is red 0x30, green
            // 0x20, blue 0x10.
            const Pixel p = frame.pixels[(y / kFrameScale) * kFrameWidth + x / kFrameScale];
            putRgb(image, x, y,
                   {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                    static_cast<std::uint8_t>(p >> 16)});
        }
    return writePng(path, kImageWidth, kImageHeight, image);
}

bool writeCellsPng(const std::string& path, const CellBuffer& cells) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kCellImageBytes));
    renderCellPixels(cells, image.data());
    return writePng(path, kImageWidth, kImageHeight, image);
}

bool writeCellsPng(const std::string& path, const CellBuffer& cells, const Rgb (&palette)[16]) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kCellImageBytes));
    renderCellPixels(cells, image.data(), palette);
    return writePng(path, kImageWidth, kImageHeight, image);
}

bool writeFrameRaw(const std::string& path, const FrameBuffer& frame) {
    // The bytes are taken out by shifting, so the dump is the same whatever the byte order of the
    // machine: 0x00102030 becomes 30 20 10 00.
    std::string bytes(sizeof frame.pixels, '\0');
    for (int i = 0; i < kFramePixels; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t>(i) * 4 + b] =
                static_cast<char>(frame.pixels[i] >> (8 * b));
    return writeBytes(path, bytes);
}

bool writeCellsBin(const std::string& path, const CellBuffer& cells) {
    std::string bytes(sizeof cells.cells, '\0');
    for (int i = 0; i < kCellCount; ++i) {
        // Character first, attribute second: cell 3 fills bytes 6 and 7.
        bytes[static_cast<std::size_t>(i) * 2] = static_cast<char>(cellCharacter(cells.cells[i]));
        bytes[static_cast<std::size_t>(i) * 2 + 1] =
            static_cast<char>(cellAttribute(cells.cells[i]));
    }
    return writeBytes(path, bytes);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    return writeFileAtomically(path, bytes.data(), bytes.size());
}

bool beginCast(std::FILE* out, int width, int height) {
    return std::fprintf(out, "{\"version\": 2, \"width\": %d, \"height\": %d}\n", width, height) >
           0;
}

bool writeCastEvent(std::FILE* out, int tick, const std::string& bytes) {
    // tick x 0.04 s, written exactly: 4 x tick hundredths.
    const int hundredths = tick * 4;
    char start[48];
    std::snprintf(start, sizeof start, "[%d.%02d, \"o\", \"", hundredths / 100, hundredths % 100);
    std::string line = start;
    // A JSON string: quotes, backslashes and control bytes escaped; the UTF-8 glyphs as they are.
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\u00";
            line += kHex[c >> 4];
            line += kHex[c & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
    line += "\"]\n";
    return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

} // namespace zora6
