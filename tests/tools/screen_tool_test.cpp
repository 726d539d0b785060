// zora6-screen, the tests' terminal model as the measuring script uses it: every frame of a
// damage-tracked stream is recognised as its tick's whole screen in 16, 256 and 24-bit colours,
// and a record cut short is an error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/cast_event.h"

namespace zora6 {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string record(const std::string& bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::string out;
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>(n >> (8 * k) & 0xFF);
    return out + bytes;
}

int run(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// zora6-screen's lines for the records, or empty when it failed.
std::vector<std::string> screenLines(const fs::path& dir, const std::string& records,
                                     const char* options) {
    std::ofstream(dir / "records", std::ios::binary) << records;
    const std::string bin = ZORA6_BINARY_DIR;
    if (run(bin + "/zora6-screen " + options + " <" + (dir / "records").string() + " >" +
            (dir / "lines").string()) != 0)
        return {};
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir / "lines"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, 16)); // the digest
    return lines;
}

TEST(ScreenTool, EveryUpdateShowsItsTicksWholeScreen) {
    const fs::path dir = fs::temp_directory_path() / ("zora6-screen-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string bin = ZORA6_BINARY_DIR;
    const int first = 2090, last = 2110; // a 3-D scene: every frame changes
    ASSERT_EQ(run(bin + "/zora6-frames --data " + bin + " --ticks " + std::to_string(first) + ".." +
                  std::to_string(last) + " --ansi --out " + dir.string() + " >/dev/null"),
              0);
    std::string wholes;
    for (int tick = first; tick <= last; ++tick) {
        char name[32];
        std::snprintf(name, sizeof name, "cells-%04d.ansi", tick);
        wholes += record(readFile(dir / name));
    }
    const std::vector<std::string> expected = screenLines(dir, wholes, "--fresh");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(last - first + 1));
    // (Not in 8 colours: its backgrounds are 8, so its pictures differ from 16 colours' whole
    // screens.)
    for (const char* colour : {"16", "256", "true"}) {
        SCOPED_TRACE(colour);
        const fs::path cast = dir / "show.cast";
        ASSERT_EQ(run(bin + "/zora6-frames --data " + bin + " --ticks " + std::to_string(first) +
                      ".." + std::to_string(last) + " --colour " + colour + " --cast " +
                      cast.string() + " --out " + dir.string() + " >/dev/null"),
                  0);
        std::istringstream lines(readFile(cast));
        std::string line, updates;
        std::getline(lines, line); // the header
        while (std::getline(lines, line))
            updates += record(test::castEventBytes(line));
        const std::vector<std::string> shown = screenLines(dir, updates, "");
        ASSERT_GE(shown.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(shown[k], expected[k]) << "tick " << first + static_cast<int>(k);
    }
    EXPECT_TRUE(screenLines(dir, record("abc").substr(0, 5), "").empty()) << "a record cut short";
    fs::remove_all(dir);
}

} // namespace
} // namespace zora6
