// The start-up's order as the user sees it: the title, "Loading.." before the converter's
// table exists, "Loading..." after it, then the sound output and the music; and the entry
// point's answer when it has no terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "demo/console.h"
#include "draw2d/bitmap_font.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"

namespace zora6 {
namespace {

class RecordingHost : public StartupHost {
public:
    explicit RecordingHost(const ShadeConverter& shades) : converter(shades) {}
    std::vector<std::string> steps;
    std::vector<CellBuffer> shown;
    std::vector<bool> tableBuilt;

    // The show's data as the build leaves it.
    std::string dataPath(const char* name) override {
        return std::string(ZORA6_BINARY_DIR) + "/" + name;
    }
    void setTitle(const char* text) override { steps.push_back(std::string("title ") + text); }
    void presentCells() override {
        steps.push_back("present");
        shown.push_back(cellBuffer());
        tableBuilt.push_back(converter.table() != nullptr);
    }
    void initSound() override { steps.push_back("sound"); }
    void startMusic(const std::string& path) override { steps.push_back("music " + path); }

private:
    const ShadeConverter& converter;
};

// The loading screen: text then one character 0 in bright white on black; the rest all zeros.
void expectLoadingScreen(const CellBuffer& cells, const std::string& text) {
    for (int k = 0; k < kCellCount; ++k) {
        Cell expected = 0;
        if (k < static_cast<int>(text.size()))
            expected = makeCell(static_cast<std::uint8_t>(text[static_cast<std::size_t>(k)]), 0x0F);
        else if (k == static_cast<int>(text.size()))
            expected = makeCell(0, 0x0F);
        ASSERT_EQ(cells.cells[k], expected) << text << ", cell " << k;
    }
}

TEST(Startup, LoadingScreenWhileTheTableIsBuiltThenSoundAndMusic) {
    cellBuffer() = CellBuffer{};
    ShadeConverter converter;
    RecordingHost host(converter);
    const ShowFrames frames = startShow(host, converter);

    ASSERT_GE(host.steps.size(), 5u);
    EXPECT_EQ(host.steps[0], "title ZORA6 invitation - press Alt-Enter for fullscreen - ESC quits");
    EXPECT_EQ(host.steps[1], "present");
    EXPECT_EQ(host.steps[2], "present");
    EXPECT_EQ(host.steps[3], "sound");
    EXPECT_EQ(host.steps.back(), std::string("music ") + ZORA6_BINARY_DIR + "/zora6.ogg");
    ASSERT_EQ(host.shown.size(), 2u);
    expectLoadingScreen(host.shown[0], "Loading..");
    expectLoadingScreen(host.shown[1], "Loading...");
    EXPECT_FALSE(host.tableBuilt[0]);
    EXPECT_TRUE(host.tableBuilt[1]);

    ASSERT_NE(frames.current, nullptr);
    ASSERT_NE(frames.saved, nullptr);
    EXPECT_NE(frames.current, frames.saved);
    for (Pixel p : frames.current->pixels)
        ASSERT_EQ(p, 0u) << "the current frame starts all zeros";
}

// The data is decoded once: after the check, the start-up and every frame use what it read.
// The archive file is emptied between the check and the start, so any second reading fails
// (a scene that cannot be read even ends the process).
TEST(Startup, TheShowRunsOnWhatTheCheckDecoded) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zora6-checked-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::string(ZORA6_BINARY_DIR) + "/zora6.cfl", dir / "zora6.cfl",
                               std::filesystem::copy_options::overwrite_existing);
    struct CopyHost : RecordingHost {
        using RecordingHost::RecordingHost;
        std::filesystem::path folder;
        std::string dataPath(const char* name) override { return (folder / name).string(); }
    };
    ShadeConverter converter;
    CopyHost host(converter);
    std::string why;
    ASSERT_TRUE(checkShowData(host, why)) << why;
    std::filesystem::resize_file(dir / "zora6.cfl", 0);

    const ShowFrames frames = startShow(host, converter);
    EXPECT_NE(programFont(), nullptr);
    struct Case {
        int tick, section;
        const char* what;
    } cases[] = {
        {101, 1, "the first logo"},
        {591, 14, "the landscape"},
        {2100, 17, "the six scene"},
        {2700, 19, "the tower and a credit"},
        {3740, 20, "the figure and a closing word"},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(frames.current->pixels), std::end(frames.current->pixels), 0u);
        composeFrame(c.tick, c.section, *frames.current, *frames.saved);
        const std::size_t lit = static_cast<std::size_t>(
            std::count_if(std::begin(frames.current->pixels), std::end(frames.current->pixels),
                          [](Pixel p) { return p != 0; }));
        EXPECT_GT(lit, static_cast<std::size_t>(kFramePixels / 20)) << c.what << " at " << c.tick;
    }
    std::filesystem::remove_all(dir);
}

