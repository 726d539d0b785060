// The 2-D members of the generated archive: present under the right method words, readable
// by our PCX decoder and by ImageMagick, and the same bytes on every run of the generator.
#include "images_fixture.h"

#include "resources/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace zora6::testing {
namespace {

using ArchiveMembers = GeneratedArchiveTest;

TEST_F(ArchiveMembers, HoldsEveryImageMemberUnderItsMethod) {
    for (const char* name : kImageMembers) {
        SCOPED_TRACE(name);
        const ArchiveEntry* entry = findEntry(*archive, name);
        // Fatal, because the next checks read through the pointer.
        ASSERT_NE(entry, nullptr);
        // The cloud volume is delta-filtered before ZLIB; everything else is plain ZLIB.
        EXPECT_EQ(entry->method, std::string(name) == "foo.d" ? 0x00010001u : 0x00000001u);
        std::optional<ByteBuffer> bytes = readEntry(*archive, name);
        ASSERT_TRUE(bytes.has_value());
        // The size recorded in the entry is that of the unpacked bytes, so it must match what
        // readEntry returns.
        EXPECT_EQ(bytes->size(), entry->size);
    }
    // 64 layers of 128 x 128 one-byte cells, 1048576 bytes in all.
    EXPECT_EQ(entrySize(*archive, "foo.d"), 64u * 128u * 128u);
}

struct PcxCase {
    const char* name;
    int width, height;
};
// The size each picture must have. The font sheet is one column of 95 cells, 24 pixels square, so
// 2280 rows. foo.d is left out because it is raw volume data, not a PCX.
constexpr PcxCase kPcxCases[] = {
    {"fona_copperplate.pcx", 24, 24 * 95},
    {"brynlogo.pcx", 160, 60},
    {"mfstlogo.pcx", 160, 60},
    {"brynry.pcx", 160, 60},
    {"and.pcx", 160, 60},
    {"moorfest.pcx", 160, 60},
    {"present.pcx", 160, 60},
    {"zoravi.pcx", 160, 60},
    {"hmaptexture.pcx", 256, 256},
    {"hmapheightfield.pcx", 256, 256},
};

TEST_F(ArchiveMembers, EveryPcxPassesTheDecoder) {
    for (const PcxCase& c : kPcxCases) {
        SCOPED_TRACE(c.name);
        // Starting from zero makes a pcxSize that leaves them unset fail the comparisons below.
        int width = 0, height = 0;
        pcxSize(c.name, width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::optional<std::vector<std::uint8_t>> pixels = loadPcxPixels(c.name);
        std::optional<std::vector<std::uint8_t>> palette = loadPcxPalette(c.name);
        ASSERT_TRUE(pixels.has_value());
        ASSERT_TRUE(palette.has_value());
        // One palette index per pixel with no row padding; the palette is 256 entries of three
        // bytes.
        EXPECT_EQ(pixels->size(), static_cast<std::size_t>(c.width) * c.height);
        EXPECT_EQ(palette->size(), 768u);
    }
}

// A title card is a 256-colour picture with real contrast: many colours in use, from
// near-black to near-white in brightness.
TEST_F(ArchiveMembers, TitleCardsUseManyColoursAndFullContrast) {
    for (const PcxCase& c : kPcxCases) {
        // Width 160 picks out the seven title cards; the font sheet (24) and the two 256-wide maps
        // are passed over.
        if (c.width != 160)
            continue;
        SCOPED_TRACE(c.name);
        std::optional<std::vector<std::uint8_t>> pixels = loadPcxPixels(c.name);
        std::optional<std::vector<std::uint8_t>> palette = loadPcxPalette(c.name);
        ASSERT_TRUE(pixels && palette);
        // Counts distinct palette indices, so two entries of the same colour count twice.
        std::set<std::uint8_t> used(pixels->begin(), pixels->end());
        EXPECT_GE(used.size(), 128u);
        int darkest = 255, brightest = 0;
        for (std::uint8_t i : used) {
            const std::uint8_t* e = &(*palette)[i * 3];
            // Brightness is the largest channel, not a weighted mean: a pure blue of 0, 0, 255
            // counts as 255.
            const int brightness = std::max({e[0], e[1], e[2]});
            darkest = std::min(darkest, brightness);
            brightest = std::max(brightest, brightness);
        }
        EXPECT_LE(darkest, 40);
        EXPECT_GE(brightest, 230);
    }
}

// Collects what the command prints, in pieces of up to 255 characters. The exit status is dropped
// and a pipe that can't be opened gives an empty string, so callers must judge by the text.
std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(GeneratedPcxFiles, ImageMagickReadsEveryOne) {
    if (std::system("identify -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    for (const PcxCase& c : kPcxCases) {
        SCOPED_TRACE(c.name);
        // The format ends without a newline, so a title card must give exactly "160 60 PCX".
        // Standard error is merged in, so a warning also fails the comparison and shows in its
        // message.
        const std::string out = runCommand("identify -format '%w %h %m' '" +
                                           buildPath(std::string("assets/") + c.name) + "' 2>&1");
        EXPECT_EQ(out, std::to_string(c.width) + " " + std::to_string(c.height) + " PCX");
    }
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<char> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two runs into fresh directories give the same bytes as each other and as the build's own
// run: no clock, no address, no library random numbers reach the output.
TEST(ImageGenerator, WritesTheSameBytesOnEveryRun) {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("zora6-images-" + std::to_string(::getpid()));
    const std::filesystem::path runs[2] = {base / "a", base / "b"};
    for (const auto& dir : runs) {
        std::filesystem::create_directories(dir);
        ASSERT_EQ(std::system((buildPath("tools/assets/images/zora6-gen-images") + " '" +
                               dir.string() + "'")
                                  .c_str()),
                  0);
    }
    for (const char* name : kImageMembers) {
        SCOPED_TRACE(name);
        const std::vector<char> first = fileBytes(runs[0] / name);
        // Without this, a member missing from all three places would compare equal as empty.
        ASSERT_FALSE(first.empty());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print the contents of both files.
        EXPECT_TRUE(first == fileBytes(runs[1] / name));
        EXPECT_TRUE(first == fileBytes(buildPath(std::string("assets/") + name)));
    }
    // A failed ASSERT returns before this line, which leaves both runs' output on disk.
    std::filesystem::remove_all(base);
}

} // namespace
} // namespace zora6::testing
