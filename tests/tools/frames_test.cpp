// zora6-frames run as a user runs it: the files it promises, their sizes and their agreement
// with each other, the recording, the table dump, and its answers to bad arguments.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "display/colour_converter.h"
#include "demo/main_loop.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "display/screen_model.h"
#include "support/cast_event.h"
#include "support/file_size_limit.h"

namespace zora6 {
namespace {

namespace fs = std::filesystem;

// status is the exit status, or -1 when the shell that ran the tool did not exit normally; out and
// err hold all that was written to each stream.
struct ToolRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so callers notice a missing file by the
// size or text they expect. Binary mode keeps each byte as written.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frame of a tick as --raw writes it (4 bytes a pixel, little-endian); false if it is not
// all there.
bool readFrameRaw(const fs::path& path, FrameBuffer& frame) {
    // The size is checked before the copy, so a short or missing file leaves the frame untouched.
    // The bytes are copied as they stand, which relies on the machine having the file's byte
    // order.
    const std::string raw = readText(path);
    if (raw.size() != sizeof frame.pixels)
        return false;
    std::memcpy(frame.pixels, raw.data(), raw.size());
    return true;
}

// What the tool's --ansi and --cast are made for by default below 80x50: quadrants.
TerminalFormat toolFormat(TerminalFormat format) {
    // The format comes by value, so the case tables keep what they say and only the copy handed to
    // encodeFrame() is changed.
    format.shapes = Shapes::Quadrants;
    return format;
}

// The process id keeps test programs running side by side apart, and leftovers under the same name
// go first, so that a test can list exactly what the tool wrote. The caller removes the folder. A
// test must not use the name "run" for its own, since runFrames() empties that one at each call.
fs::path scratch(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("zora6-frames-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The command goes through the shell, which splits the arguments at spaces. Both output streams go
// to files in a separate folder, so that a test's --out folder holds nothing but the tool's own
// files. They are read back before that folder is removed.
ToolRun runFrames(const std::string& arguments) {
    const fs::path dir = scratch("run");
    const std::string command = std::string(ZORA6_BINARY_DIR) + "/zora6-frames " + arguments +
                                " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    const int raw = std::system(command.c_str());
    ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir / "out"),
                readText(dir / "err")};
    fs::remove_all(dir);
    return run;
}

struct Image {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgb;
    // Packs the pixel with red in the low byte, as consoleColour() does, so that the two compare
    // directly. In an image 640 wide, pixel (2, 1) starts at byte (640 + 2) * 3 = 1926. The caller
    // has to keep x and y inside the image.
    unsigned at(int x, int y) const {
        const std::size_t i =
            (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return rgb[i] | rgb[i + 1] << 8 | rgb[i + 2] << 16;
    }
};

// Reads the whole image, so that a truncated or damaged file fails.
bool readPng(const fs::path& path, Image& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // The format must be set before the size is asked for, because the size depends on it. With
    // RGB, libpng delivers three bytes a pixel whatever the file itself stores.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which at() counts on.
    const bool read = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    out.width = image.width;
    out.height = image.height;
    png_image_free(&image);
    return read;
}

// A console colour as the cells image shows it: the palette's 6-bit levels as 8 bits.
unsigned consoleColour(int index) {
    const PaletteEntry& e = ConsolePalette[index];
    // Adding 31 before the division rounds to the nearest value: level 11 gives (2805 + 31) / 63 =
    // 45, where plain division would give 44, and level 63 gives 255.
    auto eight = [](int level) { return static_cast<unsigned>((level * 255 + 31) / 63); };
    return eight(e.red) | eight(e.green) << 8 | eight(e.blue) << 16;
}

// The options name no kind of file, which selects all five. The raw frame is the starting point:
// the test converts it to cells itself, compares those with the .bin, and then holds both images
// and the .ansi against the frame and the cells.
TEST(FramesTool, WritesEveryPromisedFileForTheChosenTicks) {
    const fs::path out = scratch("files");
    const ToolRun run = runFrames("--ticks 99..103 --every 2 --out " + out.string());
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted. Comparing them whole
    // finds extra files as well as missing ones.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const char* tick : {"0099", "0101", "0103"})
        for (const char* file :
             {"cells-%.ansi", "cells-%.bin", "cells-%.png", "frame-%.png", "frame-%.raw"}) {
            std::string name = file;
            // The % stands for the tick's four digits, so three ticks and five kinds make 15
            // names.
            name.replace(name.find('%'), 1, tick);
            expected.push_back(name);
        }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    ShadeConverter converter;
    converter.buildTable();
    for (const char* tick : {"0099", "0101", "0103"}) {
        const std::string t = tick;
        const std::string raw = readText(out / ("frame-" + t + ".raw"));
        const std::string bin = readText(out / ("cells-" + t + ".bin"));
        ASSERT_EQ(raw.size(), 64000u);
        ASSERT_EQ(bin.size(), 8000u);
        Image framePng, cellsPng;
        ASSERT_TRUE(readPng(out / ("frame-" + t + ".png"), framePng)) << t;
        ASSERT_TRUE(readPng(out / ("cells-" + t + ".png"), cellsPng)) << t;
        // At 640x400 a frame pixel takes 4 x 4 image pixels and a cell 8 x 8; the loops below
        // index the images on that basis.
        for (const Image* image : {&framePng, &cellsPng}) {
            EXPECT_EQ(image->width, 640u);
            EXPECT_EQ(image->height, 400u);
        }
        // The cells are the frame converted, and the terminal bytes are those cells encoded.
        FrameBuffer frame;
        std::memcpy(frame.pixels, raw.data(), raw.size());
        CellBuffer cells;
        // Each block of 2 x 2 pixels makes one cell, so 160x100 pixels fill 80x50 cells.
        converter.convert2x2(frame.pixels, SourceRect{0, 0, 160, 100}, 160, 0, 0, cells.cells);
        EXPECT_EQ(std::memcmp(cells.cells, bin.data(), bin.size()), 0) << "tick " << t;
        // The frame image is the frame 4x; each cell's block shows its shade's pattern.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(framePng.at(x, y), frame.pixels[(y / 4) * 160 + x / 4] & 0xFFFFFF);
        // Cells are stored row by row, 80 to a row: cell 81 is the second of the second row, and
        // its block starts at x = 8, y = 8.
        for (int cell = 0; cell < 4000; ++cell) {
            const int x = cell % 80 * 8, y = cell / 80 * 8;
            // The attribute holds the foreground's palette index in its low four bits and the
            // background's above them.
            const unsigned foreground = consoleColour(cellAttribute(cells.cells[cell]) & 15);
            const unsigned background = consoleColour(cellAttribute(cells.cells[cell]) >> 4);
            // Counts the quarters of the block that show the foreground; a character other than
            // the three shades counts as all four. A quarter of 64 pixels is 16, so a medium shade
            // must cover 2 * 16 = 32.
            const int coveredOf4 = cellCharacter(cells.cells[cell]) == kLightShade    ? 1
                                   : cellCharacter(cells.cells[cell]) == kMediumShade ? 2
                                   : cellCharacter(cells.cells[cell]) == kDarkShade   ? 3
                                                                                      : 4;
            int covered = 0;
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx) {
                    const unsigned shown = cellsPng.at(x + dx, y + dy);
                    ASSERT_TRUE(shown == foreground || shown == background) << "cell " << cell;
                    covered += shown == foreground;
                }
            // When both colours are the same, all 64 pixels count as foreground whatever the
            // shade, so the count would prove nothing.
            if (foreground != background) {
                ASSERT_EQ(covered, coveredOf4 * 16) << "cell " << cell;
            }
        }
        std::string bytes;
        // The tool was given no terminal options here, so its .ansi must match the encoding for 16
        // colours on 80x50.
        encodeCells(cells, ColourMode::Palette16, 80, 50, bytes);
        EXPECT_EQ(readText(out / ("cells-" + t + ".ansi")), bytes) << "tick " << t;
    }
    fs::remove_all(out);
}

TEST(FramesTool, FileKindsCanBeChosen) {
    const fs::path out = scratch("kinds");
    // Naming some kinds leaves out the others, and a single tick is as good as a range; its number
    // is still padded to four digits in the file names.
    ASSERT_EQ(runFrames("--ticks 7 --raw --cells-png --out " + out.string()).status, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cells-0007.png", "frame-0007.raw"}));
    fs::remove_all(out);
}

TEST(FramesTool, OutMakesTheMissingFoldersButNotThroughAFile) {
    const fs::path top = scratch("folders");
    const fs::path nested = top / "shots" / "today";
    ASSERT_EQ(runFrames("--ticks 7 --raw --out " + nested.string()).status, 0);
    EXPECT_TRUE(fs::is_regular_file(nested / "frame-0007.raw"));

    const fs::path file = nested / "frame-0007.raw";
    // The file written by the first run is the obstacle for the second, which asks for a folder
    // beneath it. Status 1 stands for a failure while running, where malformed arguments give 2.
    const ToolRun through = runFrames("--ticks 7 --raw --out " + (file / "more").string());
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.err, "zora6-frames: " + (file / "more").string() + ": Not a directory\n");
    fs::remove_all(top);
}

TEST(FramesTool, CastHasOneEventPerTickAtTickTimes4Hundredths) {
    const fs::path out = scratch("cast");
    const fs::path cast = out / "show.cast";
    ASSERT_EQ(runFrames("--ticks 24..26 --cast " + cast.string() + " --out " + out.string()).status,
              0);
    std::istringstream lines(readText(cast));
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    // The header, three ticks and the reset make five lines. The count must hold before the lines
    // are indexed below.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "{\"version\": 2, \"width\": 80, \"height\": 50}");
    // Tick 24 stands at 24 * 4 = 96 hundredths of a second, 25 at 100 and 26 at 104. The reset
    // takes the time that tick 27 would have had, 108.
    const char* starts[] = {"[0.96, \"o\", \"", "[1.00, \"o\", \"", "[1.04, \"o\", \"",
                            "[1.08, \"o\", \""};
    for (int i = 0; i < 4; ++i) {
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the line begins with the text.
        EXPECT_EQ(all[1 + i].rfind(starts[i], 0), 0u) << all[1 + i].substr(0, 20);
        EXPECT_EQ(all[1 + i].substr(all[1 + i].size() - 2), "\"]");
        EXPECT_EQ(all[1 + i].find('\x1b'), std::string::npos) << "control bytes must be escaped";
    }
    EXPECT_EQ(all[4], "[1.08, \"o\", \"\\u001b[0m\\u001b[?25h\"]") << "the player's terminal reset";
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1)
        << "a cast alone writes no frame files";
    fs::remove_all(out);
}

TEST(FramesTool, AnsiAndCastForAnyTerminal) {
    // format says in code what options ask for on the command line. The two have to be changed
    // together, because the expected screens are made from format alone.
    struct Case {
        const char* options;
        TerminalFormat format;
    };
    const Case cases[] = {
        {"--size 80x24 --colour 256", {ColourMode::Colour256, Charset::Utf8, 80, 24, true}},
        {"--size 100x60 --colour true --charset ascii",
         {ColourMode::TrueColour, Charset::Ascii, 100, 60, true}},
        {"--size 40x12 --colour 8 --charset ascii",
         {ColourMode::Colour8, Charset::Ascii, 40, 12, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path out = scratch("terminals");
        const fs::path cast = out / "show.cast";
        // The range takes in tick 591, where the landscape arrives, and leaves out no tick, so an
        // event carries a single tick of change.
        const ToolRun run = runFrames(std::string("--ticks 590..596 --cells --raw --ansi --cast ") +
                                      cast.string() + " --out " + out.string() + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(readText(cast));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "{\"version\": 2, \"width\": " + std::to_string(c.format.columns) +
                            ", \"height\": " + std::to_string(c.format.rows) + "}");
        std::string played;
        for (const char* tick : {"0590", "0591", "0592", "0593", "0594", "0595", "0596"}) {
            ASSERT_TRUE(std::getline(lines, line));
            // An event makes sense only on top of the ones before it, so the bytes are collected
            // and played again from the first event at each tick. That is affordable for seven
            // ticks; the landscape test below keeps one player instead.
            played += test::castEventBytes(line);
            CellBuffer cells{};
            const std::string bin = readText(out / (std::string("cells-") + tick + ".bin"));
            ASSERT_EQ(bin.size(), sizeof cells.cells);
            std::memcpy(cells.cells, bin.data(), bin.size());
            auto frame = std::make_unique<FrameBuffer>();
            ASSERT_TRUE(readFrameRaw(out / (std::string("frame-") + tick + ".raw"), *frame));
            // Each .ansi is the whole screen for that terminal; the cast so far shows the same.
            std::string whole;
            encodeFrame(*frame, cells, toolFormat(c.format), whole);
            const std::string ansi = readText(out / (std::string("cells-") + tick + ".ansi"));
            EXPECT_EQ(ansi, whole) << tick;
            // ASCII bytes have the top bit clear. The mask finds other bytes whether or not char
            // is signed on this machine.
            if (c.format.charset == Charset::Ascii) {
                EXPECT_EQ(
                    std::count_if(ansi.begin(), ansi.end(), [](char b) { return (b & 0x80) != 0; }),
                    0);
            }
            const test::Screen expected = test::playBytes(whole, c.format.columns, c.format.rows);
            const test::Screen shown = test::playBytes(played, c.format.columns, c.format.rows);
            // Only the screens are compared, since the bytes that lead to them differ: one string
            // redraws everything, the other builds up from changes.
            EXPECT_TRUE(expected.cells == shown.cells) << "the cast's screen at tick " << tick;
        }
        fs::remove_all(out);
    }
}

// The landscape, where nearly every frame is sent a colour pair at a time: the cast played on
// event by event shows at every chosen tick what the whole frame shows, in each colour mode
// and charset, with the picture at a terminal's last column (80 wide) and away from it.
// Every 10th tick, so that each event carries ten ticks of change. (The small picture in 16
// colours: in true colour and 256 colours its updates may draw cells in near colours, see
// cheaper_updates_test.cpp.)
TEST(FramesTool, CastOfTheLandscapeShowsEachTickAsTheWholeFrame) {
    struct Case {
        const char* options;
        TerminalFormat format;
        // The default of 17 allows less than 85% of the whole frames' bytes, which a stream in
        // plain row order would exceed; 19 allows less than 95%.
        int sentOf20 = 17; // the stream's bytes stay below this many 20ths of the whole frames'
    };
    const Case cases[] = {
        {"--colour true", {ColourMode::TrueColour, Charset::Utf8, 80, 50, true}},
        {"--colour 256 --charset ascii", {ColourMode::Colour256, Charset::Ascii, 80, 50, true}},
        {"--colour 16", {ColourMode::Palette16, Charset::Utf8, 80, 50, true}},
        {"--colour 8 --charset ascii", {ColourMode::Colour8, Charset::Ascii, 80, 50, true}},
        {"--size 100x56 --colour 256", {ColourMode::Colour256, Charset::Utf8, 100, 56, true}},
        {"--size 100x56 --colour true --charset ascii",
         {ColourMode::TrueColour, Charset::Ascii, 100, 56, true}},
        {"--size 100x56 --colour 16 --charset ascii",
         {ColourMode::Palette16, Charset::Ascii, 100, 56, true}},
        {"--size 100x56 --colour 8", {ColourMode::Colour8, Charset::Utf8, 100, 56, true}},
        // The small picture: over ten ticks of the landscape nearly every cell changes (0.90).
        {"--size 80x24 --colour 16", {ColourMode::Palette16, Charset::Utf8, 80, 24, true}, 19},
    };
    // The ticks run 591, 601 and so on up to 1941, which makes 136; 1950 itself is not reached.
    const int first = 591, last = 1950, every = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path out = scratch("landscape");
        const fs::path cast = out / "show.cast";
        const ToolRun run =
            runFrames("--ticks " + std::to_string(first) + ".." + std::to_string(last) +
                      " --every " + std::to_string(every) + " --cells --raw --cast " +
                      cast.string() + " --out " + out.string() + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(readText(cast));
        std::string line;
        std::getline(lines, line); // header
        // One player lives through the whole cast and is fed only the new event at each tick, so
        // its screen is the sum of all events so far. A wrong cell therefore shows up at later
        // ticks too, until something draws over it.
        test::Player player(c.format.columns, c.format.rows);
        std::size_t streamBytes = 0, wholeBytes = 0;
        int wrongTicks = 0;
        for (int tick = first; tick <= last; tick += every) {
            ASSERT_TRUE(std::getline(lines, line)) << tick;
            const std::string event = test::castEventBytes(line);
            player.feed(event);
            streamBytes += event.size();
            CellBuffer cells{};
            char name[32];
            std::snprintf(name, sizeof name, "cells-%04d.bin", tick);
            const std::string bin = readText(out / name);
            ASSERT_EQ(bin.size(), sizeof cells.cells) << tick;
            std::memcpy(cells.cells, bin.data(), bin.size());
            auto frame = std::make_unique<FrameBuffer>();
            std::snprintf(name, sizeof name, "frame-%04d.raw", tick);
            ASSERT_TRUE(readFrameRaw(out / name, *frame)) << tick;
            std::string whole;
            // The tool was not asked for .ansi files here. The whole frame is encoded from the
            // saved cells and pixels, and serves both as the expected screen and as the size to
            // measure the stream against.
            encodeFrame(*frame, cells, toolFormat(c.format), whole);
            wholeBytes += whole.size();
            const test::Screen expected = test::playBytes(whole, c.format.columns, c.format.rows);
            if (!(expected.cells == player.s.cells)) {
                ADD_FAILURE() << "the cast's screen at tick " << tick;
                // A wrong tick is recorded and the loop goes on, so that the report shows whether
                // the fault lasts; the fourth one ends it. Both byte sums cover the same ticks
                // even then.
                if (++wrongTicks > 3)
                    break;
            }
        }
        // Equal cells do not rule out a write beyond the screen or a sequence that the player does
        // not know, so these are checked separately once the cast has been played.
        EXPECT_EQ(player.s.writesOutside, 0);
        EXPECT_FALSE(player.s.sawUnknownSequence);
        // Row order alone sends 0.87-0.91 of the whole frames here; a pair at a time 0.27-0.78
        // (16 colours, whose colour sequences are short, the most).
        EXPECT_LT(streamBytes, wholeBytes * static_cast<std::size_t>(c.sentOf20) / 20)
            << "sent a pair at a time";
        fs::remove_all(out);
    }
}

// A disk that fills up part way through a file (a file size limit): the tool says which file
// failed and why, and leaves the file as it was before, with no partial or temporary file.
TEST(FramesTool, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
    const struct {
        const char* arguments; // {} is the scratch folder
        const char* target;
        // A limit must be smaller than the file the tool would write, or nothing fails: a raw
        // frame has 64000 bytes against 45056, and the shade table 524288 against 100000.
        rlim_t limit; // bytes the "disk" takes per file
    } cases[] = {
        {"--ticks 5 --raw --out {}", "frame-0005.raw", 45056},
        {"--ticks 5 --png --out {}", "frame-0005.png", 1000},
        {"--ticks 1..40 --cast {}/show.cast --out {}", "show.cast", 100000},
        {"--shade-table {}/foo.d", "foo.d", 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const fs::path out = scratch("full");
        const fs::path target = out / c.target;
        // The temporary stream is closed at the end of the statement, so the old text is in the
        // file before the tool starts.
        std::ofstream(target) << "the old file";
        std::string arguments = c.arguments;
        // The cast case names the folder twice, so the search starts again until no {} is left. It
        // comes to an end because the folder's own path contains none.
        for (std::size_t at = arguments.find("{}"); at != std::string::npos;
             at = arguments.find("{}"))
            arguments.replace(at, 2, out.string());
        // The error text goes beside the folder and not into it, because the listing below must
        // find the target alone.
        const fs::path err = out / ".." / (out.filename().string() + ".err");
        const int status = test::runWithFileSizeLimit(
            std::string(ZORA6_BINARY_DIR) + "/zora6-frames " + arguments + " 2>" + err.string(),
            c.limit);
        EXPECT_EQ(status, 1);
        // EFBIG is the system's error for a write beyond the file size limit, and strerror() gives
        // the wording to expect on this machine.
        EXPECT_EQ(readText(err),
                  "zora6-frames: " + target.string() + ": " + std::strerror(EFBIG) + "\n");
        // The old text must survive whole, which rules out writing over the target in place. The
        // listing after it shows that whatever was written meanwhile is gone.
        EXPECT_EQ(readText(target), "the old file");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{c.target});
        fs::remove(err);
        fs::remove_all(out);
    }
}

TEST(FramesTool, ShadeTableIsTheConvertersTableLittleEndian) {
    const fs::path out = scratch("table");
    ASSERT_EQ(runFrames("--shade-table " + (out / "table.bin").string()).status, 0);
    const std::string bytes = readText(out / "table.bin");
    // The table has 262144 entries of two bytes each. The size has to hold before the loop reads
    // at 2 * i + 1.
    ASSERT_EQ(bytes.size(), 262144u * 2);
    ShadeConverter converter;
    converter.buildTable();
    // A step of 997 samples 263 entries from the whole table. Being odd, it does not keep landing
    // on the same low bits of the index.
    for (int i = 0; i < 262144; i += 997) {
        // The casts matter where char is signed: a byte of 0x80 or more would turn negative and
        // set all the higher bits of the word. The bytes 0x34 and 0x12 give 0x1234, whatever the
        // machine's own byte order.
        const unsigned word = static_cast<unsigned char>(bytes[2 * i]) |
                              static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
        ASSERT_EQ(word, converter.table()[i]) << "entry " << i;
    }
    fs::remove_all(out);
}

// --describe gives the facts other languages read instead of copying them: each one as the
// code holds it (the JSON read here only as far as the test needs).
TEST(FramesTool, DescribeGivesTheShowsFactsAsTheCodeHoldsThem) {
    const ToolRun run = runFrames("--describe");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string thresholds;
    // The expected text is built from the program's own constants, so a changed value needs no
    // change here. The key and the spacing are matched exactly, though, so a new layout of the
    // output does.
    for (int i = 0; i < kSectionThresholdCount; ++i)
        thresholds += (i ? ", " : "") + std::to_string(kSectionThresholds[i]);
    EXPECT_NE(run.out.find("\"sectionThresholds\": [" + thresholds + "]"), std::string::npos)
        << run.out;
    // The comma belongs to the search: without it a number would also be found as the beginning of
    // a longer one, as 40 is in 400.
    EXPECT_NE(run.out.find("\"tickMs\": " + std::to_string(kTickMs) + ","), std::string::npos);
    EXPECT_NE(run.out.find("\"lastTick\": " + std::to_string(kLastShowTick) + ","),
              std::string::npos);
    std::string palette;
    for (int i = 0; i < 16; ++i) {
        // Each colour becomes a list of red, green and blue, in the order of the palette's
        // indexes, so a swapped pair of entries fails as well.
        const Rgb c = consoleRgb(i);
        palette += (i ? ", [" : "[") + std::to_string(c.red) + ", " + std::to_string(c.green) +
                   ", " + std::to_string(c.blue) + "]";
    }
    EXPECT_NE(run.out.find("\"consoleRgb\": [" + palette + "]"), std::string::npos) << run.out;
    EXPECT_EQ(runFrames("--describe --ticks 1").status, 2) << "--describe stands alone";
}

TEST(FramesTool, BenchReportsEverySectionItRan) {
    const ToolRun run = runFrames("--bench --ticks 1..260");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("start-up:"), std::string::npos);
    int rows = 0;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        int section = -1;
        std::size_t frames = 0;
        // Only lines that begin with two numbers are rows of the table; headings and the start-up
        // line do not parse this way and are passed over.
        if (std::sscanf(line.c_str(), "%d %zu", &section, &frames) == 2) {
            // The counts add up to 260, the number of ticks asked for, so each tick is counted in
            // one section only.
            const std::size_t expected[] = {100, 100, 40, 10, 10};
            // This has to come before expected[rows] is read: a sixth row would index past the end
            // of the array.
            ASSERT_LT(rows, 5) << line;
            EXPECT_EQ(section, rows);
            EXPECT_EQ(frames, expected[rows]) << line;
            ++rows;
        }
    }
    EXPECT_EQ(rows, 5);
}

// Each malformed option or combination is one line that names it, status 2 and no usage
// text; the usage is for a bare call (and --help).
TEST(FramesTool, BadArgumentsAreOneLineAndStatus2) {
    struct Case {
        const char* arguments;
        // Only the beginning is compared, so the explanation after "expected" can be reworded
        // without touching these cases.
        const char* says; // the start of the line after "zora6-frames: "
    };
    // An unreadable palette file counts as a bad argument and gives status 2, while a missing data
    // directory gives 1. The space after "3.." is dropped by the shell, so the tool sees a range
    // without an end.
    const Case cases[] = {
        {"--ticks", "--ticks: needs a value"},
        {"--ticks 0", "--ticks: 0: expected"},
        {"--ticks 0..10", "--ticks: 0..10: expected"},
        {"--ticks 5..4", "--ticks: 5..4: expected"},
        {"--ticks 10..5", "--ticks: 10..5: expected"},
        {"--ticks abc", "--ticks: abc: expected"},
        {"--ticks 1..10000", "--ticks: 1..10000: expected"},
        {"--ticks 1..x", "--ticks: 1..x: expected"},
        {"--ticks 3.. ", "--ticks: 3..: expected"},
        {"--ticks 1 --ticks 2", "--ticks: given twice"},
        {"--ticks 1 --every 0", "--every: 0: expected"},
        {"--ticks 1 --bogus", "--bogus: unknown option"},
        {"--ticks 1 --size 80", "--size: 80: expected"},
        {"--ticks 1 --size 0x24", "--size: 0x24: expected"},
        {"--ticks 1 --colour 24", "--colour: 24: expected"},
        {"--ticks 1 --charset latin1", "--charset: latin1: expected"},
        {"--ticks 1 --glyphs lines", "--glyphs: lines: expected"},
        {"--ticks 1 --palette /nonexistent/p.txt", "--palette: /nonexistent/p.txt: not 16"},
        {"--png", "--ticks: needed"},
        {"--bench --png", "--bench: cannot be combined with --png"},
        {"--shade-table", "--shade-table: needs a value"},
        {"--shade-table t.bin --ticks 1", "--shade-table: takes no other option"},
        {"--ticks 1 --compare s.ppm", "--compare: needs --grid"},
        {"--ticks 1 --grid 80x50", "--grid: needs --compare"},
        {"--ticks 1..2 --compare s.ppm --grid 80x50", "--compare: needs one tick"},
        {"--ticks 1 --compare s.ppm --grid 80x50 --png",
         "--compare: cannot be combined with --png"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runFrames(c.arguments);
        EXPECT_EQ(run.status, 2) << "'" << c.arguments << "'";
        EXPECT_EQ(run.err.rfind(std::string("zora6-frames: ") + c.says, 0), 0u) << run.err;
        // Exactly one line break means one complete line: neither a second message nor a missing
        // end of line gets through.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // With no arguments the usage goes to standard error and the status is still 2, so a script
    // that forgot its options sees a failure.
    const ToolRun bare = runFrames("");
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err.rfind("usage: zora6-frames", 0), 0u) << bare.err;
}

TEST(FramesTool, HelpIsTheUsageOnStandardOutput) {
    // Usage that was asked for is a result and not an error, so it goes to standard output with
    // status 0, and standard error stays empty.
    const ToolRun run = runFrames("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: zora6-frames", 0), 0u);
    EXPECT_EQ(run.err, "");
}

TEST(FramesTool, MissingDataIsOneLineAndStatus1) {
    // The arguments are well formed here and only the data is at fault, hence status 1 and not 2.
    const ToolRun run = runFrames("--data /nonexistent/zora6-data --ticks 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zora6-frames: /nonexistent/zora6-data: no such data directory\n");
    // Data that is there but unusable: the check's line, under this tool's name.
    const std::string dir = ::testing::TempDir() + "zora6-frames-bad-data";
    std::filesystem::create_directories(dir);
    // The directory now exists and has a file of the expected name, so the tool gets past the
    // first check and must reject the content, naming the file and not just its folder.
    std::ofstream(dir + "/zora6.cfl") << "not an archive";
    const ToolRun bad = runFrames("--data " + dir + " --ticks 1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "zora6-frames: " + dir + "/zora6.cfl: not a zora6 archive\n");
    std::filesystem::remove_all(dir);
}

// Without --data the tool looks where the demo looks: from a directory without the data it
// still finds the archive beside the executable.
TEST(FramesTool, WithoutDataDirectoryItFindsTheDataAsTheDemoDoes) {
    const fs::path dir = scratch("elsewhere");
    // The cd takes place in the shell that system() starts, so the test's own working directory
    // stays as it was. out and err are relative and land in the scratch folder, while the tool's
    // path must be absolute to be found from there.
    const std::string command = "cd " + dir.string() + " && " + ZORA6_BINARY_DIR +
                                "/zora6-frames --ticks 3 --raw --out out 2>err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir / "err");
    // A raw file of full size, 160 x 100 pixels of 4 bytes, shows that a frame was written and not
    // just that the tool started.
    EXPECT_EQ(fs::file_size(dir / "out" / "frame-0003.raw"), 64000u);
    fs::remove_all(dir);
}

} // namespace
} // namespace zora6