// The check reads every member (some on threads of their own) but names the first unusable
// one in the order the show loads them: font, landscape, pictures, then the scenes.
TEST(Startup, TheCheckNamesTheFirstUnusableMemberInLoadingOrder) {
    const std::string source = std::string(ZORA6_BINARY_DIR) + "/zora6.cfl";
    const std::unique_ptr<ResourceArchive> full = openArchive(source, 0);
    ASSERT_NE(full, nullptr);
    struct Case {
        std::vector<std::string> spoiled; // members stored as 16 bytes of nothing
        std::string reason;               // what follows "zora6: <archive>: "
        std::string dropped = {};         // a member left out of the archive
    } cases[] = {
        {{"woman.zcb"}, "woman.zcb:"},
        {{"woman.zcb", "tower.zcb"}, "tower.zcb:"},
        {{"woman.zcb", "foo.d"}, "foo.d:"},
        {{"woman.zcb", "hmapheightfield.pcx", "zoravi.pcx"}, "hmapheightfield.pcx:"},
        {{"gimmesix.zcb", "zoravi.pcx"}, "zoravi.pcx: not a run-length PCX image"},
        {{"foo.d", "fona_copperplate.pcx", "woman.zcb"},
         "fona_copperplate.pcx: not a run-length PCX image"},
        {{"woman.zcb"}, "fona_copperplate.pcx: not in the archive", "fona_copperplate.pcx"},
        {{}, "zoravi.pcx: not in the archive", "zoravi.pcx"},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zora6-spoiled-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    HeadlessHost host(dir.string());
    for (const Case& c : cases) {
        std::vector<PackMember> members;
        for (const ArchiveEntry& entry : full->entries) {
            if (entry.name == c.dropped)
                continue;
            const bool spoiled =
                std::find(c.spoiled.begin(), c.spoiled.end(), entry.name) != c.spoiled.end();
            members.push_back(
                {entry.name, spoiled ? ByteBuffer(16, 0) : *readEntry(*full, entry.name)});
        }
        ASSERT_TRUE(writeArchiveFile((dir / "zora6.cfl").string(), members));
        std::string why;
        EXPECT_FALSE(checkShowData(host, why)) << c.reason;
        const std::string prefix = "zora6: " + (dir / "zora6.cfl").string() + ": " + c.reason;
        EXPECT_EQ(why.rfind(prefix, 0), 0u) << why;
    }
    std::filesystem::remove_all(dir);
}

// An archive that cannot be used at all: the system's reason when it cannot be read.
TEST(Startup, TheCheckGivesTheSystemsReasonForTheArchive) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zora6-archive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    HeadlessHost host(dir.string());
    const std::string archive = (dir / "zora6.cfl").string();
    const std::uintmax_t halfArchive =
        std::filesystem::file_size(std::string(ZORA6_BINARY_DIR) + "/zora6.cfl") / 2;
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"missing", [] {}, std::strerror(ENOENT)},
        {"a directory", [&] { std::filesystem::create_directory(archive); }, std::strerror(EISDIR)},
        {"not an archive", [&] { std::ofstream(archive) << "not an archive"; },
         "not a zora6 archive"},
        {"cut in half",
         [&] {
             std::filesystem::copy_file(std::string(ZORA6_BINARY_DIR) + "/zora6.cfl", archive);
             std::filesystem::resize_file(archive, halfArchive);
         },
         "cut short (" + std::to_string(halfArchive) + " bytes): copy it again"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(archive);
        c.make();
        std::string why;
        EXPECT_FALSE(checkShowData(host, why)) << c.what;
        EXPECT_EQ(why, "zora6: " + archive + ": " + c.reason) << c.what;
    }
    std::filesystem::remove_all(dir);
}

// A folder where the archive should be, and no archive anywhere else, is named with the
// system's reason rather than "not found". Run from the folder that holds it (the build tree,
// the usual working folder, has the archive).
TEST(Startup, AFolderNamedLikeTheArchiveIsNotNotFound) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zora6-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "zora6.cfl");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    DemoOptions options;
    options.dataDir = dir.string();
    std::string why;
    EXPECT_FALSE(checkDemoData(why, options));
    std::filesystem::current_path(before);
    EXPECT_EQ(why, "zora6: " + (dir / "zora6.cfl").string() + ": " + std::strerror(EISDIR));
    std::filesystem::remove_all(dir);
}

// setsid: no controlling terminal either (with one, the show draws on it).
TEST(EntryPoint, WithoutATerminalItSaysSoAndExitsWith2) {
    const std::filesystem::path err =
        std::filesystem::temp_directory_path() / ("zora6-entry-" + std::to_string(::getpid()));
    const std::string command = "setsid -w " + std::string(ZORA6_BINARY_DIR) +
                                "/zora6 </dev/null >/dev/null 2>" + err.string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "zora6: standard output: not a terminal\n");
    std::filesystem::remove(err);
}

// The command line, without a terminal: help and version on standard output with status 0, a
// wrong option named on standard error with the usage and status 2, before anything else.
TEST(EntryPoint, OptionsAnswerWithoutATerminal) {
    struct Case {
        const char* arguments;
        int status;
        const char* out; // what standard output starts with
        const char* err; // what standard error starts with
    };
    const Case cases[] = {
        {"--help", 0, "usage: zora6 ", ""},
        {"-h", 0, "usage: zora6 ", ""},
        {"--version", 0, "zora6 ", ""},
        {"--bogus", 2, "", "zora6: --bogus: unknown option\nusage: zora6 "},
        {"--colour=9", 2, "", "zora6: --colour=9: not a value it takes\nusage: zora6 "},
        {"--charset latin1", 2, "", "zora6: --charset latin1: not a value it takes\nusage: zora6 "},
        {"--data", 2, "", "zora6: --data: needs a value\nusage: zora6 "},
        {"--no-sound --colour=256 --charset=ascii --no-resize --data .", 2, "",
         "zora6: standard output: not a terminal\n"},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zora6-options-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        const std::string command = "setsid -w " + std::string(ZORA6_BINARY_DIR) + "/zora6 " +
                                    c.arguments + " </dev/null >" + (dir / "out").string() + " 2>" +
                                    (dir / "err").string();
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
        auto read = [&](const char* name) {
            std::ifstream in(dir / name);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string out = read("out"), err = read("err");
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << c.arguments << ": " << out;
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.arguments << ": " << err;
        if (*c.out == '\0') {
            EXPECT_EQ(out, "") << c.arguments;
        }
        if (*c.err == '\0') {
            EXPECT_EQ(err, "") << c.arguments;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zora6
