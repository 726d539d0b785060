// The whole show, frame by frame, from the data the build generates: two runs of zora6-frames
// over every tick give the same frames, and one frame per section is pinned by its hash so that
// any change to the picture is a deliberate one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zora6 {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 64-bit FNV-1a.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Runs zora6-frames over ticks 1..4300, writing the raw frame of every 10th tick (1, 11, ...).
fs::path playShow(const char* name) {
    const fs::path dir = fs::temp_directory_path() /
                         (std::string("zora6-show-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string command = std::string(ZORA6_BINARY_DIR) + "/zora6-frames --data " +
                                ZORA6_BINARY_DIR + " --ticks 1..4300 --every 10 --raw --out " +
                                dir.string();
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return dir;
}

std::string frameName(int tick) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.raw", tick);
    return name;
}

class WholeShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { first = playShow("a"); }
    static void TearDownTestSuite() { fs::remove_all(first); }
    static fs::path first;
};
fs::path WholeShow::first;

TEST_F(WholeShow, TwoRunsGiveIdenticalFrames) {
    const fs::path second = playShow("b");
    int compared = 0;
    for (int tick = 1; tick <= 4300; tick += 10, ++compared) {
        const std::string a = readBytes(first / frameName(tick));
        ASSERT_EQ(a.size(), 64000u) << frameName(tick);
        ASSERT_TRUE(a == readBytes(second / frameName(tick))) << "tick " << tick << " differs";
    }
    EXPECT_EQ(compared, 430);
    fs::remove_all(second);
}

// One tick inside each section, 0 to 21, and the hash of its frame.
struct Pinned {
    int tick;
    int section;
    std::uint64_t hash;
};
constexpr Pinned kPinned[] = {
#include "show_frame_hashes.inc"
};

TEST_F(WholeShow, OneFramePerSectionIsPinned) {
    std::string table;
    bool same = true;
    for (const Pinned& p : kPinned) {
        const std::uint64_t got = fnv1a(readBytes(first / frameName(p.tick)));
        char line[96];
        std::snprintf(line, sizeof line, "    {%d, %d, 0x%016" PRIx64 "ull},\n", p.tick, p.section,
                      got);
        table += line;
        same &= got == p.hash;
    }
    EXPECT_TRUE(same)
        << "the picture changed; if on purpose, tests/tools/show_frame_hashes.inc becomes:\n"
        << table;
}

} // namespace
} // namespace zora6
