// zora6-frames: runs the show's start-up without a terminal or sound, then composes the frame
// of every tick in order, as a machine that never drops a frame would, and writes what each
// chosen tick looks like; or times the frames per section; or dumps the converter's table.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/frame.h"
#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/colour_converter.h"
#include "platform/memory.h"
#include "frame_files.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "display/terminal_choice.h"
#include "screen_compare.h"
#include "video.h"
#include "resources/staged_file.h"

namespace zora6 {
namespace {

constexpr int kLastTick = 9999;                 // KKKK has four digits
constexpr int kScheduleEndTick = kLastShowTick; // the last tick before the show restarts
// The thresholds are the borders between sections, so there is one section more than there are
// thresholds.
constexpr int kSections = kSectionThresholdCount + 1;

constexpr char kUsage[] =
    "usage: zora6-frames [--data DIR] --ticks A[..B] [--every N] [--out DIR]\n"
    "                    [--png] [--cells-png] [--raw] [--cells] [--ansi] [--cast FILE]\n"
    "                    [--size COLSxROWS] [--colour true|256|16|8] [--charset utf8|ascii]\n"
    "                    [--glyphs shades|blocks|halves|quadrants|sextants[,...]]\n"
    "                    [--palette FILE]\n"
    "       zora6-frames [--data DIR] --bench [--ticks A..B]\n"
    "       zora6-frames [--data DIR] --video FILE.webm|.mp4|.mkv\n"
    "                    [--for web|phone|archive|small] [--ticks A..B] [--look cells|frame]\n"
    "                    [--scale 1-4]\n"
    "       zora6-frames [--data DIR] --ticks T --compare SHOT.ppm --grid COLSxROWS\n"
    "       zora6-frames --shade-table FILE\n"
    "       zora6-frames --describe\n"
    "Ticks run from 1; with no file kind chosen, all five are written per tick.\n"
    "--ansi writes each tick as the whole screen a fresh terminal needs, --cast the stream\n"
    "of changes the demo sends; both for the terminal --size, --colour and --charset\n"
    "describe (default 80x50, 16 colours, utf8, shades; quadrants below 80x50).\n"
    "--palette FILE: the 16 colours a terminal shows (16 values #rrggbb, in the terminal's\n"
    "numbering: black, red, green, yellow, blue, magenta, cyan, white, then the bright ones);\n"
    "the shades are chosen among them and --cells-png drawn in them, as zora6 does in a\n"
    "16-colour terminal that reports that palette.\n"
    "--compare: how near a screenshot of a terminal of COLSxROWS cells (PPM) comes to tick T's\n"
    "picture: the mean colour error of its samples (8-bit RGB), the worst row's, and where\n"
    "the terminal's grid was found.\n"
    "--describe: the show's facts that tests and scripts share, as JSON (the tick, the\n"
    "section thresholds, the last tick, the cell grid, the console palette).\n"
    "--video writes the whole show (or the --ticks span) with its music. What it is for\n"
    "follows the file name's ending (in brackets) unless --for says otherwise:\n"
    "  web      (.webm) VP9 and Vorbis, 640x400: for sharing, quick to make\n"
    "  phone    (.mp4) H.264 High 4:2:0 and AAC, 1280x800 (scale 2): every phone plays it\n"
    "  archive  (.mkv) VP9 lossless RGB and Vorbis, 640x400: every pixel exact\n"
    "  small    AV1 and Vorbis, 640x400, in .webm or .mkv: a third of the web file's\n"
    "           size (the whole show in 8.4 MB), but three times as long to make\n"
    "--scale enlarges by whole pixels (phone: 2 or 4); use 2 or more for a big screen.\n"
    "Without --data, the data is found as zora6 finds it: the working directory, then\n"
    "beside the executable, then <its folder>/../share/zora6 and ../share/games/zora6.\n";

// What parseArguments fills in and run() acts on. The initial values stand for options not given:
// without --ticks, --bench and --video cover tick 1 to the last tick of the show, while the tick
// files and --compare insist on --ticks.
struct Options {
    std::string dataDir; // empty: found as the demo finds its data
    std::string outDir = ".";
    bool haveTicks = false;
    int firstTick = 1;
    int lastTick = kScheduleEndTick;
    int every = 1;
    bool png = false, cellsPng = false, raw = false, cells = false, ansi = false;
    // Empty means no recording; the same convention holds for compareFile, shadeTableFile and
    // video.path, whose runs are chosen by a name being present.
    std::string castFile;
    TerminalFormat terminal; // what --ansi and --cast are written for
    std::string compareFile; // --compare: a screenshot
    TerminalFormat grid;     // --grid
    bool haveGrid = false;
    bool havePalette = false;
    Rgb palette[16] = {}; // --palette, console order
    // The same colours as palette in the form the converter takes. readPalette sets both, along
    // with the copy in terminal, so the three do not drift apart.
    PaletteEntry levels[16] = {};
    bool bench = false;
    bool describe = false; // --describe: the shared facts as JSON
    bool help = false;
    std::string shadeTableFile;
    VideoRequest video;        // wanted when video.path is set
    bool videoOptions = false; // --video, --for, --look or --scale given
};

// Digits only, so signs, spaces and hexadecimal are refused. At most nine digits keeps the value
// at 999999999 or less, which fits a 32-bit int, so atoi cannot overflow. On failure value is left
// as it was.
bool parseNumber(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

// "A" or "A..B", 1 <= A <= B <= 9999.
bool parseTicks(const std::string& text, Options& options) {
    const std::size_t dots = text.find("..");
    // With no dots, find returns npos and substr takes the whole text, so 7 becomes 7..7. In 10..
    // the second part is empty and in 1..2..3 it is 2..3; parseNumber refuses both.
    const std::string first = text.substr(0, dots);
    const std::string last = dots == std::string::npos ? first : text.substr(dots + 2);
    int a = 0, b = 0;
    if (!parseNumber(first, a) || !parseNumber(last, b) || a < 1 || a > b || b > kLastTick)
        return false;
    // Options are touched only once the whole range has passed.
    options.haveTicks = true;
    options.firstTick = a;
    options.lastTick = b;
    return true;
}

// "COLSxROWS", each 1-999.
bool parseSize(const std::string& text, TerminalFormat& format) {
    const std::size_t x = text.find('x');
    int columns = 0, rows = 0;
    // The text is split at the first x, so in 80x50x2 the rows part is 50x2 and fails as a number.
    // The format keeps its old size on failure.
    if (x == std::string::npos || !parseNumber(text.substr(0, x), columns) ||
        !parseNumber(text.substr(x + 1), rows) || columns < 1 || rows < 1 || columns > 999 ||
        rows > 999)
        return false;
    format.columns = columns;
    format.rows = rows;
    return true;
}

bool parseColour(const std::string& text, TerminalFormat& format) {
    ColourChoice choice = ColourChoice::Auto;
    if (!parseColourChoice(text, choice))
        return false;
    format.colour = colourModeFor(choice, TerminalFacts{}); // auto without a terminal: 16
    return true;
}

bool parseCharset(const std::string& text, TerminalFormat& format) {
    CharsetChoice choice = CharsetChoice::Auto;
    if (!parseCharsetChoice(text, choice))
        return false;
    // Anything but an explicit ASCII choice comes out as UTF-8, auto included, since there is no
    // terminal to ask.
    format.charset = choice == CharsetChoice::Ascii ? Charset::Ascii : Charset::Utf8;
    return true;
}

// As zora6's --glyphs; what is left auto is what most terminals get (shades, quadrants).
bool parseGlyphs(const std::string& text, TerminalFormat& format) {
    GlyphChoice glyphs = GlyphChoice::Auto;
    ShapeChoice shapes = ShapeChoice::Auto;
    if (!parseGlyphChoices(text, glyphs, shapes))
        return false;
    // Each choice collapses to the values a TerminalFormat holds: only Blocks replaces Shades, and
    // only Halves or Sextants replaces Quadrants. A --glyphs option therefore sets both fields,
    // whichever of them its text names.
    format.glyphs = glyphs == GlyphChoice::Blocks ? Glyphs::Blocks : Glyphs::Shades;
    format.shapes = shapes == ShapeChoice::Halves     ? Shapes::Halves
                    : shapes == ShapeChoice::Sextants ? Shapes::Sextants
                                                      : Shapes::Quadrants;
    return true;
}

// 16 values "#rrggbb" (the '#' may be left out) separated by white space, nothing else.
bool readPalette(const std::string& path, Options& options) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    // The end-of-file mark is set only when fread runs into the end of the file, so one too long
    // for the buffer, or one that failed half-way, is refused instead of being used in part. One
    // byte of the buffer is held back for the terminator.
    const bool whole = std::feof(file) != 0;
    std::fclose(file);
    if (!whole)
        return false;
    text[length] = '\0';
    ReportedColour colours[16];
    int count = 0;
    // Each turn skips white space, stops at the terminator, and otherwise must read one complete
    // colour. An empty file leaves the loop at once and fails on the count.
    for (const char* p = text;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        if (*p == '\0')
            break;
        if (*p == '#')
            ++p;
        // Builds the number digit by digit: #FF8000 gives 0xFF8000, which is split below into 255,
        // 128 and 0. An overlong run of digits may wrap the unsigned value, which does no harm
        // because the digit count then refuses it.
        unsigned value = 0;
        int digits = 0;
        for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
            value = value * 16 + static_cast<unsigned>(
                                     std::isdigit(static_cast<unsigned char>(*p))
                                         ? *p - '0'
                                         : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
        // The count is tested before the store, so a seventeenth colour is refused and not written
        // past the array. The character after the digits must be white space or the end, which
        // rules out #112233#445566.
        if (digits != 6 || count == 16 ||
            (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))))
            return false;
        colours[count++] = {static_cast<std::uint8_t>(value >> 16),
                            static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value)};
    }
    if (count != 16)
        return false;
    // The file follows the terminal's numbering while the options hold console order, so
    // terminalColourIndex picks the file position for each console colour. Nothing in options has
    // changed before this point; a file refused above leaves no trace.
    for (int console = 0; console < 16; ++console) {
        const ReportedColour& c = colours[terminalColourIndex(console)];
        options.palette[console] = {c.red, c.green, c.blue};
    }
    paletteLevels(colours, options.levels);
    options.havePalette = true;
    options.terminal.ownPalette = true;
    for (int console = 0; console < 16; ++console) {
        const ReportedColour& c = colours[terminalColourIndex(console)];
        // Packed with red in the highest of the three bytes, so 255, 128, 0 becomes 0xFF8000. This
        // is the reverse of a frame Pixel, which has red in its lowest byte.
        options.terminal.palette[console] =
            std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
    }
    return true;
}

