// The scene files of the asset build: the generator gives the same bytes on every run, and
// the archive carries exactly those bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "resources/archive.h"

namespace zora6 {
namespace {

// These names are used three ways: as files under assets/ in the build tree, as files the
// generator writes into the directory it is given, and as entry names in zora6.cfl.
const char* const kSceneMembers[] = {"tower.zcb", "gimmesix.zcb", "woman.zcb"};

std::string buildPath(const std::string& relative) {
    return std::string(ZORA6_BINARY_DIR) + "/" + relative;
}

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up
// only in the callers' checks.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SceneFiles, GeneratorWritesTheSameBytesOnEveryRun) {
    // Emptied before the run, since files left by an aborted test could match even if the
    // generator wrote nothing.
    const std::filesystem::path dir = std::filesystem::path(buildPath("scenes_rerun"));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string command =
        buildPath("tools/assets/scenes/zora6-gen-scenes") + " " + dir.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* member : kSceneMembers) {
        SCOPED_TRACE(member);
        const std::vector<std::uint8_t> built =
            fileBytes(buildPath(std::string("assets/") + member));
        // Two missing files would both read as empty and compare equal; the size floor rules that
        // out. A failure here returns at once and leaves the directory for the next run to clear.
        ASSERT_GT(built.size(), 1000u) << "build the assets target first";
        EXPECT_TRUE(built == fileBytes((dir / member).string()));
    }
    std::filesystem::remove_all(dir);
}

TEST(SceneFiles, ArchiveHoldsTheGeneratedScenes) {
    std::unique_ptr<ResourceArchive> archive = openArchive(buildPath("zora6.cfl"), 0);
    ASSERT_NE(archive, nullptr) << "build/zora6.cfl is missing: build the assets target";
    for (const char* member : kSceneMembers) {
        SCOPED_TRACE(member);
        const std::optional<ByteBuffer> stored = readEntry(*archive, member);
        // Must stop the test here, because the lines below dereference the optional.
        ASSERT_TRUE(stored.has_value());
        const std::vector<std::uint8_t> file =
            fileBytes(buildPath(std::string("assets/") + member));
        EXPECT_TRUE(std::vector<std::uint8_t>(stored->begin(), stored->end()) == file);
        EXPECT_EQ(std::string(stored->begin(), stored->begin() + 4), "ZCB!");
    }
}

} // namespace
} // namespace zora6
