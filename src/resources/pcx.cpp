#include "resources/pcx.h"

#include "core/byte_io.h"
#include "resources/archive.h"
#include "resources/memory_stream.h"

#include <algorithm>

namespace zora6 {

namespace {

constexpr int headerSize = 128;
constexpr int paletteSize = 768;
constexpr int paletteMarker = 12;
constexpr int paletteTail = 1 + paletteSize; // marker and entries, the member's last bytes
constexpr int longestRun = 63;               // a run code is 0xC0 | length, length 0-63
// Fully present run-length data yields at most 63 pixels per 2 bytes; an image that asks
// for more than twice that per member byte is mostly missing and is not allocated.
constexpr std::int64_t pixelsPerMemberByte = 64;

struct PcxHeader {
    std::uint8_t manufacturer = 0;
    std::int8_t version = 0;
    std::uint8_t encoding = 0;
    std::uint8_t bitsPerPixel = 0;
    int width = 0;
    int height = 0;
    std::uint8_t planes = 0;
    int bytesPerLine = 0;
};

PcxHeader parseHeader(const std::uint8_t (&bytes)[headerSize]) {
    PcxHeader header;
    header.manufacturer = bytes[0];
    header.version = static_cast<std::int8_t>(bytes[1]);
    header.encoding = bytes[2];
    header.bitsPerPixel = bytes[3];
    header.width = readLe16Signed(bytes + 8) - readLe16Signed(bytes + 4) + 1;
    header.height = readLe16Signed(bytes + 10) - readLe16Signed(bytes + 6) + 1;
    header.planes = bytes[65];
    header.bytesPerLine = readLe16Signed(bytes + 66);
    return header;
}

std::optional<PcxHeader> readHeader(MemoryStream* stream) {
    std::uint8_t bytes[headerSize];
    if (streamRead(bytes, headerSize, 1, stream) != 1)
        return std::nullopt;
    return parseHeader(bytes);
}

// Opens the member and checks what both loaders need: version above 4, run-length encoding,
// 8 bits, one plane, and the palette marker 769 bytes before the end. Leaves the stream just
// after the marker.
std::unique_ptr<MemoryStream> openAccepted(std::string_view name, PcxHeader& header) {
    std::unique_ptr<MemoryStream> stream = openStream(name);
    const std::optional<PcxHeader> read = readHeader(stream.get());
    if (!read)
        return nullptr;
    header = *read;
    streamSeek(stream.get(), -paletteTail, seekFromEnd);
    if (header.version > 4 && header.encoding == 1 && header.bitsPerPixel == 8 &&
        header.planes == 1 && streamGetc(stream.get()) == paletteMarker)
        return stream;
    return nullptr;
}

// Decodes one line into row (width bytes); bytes past the width, and the surplus of a run that
// crosses bytesPerLine, are dropped.
void decodeLine(MemoryStream& stream, std::uint8_t* row, int width, int bytesPerLine) {
    int i = 0;
    while (i < bytesPerLine) {
        if (stream.position >= stream.size) {
            // Past the end every code reads as 0xFF, a run of 63 bytes of 255.
            const int runs = (bytesPerLine - i + longestRun - 1) / longestRun;
            const int end = i + runs * longestRun;
            std::fill(row + std::min(i, width), row + std::clamp(end, 0, width), std::uint8_t{255});
            return;
        }
        const int code = streamGetc(&stream);
        int count = 1;
        int value = code;
        if ((code & 0xC0) == 0xC0) {
            count = code & 0x3F;
            value = streamGetc(&stream);
        }
        for (; count > 0; --count, ++i)
            if (i < width)
                row[i] = static_cast<std::uint8_t>(value);
    }
}

void appendRun(std::vector<std::uint8_t>& out, std::uint8_t value, int length) {
    if (length > 1 || (value & 0xC0) == 0xC0)
        out.push_back(static_cast<std::uint8_t>(0xC0 | length));
    out.push_back(value);
}

} // namespace

void pcxSize(std::string_view name, int& width, int& height) {
    width = 0;
    height = 0;
    std::unique_ptr<MemoryStream> stream = openStream(name);
    const std::optional<PcxHeader> header = readHeader(stream.get());
    if (header && header->manufacturer == 10 && header->encoding == 1) {
        width = header->width;
        height = header->height;
    }
    closeStream(std::move(stream));
}

const char* pcxAbsence(std::string_view name) {
    const ResourceArchive* archive = programArchive();
    if (!archive || !hasEntry(*archive, name))
        return "not in the archive";
    return "not a run-length PCX image";
}

std::optional<std::vector<std::uint8_t>> loadPcxPixels(std::string_view name) {
    PcxHeader header;
    std::unique_ptr<MemoryStream> stream = openAccepted(name, header);
    if (!stream)
        return std::nullopt;
    const std::int64_t pixelCount = static_cast<std::int64_t>(header.width) * header.height;
    if (pixelCount < 0 || pixelCount > pixelsPerMemberByte * stream->size)
        return std::nullopt;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pixelCount));
    streamSeek(stream.get(), headerSize, seekFromStart);
    for (int row = 0; row < header.height; ++row)
        decodeLine(*stream, pixels.data() + static_cast<std::size_t>(row) * header.width,
                   header.width, header.bytesPerLine);
    return pixels;
}

std::optional<std::vector<std::uint8_t>> loadPcxPalette(std::string_view name) {
    PcxHeader header;
    std::unique_ptr<MemoryStream> stream = openAccepted(name, header);
    if (!stream)
        return std::nullopt;
    std::vector<std::uint8_t> palette(paletteSize);
    if (streamRead(palette.data(), paletteSize, 1, stream.get()) != 1)
        return std::nullopt;
    return palette;
}

std::vector<std::uint8_t> encodePcx(const std::uint8_t* indices, int width, int height,
                                    const std::uint8_t palette[768]) {
    const int bytesPerLine = (width + 1) & ~1; // lines are padded to an even length
    std::vector<std::uint8_t> out(headerSize, 0);
    out[0] = 10; // ZSoft
    out[1] = 5;  // version with a 256-colour palette
    out[2] = 1;  // run-length encoded
    out[3] = 8;  // bits per pixel
    writeLe16(&out[8], static_cast<std::uint16_t>(width - 1));
    writeLe16(&out[10], static_cast<std::uint16_t>(height - 1));
    writeLe16(&out[12], 72); // resolution, dots per inch
    writeLe16(&out[14], 72);
    out[65] = 1; // planes
    writeLe16(&out[66], static_cast<std::uint16_t>(bytesPerLine));
    writeLe16(&out[68], 1); // palette holds colours
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max(bytesPerLine, 0)), 0);
    for (int y = 0; y < height; ++y) {
        std::copy_n(indices + static_cast<std::size_t>(y) * width, width, line.begin());
        for (int x = 0; x < bytesPerLine;) {
            int length = 1;
            while (x + length < bytesPerLine && length < longestRun && line[x + length] == line[x])
                ++length;
            appendRun(out, line[x], length);
            x += length;
        }
    }
    out.push_back(paletteMarker);
    out.insert(out.end(), palette, palette + paletteSize);
    return out;
}

} // namespace zora6
