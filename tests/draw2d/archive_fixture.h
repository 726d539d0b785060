// Test fixtures for loaders that read the program archive: PCX members written by our own
// encoder, packed into a temporary archive that is set as the program archive while the
// fixture lives.
#pragma once

#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "resources/pcx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zora6::testing {

// A 256-entry palette that is black except for the given entries.
struct PaletteEntry {
    int index;
    std::uint8_t red, green, blue;
};

inline std::vector<std::uint8_t> makePalette(std::initializer_list<PaletteEntry> entries) {
    std::vector<std::uint8_t> palette(768, 0);
    for (const PaletteEntry& e : entries) {
        palette[3 * e.index + 0] = e.red;
        palette[3 * e.index + 1] = e.green;
        palette[3 * e.index + 2] = e.blue;
    }
    return palette;
}

inline std::vector<std::uint8_t> greyPalette() {
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<std::uint8_t>(i / 3);
    return palette;
}

inline PackMember pcxMember(const std::string& name, const std::vector<std::uint8_t>& indices,
                            int width, int height, const std::vector<std::uint8_t>& palette) {
    return PackMember{name, encodePcx(indices.data(), width, height, palette.data())};
}

// Packs the members into a file under the build directory and makes it the program archive;
// the previous program archive comes back when the fixture ends.
class ProgramArchive {
public:
    explicit ProgramArchive(const std::vector<PackMember>& members) {
        static int serial = 0;
        fileName_ = std::string(ZORA6_BINARY_DIR) + "/fixture-" + std::to_string(getpid()) + "-" +
                    std::to_string(serial++) + ".cfl";
        EXPECT_TRUE(writeArchiveFile(fileName_, members));
        archive_ = openArchive(fileName_, 0);
        EXPECT_NE(archive_, nullptr);
        previous_ = programArchive();
        setProgramArchive(archive_.get());
    }
    ~ProgramArchive() {
        setProgramArchive(previous_);
        archive_.reset();
        std::remove(fileName_.c_str());
    }
    ProgramArchive(const ProgramArchive&) = delete;
    ProgramArchive& operator=(const ProgramArchive&) = delete;

private:
    std::string fileName_;
    std::unique_ptr<ResourceArchive> archive_;
    ResourceArchive* previous_ = nullptr;
};

} // namespace zora6::testing