// Why the arguments cannot be run, one line naming the option (empty: they can). Every option
// at most once; the tick files, --bench, --compare, --video and --shade-table are separate runs.
std::string parseArguments(int argc, char** argv, Options& options) {
    std::set<std::string> seen;
    // Lets a run that excludes tick files name the first option that conflicts with it, spelled as
    // the user typed it.
    std::vector<std::string> tickFiles; // the options of the tick files mode, as given
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--color")
            seen.insert("--colour");
        if (!seen.insert(arg).second)
            return arg + ": given twice";
        // Null means the argument is not a plain switch, so it must be one of the options with a
        // value below.
        bool* flag = arg == "--help" || arg == "-h" ? &options.help
                     : arg == "--png"               ? &options.png
                     : arg == "--cells-png"         ? &options.cellsPng
                     : arg == "--raw"               ? &options.raw
                     : arg == "--cells"             ? &options.cells
                     : arg == "--ansi"              ? &options.ansi
                     : arg == "--bench"             ? &options.bench
                     : arg == "--describe"          ? &options.describe
                                                    : nullptr;
        if (flag) {
            *flag = true;
            if (arg != "--help" && arg != "-h" && arg != "--bench" && arg != "--describe")
                tickFiles.push_back(arg);
            continue;
        }
        // The name is looked up before a value is demanded, so a misspelt option at the end of the
        // line is called unknown and not short of a value. A name added here also needs a branch
        // in the chain below, or its value would be dropped without a word.
        static const char* const kValued[] = {
            "--data",  "--out",     "--cast",   "--shade-table", "--size",    "--colour",
            "--color", "--charset", "--glyphs", "--palette",     "--compare", "--grid",
            "--video", "--for",     "--look",   "--scale",       "--ticks",   "--every"};
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued))
            return arg + ": unknown option (zora6-frames --help lists them)";
        if (i + 1 >= argc)
            return arg + ": needs a value";
        const std::string value = argv[++i];
        // The start of the messages below: --size 80 gives "--size: 80: expected COLSxROWS, each 1
        // to 999". An empty value is shown as '' so that it can be seen.
        const std::string bad = arg + ": " + (value.empty() ? "''" : value) + ": ";
        if (arg == "--data") {
            if (value.empty())
                return bad + "expected a folder";
            options.dataDir = value;
        } else if (arg == "--out") {
            if (value.empty())
                return bad + "expected a folder";
            options.outDir = value;
            tickFiles.push_back(arg);
        } else if (arg == "--cast") {
            if (value.empty())
                return bad + "expected a file name";
            options.castFile = value;
            tickFiles.push_back(arg);
        } else if (arg == "--shade-table") {
            if (value.empty())
                return bad + "expected a file name";
            options.shadeTableFile = value;
        } else if (arg == "--size") {
            if (!parseSize(value, options.terminal))
                return bad + "expected COLSxROWS, each 1 to 999";
            tickFiles.push_back(arg);
        } else if (arg == "--colour" || arg == "--color") {
            if (!parseColour(value, options.terminal))
                return bad + "expected true, 256, 16 or 8";
            tickFiles.push_back(arg);
        } else if (arg == "--charset") {
            if (!parseCharset(value, options.terminal))
                return bad + "expected utf8 or ascii";
            tickFiles.push_back(arg);
        } else if (arg == "--glyphs") {
            if (!parseGlyphs(value, options.terminal))
                return bad + "expected shades, blocks, halves, quadrants or sextants";
            tickFiles.push_back(arg);
        } else if (arg == "--palette") {
            // Not entered in tickFiles, so a palette may go with --bench, --compare and --video
            // too; run() hands its levels to the converter before any of them starts.
            if (!readPalette(value, options))
                return bad + "not 16 colours #rrggbb";
        } else if (arg == "--compare") {
            if (value.empty())
                return bad + "expected a screenshot (PPM)";
            options.compareFile = value;
        } else if (arg == "--grid") {
            if (!parseSize(value, options.grid))
                return bad + "expected COLSxROWS, each 1 to 999";
            options.haveGrid = true;
        } else if (arg == "--video" || arg == "--for" || arg == "--look" || arg == "--scale") {
            options.videoOptions = true;
            std::string why;
            // The value is judged by the video code, which also words the whole message; it is
            // returned as it is, without the prefix in bad.
            if (!takeVideoOption(arg, value, options.video, why))
                return why;
        } else if (arg == "--ticks") {
            if (!parseTicks(value, options))
                return bad + "expected A or A..B, 1 <= A <= B <= " + std::to_string(kLastTick);
        } else if (arg == "--every") {
            if (!parseNumber(value, options.every) || options.every < 1)
                return bad + "expected a whole number from 1";
            tickFiles.push_back(arg);
        }
    }
    // Looked at after the loop, so help does not excuse a malformed argument, but it does override
    // missing or conflicting options.
    if (options.help)
        return "";
    if (!options.shadeTableFile.empty()) {
        // Three arguments are the program, the option and its file name; any further one is too
        // many.
        if (argc != 3)
            return "--shade-table: takes no other option";
        return "";
    }
    if (options.describe)
        return argc == 2 ? "" : "--describe: takes no other option";
    // Either half of the pair counts, so that --grid alone is answered with what it lacks instead
    // of falling through to the tick files.
    const bool compare = !options.compareFile.empty() || options.haveGrid;
    if (compare && (options.videoOptions || options.bench))
        return "--compare: cannot be combined with " +
               std::string(options.bench ? "--bench" : "--video");
    if (options.videoOptions) {
        if (options.video.path.empty())
            return "--video FILE: needed with --for, --look and --scale";
        if (options.bench)
            return "--video: cannot be combined with --bench";
        if (!tickFiles.empty())
            return "--video: cannot be combined with " + tickFiles.front() +
                   " (a video is a run of its own)";
        // Copied here and not while reading, because --ticks may stand after --video on the
        // command line. Without --ticks the defaults ask for the whole show.
        options.video.firstTick = options.firstTick;
        options.video.lastTick = options.lastTick;
        std::string why;
        return checkVideoRequest(options.video, why) ? "" : why;
    }
    if (options.bench) {
        if (!tickFiles.empty())
            return "--bench: cannot be combined with " + tickFiles.front();
        return "";
    }
    if (compare) {
        if (!tickFiles.empty())
            return "--compare: cannot be combined with " + tickFiles.front();
        if (options.compareFile.empty() || !options.haveGrid)
            return options.haveGrid ? "--grid: needs --compare SHOT.ppm"
                                    : "--compare: needs --grid COLSxROWS";
        // A screenshot shows one moment, so a range such as 5..9 is refused. compareScreenshot
        // relies on this: it uses the frame it is left with at lastTick.
        if (!options.haveTicks || options.firstTick != options.lastTick)
            return "--compare: needs one tick (--ticks T)";
        return "";
    }
    if (!options.haveTicks)
        return "--ticks: needed to say which ticks to write";
    // --cast counts as output, so with --cast alone the recording is made and no per-tick files
    // appear. Otherwise, naming no kind switches on all five.
    const bool anyOutput = options.png || options.cellsPng || options.raw || options.cells ||
                           options.ansi || !options.castFile.empty();
    if (!anyOutput)
        options.png = options.cellsPng = options.raw = options.cells = options.ansi = true;
    return "";
}

