/*
 * Checks the PCX reader and writer in three ways: images encoded and decoded back, files laid out
 * by hand byte by byte, and files exchanged with ImageMagick and netpbm. The reader finds images
 * by member name, so the fixture first packs the bytes into an archive and makes it the program
 * archive; pcxSize, loadPcxPixels and loadPcxPalette then work on that. The hand-made files pin
 * down what each of the three accepts, which differs between them, and what damaged or impossible
 * sizes give.
 */
#include "resources/pcx.h"

#include "resources/resource_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zora6 {
namespace {

using testing::scratchFile;

// Header values for handPcx; the defaults describe a valid image of one pixel. The maxima are
// inclusive, so width is xMax - xMin + 1. Designated initialisers must name the fields in the
// order declared here.
struct PcxFields {
    std::uint8_t manufacturer = 10;
    std::uint8_t version = 5;
    std::uint8_t encoding = 1;
    std::uint8_t bitsPerPixel = 8;
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::uint8_t planes = 1;
    std::int16_t bytesPerLine = 1;
};

ByteBuffer greyPalette() {
    ByteBuffer palette(768);
    // Dividing by 3 gives the three bytes of an entry the same value: bytes 30, 31 and 32 are all
    // 10.
    for (int i = 0; i < 768; ++i)
        palette[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i / 3);
    return palette;
}

// A PCX file laid out by hand: header, run-length data, marker and palette.
ByteBuffer handPcx(const PcxFields& f, const ByteBuffer& data, std::uint8_t marker = 12) {
    // The 769 extra bytes are the marker and 256 colours of 3 bytes. Header bytes that are not set
    // below stay 0.
    ByteBuffer out(128 + data.size() + 769, 0);
    out[0] = f.manufacturer;
    out[1] = f.version;
    out[2] = f.encoding;
    out[3] = f.bitsPerPixel;
    // Coordinates are 16-bit little-endian; the cast keeps the bit pattern of negative ones, so -2
    // is written as FE FF.
    writeLe16(&out[4], static_cast<std::uint16_t>(f.xMin));
    writeLe16(&out[6], static_cast<std::uint16_t>(f.yMin));
    writeLe16(&out[8], static_cast<std::uint16_t>(f.xMax));
    writeLe16(&out[10], static_cast<std::uint16_t>(f.yMax));
    out[65] = f.planes;
    writeLe16(&out[66], static_cast<std::uint16_t>(f.bytesPerLine));
    std::copy(data.begin(), data.end(), out.begin() + 128);
    out[128 + data.size()] = marker;
    const ByteBuffer palette = greyPalette();
    std::copy(palette.begin(), palette.end(), out.end() - 768);
    return out;
}

// Test images: runs, singletons at and above 0xC0, and many colours.
ByteBuffer sampleIndices(int width, int height) {
    ByteBuffer indices(static_cast<std::size_t>(width) * height);
    // The first 70 columns of a row hold one value, 250, 249 or 248, which is more than the 63 a
    // single run code can count. From column 70 on the value moves by 7 per pixel, so neighbours
    // differ. An image of 70 columns or fewer therefore has runs only, and at most three colours.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(x < 70 ? 250 - y % 3 : (x * 7 + y * 13) % 256);
    return indices;
}

ByteBuffer samplePalette() {
    ByteBuffer palette(768);
    // The first channel alone differs for all 256 entries, so a wrong index shows up as a wrong
    // colour. Entry 10 is 10, 245, 114, the last from 370 modulo 256.
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::uint8_t>(255 - i);
        palette[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>((i * 37) % 256);
    }
    return palette;
}

// Replaces each index by its 3 palette bytes, index 2 by bytes 6 to 8, so that images with
// differently ordered palettes can be compared. The palette must reach every index used.
ByteBuffer toRgb(const ByteBuffer& indices, const ByteBuffer& palette) {
    ByteBuffer rgb;
    for (const std::uint8_t index : indices)
        rgb.insert(rgb.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
    return rgb;
}

// Holds the archive that the loaders read through the global pointer. TearDown clears that pointer
// before the archive is destroyed.
class PcxTest : public ::testing::Test {
protected:
    void TearDown() override { setProgramArchive(nullptr); }

    // Makes the program archive hold these members, stored as they are.
    void useMembers(const std::vector<std::pair<std::string, ByteBuffer>>& members) {
        std::vector<PackMember> pack;
        for (const auto& [name, bytes] : members)
            pack.push_back({name, bytes, 0});
        // The name depends on the test and the suffix alone, so each call within a test rewrites
        // the same file.
        const std::string file = scratchFile("images.cfl");
        ASSERT_TRUE(writeArchiveFile(file, pack));
        archive = openArchive(file, 0);
        ASSERT_TRUE(archive);
        // The assignment above has destroyed the archive of an earlier call, so the global pointer
        // must be moved to the new one before anything is loaded.
        setProgramArchive(archive.get());
    }

    std::unique_ptr<ResourceArchive> archive;
};

TEST_F(PcxTest, EncodedImagesDecodeBack) {
    // 1x1 is a lone value of 250, which has to be written as a run of one because bytes from 0xC0
    // up are run codes. 160, 161 and 300 pass column 70 and so mix runs with singletons.
    const std::pair<int, int> sizes[] = {{160, 60}, {1, 1}, {37, 23}, {161, 2}, {64, 3}, {300, 4}};
    const ByteBuffer palette = samplePalette();
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        const ByteBuffer indices = sampleIndices(width, height);
        useMembers({{"image.pcx", encodePcx(indices.data(), width, height, palette.data())}});
        // Starting at -1 shows that pcxSize wrote both values.
        int w = -1, h = -1;
        pcxSize("image.pcx", w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(loadPcxPixels("image.pcx"), indices);
        EXPECT_EQ(loadPcxPalette("image.pcx"), palette);
    }
}

// A byte with its top two bits set is a run whose low six bits count the copies of the next byte:
// 0xC3, 7 gives three sevens. Anything below 0xC0, such as 0xBF, is a pixel itself.
TEST_F(PcxTest, RunLengthCodes) {
    const PcxFields fourWide{.xMax = 3, .yMax = 0, .bytesPerLine = 4};
    const PcxFields twoRows{.xMax = 2, .yMax = 1, .bytesPerLine = 4};
    const PcxFields shortLines{.xMax = 3, .yMax = 1, .bytesPerLine = 2};
    const PcxFields offsetWindow{.xMin = 10, .yMin = -2, .xMax = 13, .yMax = -2, .bytesPerLine = 4};
    struct Case {
        const char* what;
        PcxFields fields;
        ByteBuffer data;
        ByteBuffer pixels;
    };
    // In the crossing case a run of six meets a line of four bytes: two copies are dropped, and
    // the next line starts at the following code. The fourth byte of each line is padding, as the
    // width is 3. Where lines are shorter than the width, the rest of the row stays 0.
    const Case cases[] = {
        {"run of three, then a literal", fourWide, {0xC3, 7, 0xBF}, {7, 7, 7, 191}},
        {"empty run consumes its value", fourWide, {0xC0, 99, 1, 2, 0xC2, 3}, {1, 2, 3, 3}},
        {"run crossing the line is cut there", twoRows, {0xC6, 5, 1, 2, 3, 4}, {5, 5, 5, 1, 2, 3}},
        {"padding byte decoded, not stored", twoRows, {1, 2, 3, 9, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}},
        {"lines shorter than the width", shortLines, {1, 2, 3, 4}, {1, 2, 0, 0, 3, 4, 0, 0}},
        {"window away from the origin", offsetWindow, {0xC4, 42}, {42, 42, 42, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useMembers({{"x.pcx", handPcx(c.fields, c.data)}});
        EXPECT_EQ(loadPcxPixels("x.pcx"), c.pixels);
    }
}

TEST_F(PcxTest, TruncatedMemberFillsWith255) {
    // Members shorter than 769 bytes: the seek for the palette marker stops at byte 0, which
    // holds 12 here, so the loaders accept them and the data simply ends.
    struct Case {
        const char* what;
        PcxFields fields;
        ByteBuffer data;
        ByteBuffer pixels;
    };
    // Past the end streamGetc gives -1, which as a byte is 0xFF: a run code with a count of 63,
    // whose value is read past the end too and is again 255. That is how missing data turns into
    // 255 and not 0.
    const Case cases[] = {
        {"data ends after two pixels",
         {.manufacturer = 12, .xMax = 2, .yMax = 1, .bytesPerLine = 4},
         {1, 2},
         {1, 2, 255, 255, 255, 255}},
        {"run without its value",
         {.manufacturer = 12, .xMax = 3, .yMax = 0, .bytesPerLine = 4},
         {1, 0xC2},
         {1, 255, 255, 255}},
        {"no data at all",
         {.manufacturer = 12, .xMax = 99, .yMax = 2, .bytesPerLine = 100},
         {},
         ByteBuffer(300, 255)},
        // A 63-byte run of 255 reaches past a short line into the rest of the row.
        {"lines shorter than the width",
         {.manufacturer = 12, .xMax = 3, .yMax = 1, .bytesPerLine = 2},
         {1},
         {1, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer member = handPcx(c.fields, c.data);
        // Cuts off the marker and palette that handPcx added, leaving the header and the data.
        member.resize(128 + c.data.size());
        useMembers({{"cut.pcx", member}});
        EXPECT_EQ(loadPcxPixels("cut.pcx"), c.pixels);
        EXPECT_FALSE(loadPcxPalette("cut.pcx")); // fewer than 768 bytes follow the "marker"
    }
}

// pcxSize looks at the manufacturer and the encoding but ignores version, depth, planes and
// marker. The loaders do the reverse with the manufacturer, so a file can load and still report 0
// by 0. Both need a complete header of 128 bytes.
TEST_F(PcxTest, AcceptanceRulesOfTheThreeOperations) {
    struct Case {
        const char* what;
        ByteBuffer member;
        int width, height; // from pcxSize
        bool loads;        // both loaders
    };
    // Starts from a valid image of 2 by 1 and changes a single field, so a different outcome can
    // come only from that field.
    auto with = [](auto change) {
        PcxFields f{.xMax = 1, .yMax = 0, .bytesPerLine = 2};
        change(f);
        return handPcx(f, {5, 6});
    };
    ByteBuffer shortHeader = with([](PcxFields&) {});
    shortHeader.resize(127);
    const Case cases[] = {
        {"valid", with([](PcxFields&) {}), 2, 1, true},
        {"manufacturer not 10", with([](PcxFields& f) { f.manufacturer = 11; }), 0, 0, true},
        {"version 3", with([](PcxFields& f) { f.version = 3; }), 2, 1, false},
        {"version 127", with([](PcxFields& f) { f.version = 127; }), 2, 1, true},
        {"version 128 is negative", with([](PcxFields& f) { f.version = 128; }), 2, 1, false},
        {"not run-length", with([](PcxFields& f) { f.encoding = 0; }), 0, 0, false},
        {"4 bits per pixel", with([](PcxFields& f) { f.bitsPerPixel = 4; }), 2, 1, false},
        {"three planes", with([](PcxFields& f) { f.planes = 3; }), 2, 1, false},
        {"x 10 to 19", with([](PcxFields& f) {
             f.xMin = 10;
             f.xMax = 19;
         }),
         10, 1, true},
        {"palette marker missing", handPcx(PcxFields{.xMax = 1, .bytesPerLine = 2}, {5, 6}, 13), 2,
         1, false},
        {"shorter than a header", shortHeader, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useMembers({{"a.pcx", c.member}});
        int w = -1, h = -1;
        pcxSize("a.pcx", w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(loadPcxPixels("a.pcx").has_value(), c.loads);
        EXPECT_EQ(loadPcxPalette("a.pcx").has_value(), c.loads);
    }
    // A member that is not found sets the size to 0 by 0 and does not leave the caller's values
    // alone.
    int w = -1, h = -1;
    pcxSize("missing.pcx", w, h);
    EXPECT_EQ(w + h, 0);
    EXPECT_FALSE(loadPcxPixels("missing.pcx"));
    EXPECT_FALSE(loadPcxPalette("missing.pcx"));
}

// Separates sizes that are refused from sizes that are merely empty. A width or height of 0 loads
// as a present but empty buffer; a negative or impossibly large one gives no buffer at all.
TEST_F(PcxTest, SizesTheMemberCannotJustifyGiveNothing) {
    struct Case {
        const char* what;
        PcxFields fields;
        bool loads;
    };
    // 32767 + 32768 + 1 is 65536 on each side, and the product 2^32 would wrap to 0 in 32 bits.
    // The negative width is 0 - 5 + 1 = -4. The 900 million pixels of the third case would have to
    // come from a member of 899 bytes.
    const Case cases[] = {
        {"65536 x 65536 overflows 32 bits",
         {.xMin = -32768, .yMin = -32768, .xMax = 32767, .yMax = 32767, .bytesPerLine = 2},
         false},
        {"negative width", {.xMin = 5, .xMax = 0, .yMax = 3, .bytesPerLine = 2}, false},
        {"30000 x 30000 from a kilobyte", {.xMax = 29999, .yMax = 29999, .bytesPerLine = 2}, false},
        {"height 0", {.yMin = 1, .xMax = 9, .yMax = 0, .bytesPerLine = 10}, true},
        {"width 0", {.xMin = 1, .xMax = 0, .yMax = 9, .bytesPerLine = 10}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useMembers({{"big.pcx", handPcx(c.fields, {1, 2})}});
        const auto pixels = loadPcxPixels("big.pcx");
        EXPECT_EQ(pixels.has_value(), c.loads);
        if (pixels) {
            EXPECT_TRUE(pixels->empty());
        }
    }
}

// --- checks against outside PCX implementations

bool haveTool(const char* tool) {
    // The shell's exit status answers the question; the output is discarded.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command wrote to standard output, or nothing if it could not start or ended
// with a nonzero status. A command that succeeds silently gives an empty string, which still
// counts as a result.
std::optional<std::string> runCommand(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    // Appending by count keeps zero bytes, which binary image output contains.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

struct Rgb {
    int width = 0, height = 0;
    ByteBuffer pixels;
};

// Binary PPM (P6, maxval 255).
std::optional<Rgb> parsePpm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    Rgb image;
    in >> magic >> image.width >> image.height >> maxValue;
    // A failed extraction leaves 0 behind, so a malformed header is caught here, before the size
    // is used to allocate.
    if (magic != "P6" || maxValue != 255 || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixels whose value happens to be a space or newline.
    in.get();
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    // A short read sets the fail state, so truncated pixel data is refused.
    if (!in)
        return std::nullopt;
    return image;
}

// The counterpart of parsePpm: the single newline after 255 ends the header, and the pixels follow
// at once.
std::string ppmBytes(int width, int height, const ByteBuffer& rgb) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(rgb.begin(), rgb.end());
    return out;
}

TEST(PcxOutside, ImageMagickAndNetpbmReadWhatWeWrite) {
    // Without the tools the test counts as skipped, not failed.
    if (!haveTool("identify") || !haveTool("convert") || !haveTool("pcxtoppm"))
        GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    const std::pair<int, int> sizes[] = {{37, 23}, {160, 100}};
    const ByteBuffer palette = samplePalette();
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        const ByteBuffer indices = sampleIndices(width, height);
        const std::string file = scratchFile("ours.pcx");
        ASSERT_TRUE(writeFileBytes(file, encodePcx(indices.data(), width, height, palette.data())));
        const ByteBuffer expected = toRgb(indices, palette);

        EXPECT_EQ(runCommand("identify -format '%w %h' '" + file + "'"),
                  std::to_string(width) + " " + std::to_string(height));
        // Both commands write a binary PPM to standard output, so one parser and one expected
        // buffer serve for both.
        for (const std::string& command :
             {"convert '" + file + "' ppm:-", "pcxtoppm '" + file + "' 2>/dev/null"}) {
            SCOPED_TRACE(command);
            const std::optional<std::string> out = runCommand(command);
            ASSERT_TRUE(out);
            const std::optional<Rgb> image = parsePpm(*out);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, width);
            EXPECT_EQ(image->height, height);
            EXPECT_TRUE(image->pixels == expected);
        }
    }
}

// Adds nothing to the fixture but a suite name of its own, which also becomes part of its scratch
// file names.
class PcxFromOutside : public PcxTest {};

TEST_F(PcxFromOutside, WeReadWhatImageMagickAndNetpbmWrite) {
    if (!haveTool("convert") || !haveTool("ppmtopcx"))
        GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    const std::pair<int, int> sizes[] = {{37, 23}, {160, 100}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        // 200 distinct colours, laid out so that both runs and singletons occur.
        const ByteBuffer indices = sampleIndices(width, height);
        ByteBuffer colours = samplePalette();
        ByteBuffer rgb = toRgb(indices, colours);
        const std::string ppm = scratchFile("input.ppm");
        {
            // The inner block closes the stream, so the whole file is on disk before the commands
            // read it.
            std::ofstream out(ppm, std::ios::binary);
            out << ppmBytes(width, height, rgb);
        }
        const std::string fromMagick = scratchFile("magick.pcx");
        const std::string fromNetpbm = scratchFile("netpbm.pcx");
        // Success here means only that the command exited with 0; its output is empty, since the
        // image goes to the file.
        ASSERT_TRUE(runCommand("convert '" + ppm + "' -type Palette 'pcx:" + fromMagick + "'"));
        // The 37-wide image has just three colours, for which ppmtopcx could choose fewer bits per
        // pixel; -8bit forces the one depth that the loaders accept.
        ASSERT_TRUE(runCommand("ppmtopcx -8bit '" + ppm + "' > '" + fromNetpbm + "' 2>/dev/null"));
        for (const std::string& file : {fromMagick, fromNetpbm}) {
            SCOPED_TRACE(file);
            std::ifstream in(file, std::ios::binary);
            const ByteBuffer bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            useMembers({{"outside.pcx", bytes}});
            int w = 0, h = 0;
            pcxSize("outside.pcx", w, h);
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
            const auto pixels = loadPcxPixels("outside.pcx");
            const auto palette = loadPcxPalette("outside.pcx");
            ASSERT_TRUE(pixels && palette);
            // The tools may number the colours in their own order, so indices cannot be compared;
            // the pixels are looked up in the palette loaded with them and compared as RGB.
            EXPECT_TRUE(toRgb(*pixels, *palette) == rgb);
        }
    }
}

} // namespace
} // namespace zora6