// The facts of the show that programs in other languages need, from the code that holds
// them: the tick and the schedule, the cell grid and the console palette (8-bit RGB as a
// terminal shows it, and the converter's 6-bit entries).
int describe() {
    // The JSON is printed piece by piece. In the lists the separator goes before every element but
    // the first, so no comma is left at the end.
    std::printf("{\n  \"tickMs\": %d,\n  \"restartAfterMs\": %d,\n  \"lastTick\": %d,\n", kTickMs,
                kRestartAfterMs, kLastShowTick);
    std::printf("  \"sectionThresholds\": [");
    for (int i = 0; i < kSectionThresholdCount; ++i)
        std::printf("%s%d", i ? ", " : "", kSectionThresholds[i]);
    std::printf("],\n  \"sections\": %d,\n", kSections);
    std::printf("  \"cells\": {\"columns\": %d, \"rows\": %d},\n", kCellColumns, kCellRows);
    std::printf("  \"frame\": {\"width\": %d, \"height\": %d},\n", kFrameWidth, kFrameHeight);
    std::printf("  \"consoleRgb\": [");
    for (int i = 0; i < 16; ++i) {
        const Rgb c = consoleRgb(i);
        std::printf("%s[%d, %d, %d]", i ? ", " : "", c.red, c.green, c.blue);
    }
    std::printf("],\n  \"consolePalette6\": [");
    for (int i = 0; i < 16; ++i) {
        const PaletteEntry& e = ConsolePalette[i];
        std::printf("%s[%d, %d, %d]", i ? ", " : "", e.red, e.green, e.blue);
    }
    std::printf("]\n}\n");
    // A write may already have failed when the buffer was emptied earlier; the stream remembers
    // that in its error flag even if this last flush succeeds.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "zora6-frames: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

// For messages that already carry their own subject, such as those of the data check and the video
// writer.
int failLine(const std::string& line) {
    std::fprintf(stderr, "zora6-frames: %s\n", line.c_str());
    return 1;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// counts as no folder.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Tick 42 of kind frame gives DIR/frame-0042.png. The zero padding makes the names sort in tick
// order, which holds as long as ticks have at most four digits; parseTicks sees to that.
std::string tickName(const std::string& dir, const char* kind, int tick, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04d.%s", kind, tick, extension);
    return dir + "/" + name;
}

// Converts the whole frame, starting at cell 0, 0: each 2 x 2 block of pixels becomes one cell, so
// 160 x 100 pixels fill the 80 x 50 grid.
void convertFrame(const ShadeConverter& converter, const FrameBuffer& frame, CellBuffer& cells) {
    converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth, 0,
                         0, cells.cells);
}

int writeShadeTable(const std::string& path) {
    ShadeConverter converter;
    // The table has to be built before it is read. This converter is separate from the one the
    // show runs with, and no palette can reach it, because --shade-table takes no other option.
    converter.buildTable();
    std::string bytes(static_cast<std::size_t>(kShadeTableEntries) * 2, '\0');
    for (int i = 0; i < kShadeTableEntries; ++i) {
        // Low byte first, whatever the machine's own order: an entry 0x1FB0 is stored as B0 1F.
        bytes[static_cast<std::size_t>(i) * 2] = static_cast<char>(converter.table()[i] & 0xFF);
        bytes[static_cast<std::size_t>(i) * 2 + 1] = static_cast<char>(converter.table()[i] >> 8);
    }
    if (!writeBytes(path, bytes))
        return fail(path, std::strerror(errno));
    return 0;
}

// Writes the chosen files for one tick; false with the failing path in failedPath.
bool writeTick(const Options& options, int tick, const FrameBuffer& frame, const CellBuffer& cells,
               const std::string& ansiBytes, std::string& failedPath) {
    struct Output {
        bool wanted;
        const char* kind;
        const char* extension;
    };
    // The position in this list is the case number in the switch below, so an entry added or moved
    // here needs the same change there.
    const Output outputs[] = {
        {options.png, "frame", "png"},   {options.cellsPng, "cells", "png"},
        {options.raw, "frame", "raw"},   {options.cells, "cells", "bin"},
        {options.ansi, "cells", "ansi"},
    };
    for (std::size_t k = 0; k < std::size(outputs); ++k) {
        if (!outputs[k].wanted)
            continue;
        const std::string path =
            tickName(options.outDir, outputs[k].kind, tick, outputs[k].extension);
        bool written = false;
        switch (k) {
        case 0: written = writeFramePng(path, frame); break;
        case 1:
            written = options.havePalette ? writeCellsPng(path, cells, options.palette)
                                          : writeCellsPng(path, cells);
            break;
        case 2: written = writeFrameRaw(path, frame); break;
        case 3: written = writeCellsBin(path, cells); break;
        default: written = writeBytes(path, ansiBytes); break;
        }
        // Stops at the first failure; files of this tick already finished stay in place. The
        // caller turns errno into the message, so nothing that could change it should come
        // between.
        if (!written) {
            failedPath = path;
            return false;
        }
    }
    return true;
}

int writeFrames(const Options& options, ShadeConverter& converter, const ShowFrames& show) {
    // Missing folders on the way are made, as mkdir -p makes them: --out shots/today works.
    std::error_code made;
    if (!isDirectory(options.outDir) && !std::filesystem::create_directories(options.outDir, made))
        return fail(options.outDir, made ? made.message() : "not a folder");
    // The recording appears under its name only once every event is in it.
    StagedFile castFile;
    // Doubles as the switch for recording: it stays null without --cast, and every later step on
    // the recording tests it.
    std::FILE* cast = nullptr;
    if (!options.castFile.empty()) {
        if (!openStagedFile(castFile, options.castFile))
            return fail(options.castFile, std::strerror(errno));
        cast = castFile.file;
        if (!beginCast(cast, options.terminal.columns, options.terminal.rows)) {
            discardStagedFile(castFile);
            return fail(options.castFile, std::strerror(errno));
        }
    }
    CellBuffer cells{};
    std::string ansiBytes, castBytes;
    bool firstCastEvent = true;
    // Carried from one event to the next, because each update is worked out against what this
    // screen already shows. A fresh one per tick would lose the record of what was sent.
    const auto castScreen = std::make_unique<ShownScreen>(); // what the player shows
    LoopState state;
    // Starts at tick 1 whatever was asked for, so the two frame buffers go through the same
    // sequence as in a show without dropped frames. The ticks that are not wanted are composed and
    // then passed over.
    for (int tick = 1; tick <= options.lastTick; ++tick) {
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        // With --ticks 10..20 --every 4 the ticks 10, 14 and 18 are written; the count starts at
        // the first tick asked for, not at tick 1.
        if (tick < options.firstTick || (tick - options.firstTick) % options.every != 0)
            continue;
        convertFrame(converter, *show.current, cells);
        // Otherwise ansiBytes stays empty, which does not matter because writeTick then skips the
        // .ansi file.
        if (options.ansi)
            encodeFrame(*show.current, cells, options.terminal, ansiBytes);
        std::string failedPath;
        if (!writeTick(options, tick, *show.current, cells, ansiBytes, failedPath)) {
            if (cast)
                discardStagedFile(castFile);
            return fail(failedPath, std::strerror(errno));
        }
        if (cast) {
            // The first event clears the player's screen, as the terminal's first frame does;
            // then each tick only what changed, as the demo sends it.
            encodeFrameUpdate(show.current, cells, options.terminal, *castScreen, castBytes,
                              firstCastEvent);
            firstCastEvent = false;
            // (An unchanged frame is an empty event: one event per tick, and nothing sent.)
            if (!writeCastEvent(cast, tick, castBytes)) {
                discardStagedFile(castFile);
                return fail(options.castFile, std::strerror(errno));
            }
        }
    }
    if (cast) {
        // A player's terminal is left as the demo leaves one: colours reset, cursor shown.
        if (!writeCastEvent(cast, options.lastTick + 1, "\x1b[0m\x1b[?25h")) {
            discardStagedFile(castFile);
            return fail(options.castFile, std::strerror(errno));
        }
        // Until this succeeds the recording does not exist under its own name, so its result is
        // checked like that of any write.
        if (!commitStagedFile(castFile))
            return fail(options.castFile, std::strerror(errno));
    }
    return 0;
}

// The tick's cells against a screenshot: one line of figures.
int compareScreenshot(const Options& options, const ShadeConverter& converter,
                      const ShowFrames& show) {
    Screenshot shot;
    std::string why;
    // Read before the ticks are composed, so a bad screenshot is reported without waiting for
    // them.
    if (!readPpm(options.compareFile, shot, why))
        return fail(options.compareFile, why);
    LoopState state;
    // Composes from the start of the show and keeps just the last result; the conversion to cells
    // is needed once, after the loop.
    for (int tick = 1; tick <= options.lastTick; ++tick) {
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
    }
    CellBuffer cells{};
    convertFrame(converter, *show.current, cells);
    const ScreenMatch match =
        matchScreenshot(shot, cells, show.current, options.grid.columns, options.grid.rows);
    // When no match is found the figures mean nothing, so the reason is printed as an error and
    // the status is 1.
    if (!match.found)
        return fail(options.compareFile, match.why);
    std::printf("error %.1f worst-row %.1f grid %dx%d cells of %dx%d px at %d,%d %s\n",
                match.meanError, match.worstRowError, options.grid.columns, options.grid.rows,
                match.cellWidth, match.cellHeight, match.left, match.top,
                match.halfBlocks ? "half-blocks" : "1:1");
    return 0;
}

// The steady clock is not moved by changes to the system time, so a difference cannot come out
// negative.
double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// Five lists in step: index i means the same frame in each of them. bench() adds to all five for
// every frame it counts, and the search for the worst frame depends on that.
struct SectionTimes {
    std::vector<double> compose, convert, encode, update;
    std::vector<int> ticks; // the tick of each frame
};

// Takes its argument by value because it has to sort, and the caller's list must stay in frame
// order. With an even number of values the middle two are averaged: 1, 2, 4, 8 gives 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The test for an empty list comes first because max_element would return the end, which must not
// be read.
double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The start-up as the demo runs it: the data check before the terminal, then startShow.
struct StartupTimes {
    double checkMicros = 0;
    double startMicros = 0;
};

// Times the same steps as a normal run, frame by frame, and sorts the figures by section. Nothing
// is printed until all ticks are done, so the output does not disturb the measurements.
int bench(const Options& options, ShadeConverter& converter, const ShowFrames& show,
          const StartupTimes& startup) {
    std::vector<SectionTimes> times(kSections);
    // Room is set aside beforehand so that no list grows between measurements. Any one section can
    // hold at most lastTick frames, which makes that number enough for each.
    for (SectionTimes& t : times) {
        t.compose.reserve(static_cast<std::size_t>(options.lastTick));
        t.convert.reserve(static_cast<std::size_t>(options.lastTick));
        t.encode.reserve(static_cast<std::size_t>(options.lastTick));
        t.update.reserve(static_cast<std::size_t>(options.lastTick));
        t.ticks.reserve(static_cast<std::size_t>(options.lastTick));
    }
    CellBuffer cells{};
    std::string ansiBytes, updateBytes;
    ansiBytes.reserve(1 << 16);
    // What the demo sends an 80 x 50 tmux pane (256 colours): only what changed since the frame
    // before.
    TerminalFormat pane;
    pane.colour = ColourMode::Colour256;
    // Lives across the loop so that each update is measured against the frame before. Ticks ahead
    // of firstTick do not reach it, so the first frame counted is encoded against a screen nothing
    // has been sent to.
    const auto paneScreen = std::make_unique<ShownScreen>();
    LoopState state;
    for (int tick = 1; tick <= options.lastTick; ++tick) {
        advanceTicks(state, 1);
        auto start = std::chrono::steady_clock::now();
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        const double composeMicros = microsSince(start);
        // Earlier ticks are composed, to bring the buffers to the right state, but their times are
        // thrown away.
        if (tick < options.firstTick)
            continue;
        SectionTimes& t = times[static_cast<std::size_t>(state.section)];
        t.compose.push_back(composeMicros);
        t.ticks.push_back(tick);
        start = std::chrono::steady_clock::now();
        convertFrame(converter, *show.current, cells);
        t.convert.push_back(microsSince(start));
        start = std::chrono::steady_clock::now();
        encodeCells(cells, ColourMode::Palette16, kCellColumns, kCellRows, ansiBytes);
        t.encode.push_back(microsSince(start));
        start = std::chrono::steady_clock::now();
        encodeFrameUpdate(cells, pane, *paneScreen, updateBytes);
        t.update.push_back(microsSince(start));
    }
    std::printf("start-up: %.1f ms (data check %.1f ms, then the start of the show %.1f ms)\n",
                (startup.checkMicros + startup.startMicros) / 1000, startup.checkMicros / 1000,
                startup.startMicros / 1000);
    std::printf(
        "ticks %d..%d, microseconds per frame; worst: the tick of the section's slowest"
        " frame (total)\nencode: the whole screen in 16 colours; update: what the demo sends"
        " an 80x50 terminal in 256 colours (what changed)\n",
        options.firstTick, options.lastTick);
    std::printf("section  frames  compose med    max  convert med    max  encode med    max"
                "  update med    max   total med    max  worst\n");
    for (int s = 0; s < kSections; ++s) {
        const SectionTimes& t = times[static_cast<std::size_t>(s)];
        // A section the chosen ticks do not touch gets no line. This also guards the code below,
        // which reads the slowest frame and needs at least one.
        if (t.compose.empty())
            continue;
        std::vector<double> total(t.compose.size());
        for (std::size_t i = 0; i < total.size(); ++i)
            total[i] = t.compose[i] + t.convert[i] + t.encode[i];
        // The position of the slowest frame, the earliest if several tie. Its total and tick come
        // from that one frame, whereas the maximum of each single column may belong to a different
        // one.
        const std::size_t worst =
            static_cast<std::size_t>(std::max_element(total.begin(), total.end()) - total.begin());
        std::printf("%7d  %6zu  %11.1f %6.1f  %11.1f %6.1f  %10.1f %6.1f  %10.1f %6.1f  %10.1f "
                    "%6.1f  %5d\n",
                    s, t.compose.size(), median(t.compose), maximum(t.compose), median(t.convert),
                    maximum(t.convert), median(t.encode), maximum(t.encode), median(t.update),
                    maximum(t.update), median(total), total[worst], t.ticks[worst]);
    }
    return 0;
}

// Returns the exit status: 0 for success, 1 for a run that failed, 2 for arguments that cannot be
// run. Cheap requests are served first, then the show is checked and started once, and the chosen
// kind of run gets the converter and frames that come out of that.
int run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Options options;
    // Set before the arguments are read, so that --glyphs can still replace it.
    options.terminal.shapes = Shapes::Quadrants; // what most terminals get below 80x50
    const std::string bad = parseArguments(argc, argv, options);
    if (!bad.empty()) {
        std::fprintf(stderr, "zora6-frames: %s\n", bad.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // This and --describe need nothing from the show, so they come before the data is looked for
    // and work without it.
    if (!options.shadeTableFile.empty())
        return writeShadeTable(options.shadeTableFile);
    if (options.describe)
        return describe();
    // Only a folder named with --data is tested here; an empty name leaves the search to the host.
    if (!options.dataDir.empty() && !isDirectory(options.dataDir))
        return fail(options.dataDir, "no such data directory");
    HeadlessHost host(options.dataDir);
    std::string why;
    StartupTimes startup;
    auto start = std::chrono::steady_clock::now();
    if (!checkShowData(host, why)) {
        // The check names the program it was written for: this one's name leads the line.
        constexpr char kShowPrefix[] = "zora6: ";
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The size of the array counts the terminator, so 8 - 1 = 7 characters are
        // removed.
        if (why.rfind(kShowPrefix, 0) == 0)
            why.erase(0, sizeof kShowPrefix - 1);
        return failLine(why);
    }
    startup.checkMicros = microsSince(start);
    start = std::chrono::steady_clock::now();
    // The table's memory comes from a matching pair of functions, one to allocate and one to
    // release, passed together so that the converter gives it back the way it was obtained.
    ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
    // Has to come before startShow, which receives the converter: the start-up should already work
    // with these levels.
    if (options.havePalette)
        converter.setPalette(options.levels);
    const ShowFrames show = startShow(host, converter);
    startup.startMicros = microsSince(start);
    // parseArguments has ruled out combinations of these runs, so the order of the three tests
    // does not decide anything; with none of them chosen, the tick files are written.
    if (options.bench)
        return bench(options, converter, show, startup);
    if (!options.compareFile.empty())
        return compareScreenshot(options, converter, show);
    if (!options.video.path.empty()) {
        VideoFailure failure;
        if (writeVideo(options.video, host.dataPath("zora6.ogg"), converter, show, failure))
            return 0;
        // Printed before the signal is raised, since the program is not expected to get past that
        // call.
        failLine(failure.why);
        if (failure.signal) {
            // Ended as the signal ends a program, so that a shell loop stops as well: the
            // half-written file is already gone and the default action takes over.
            std::signal(failure.signal, SIG_DFL);
            std::raise(failure.signal);
        }
        return 1;
    }
    return writeFrames(options, converter, show);
}

} // namespace
} // namespace zora6

int main(int argc, char** argv) { return zora6::run(argc, argv); }
