// small_picture_measure: the small picture against chafa's, side by side in one run. For each
// tick the show's frame is composed, our bytes for a terminal of the given size are made (the
// shapes asked for, and the half blocks of the cells' looks as they were before), chafa is run
// on the same frame (`chafa -f symbols --size COLSxROWS --colors full|256`, its default
// symbols), and each picture is drawn as a terminal draws it (8 x 16 pixel cells, the shapes
// of tests/support/terminal_picture.h), scaled to 160 x 100 and compared with the frame: SSIM
// of the luminance and the mean colour error (8-bit RGB). The drawings are written as PPM for
// a text recogniser (scripts/measure-small runs tesseract on them).
//
//   small_picture_measure DATA_DIR OUT_DIR COLSxROWS true|256|16 SHAPES TICK...
//   small_picture_measure DATA_DIR OUT_DIR COLSxROWS true|256|16 SHAPES stream [TICK...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/cell_encoder.h"
#include "display/colour_converter.h"
#include "support/terminal_picture.h"

namespace {

using namespace zora6;
using namespace zora6::testing;

bool writePpm(const std::string& path, const RgbImage& image) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6 %d %d 255\n", image.width, image.height);
    const bool ok = std::fwrite(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
    return std::fclose(f) == 0 && ok;
}

// Standard output of a command, or false when it failed.
bool runCapture(const std::string& command, std::string& out) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return false;
    char buffer[65536];
    std::size_t n = 0;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Figures {
    double ssim = 0, error = 0;
    int unknown = 0;
    std::size_t bytes = 0;
};

Figures measure(const std::string& bytes, int columns, int rows, const RgbImage& frame,
                const std::string& ppm) {
    Figures f;
    RgbImage drawn;
    const RgbImage shown = pictureAsFrame(bytes, columns, rows, &f.unknown, &drawn);
    f.ssim = luminanceSsim(shown, frame);
    f.error = meanColourError(shown, frame);
    f.bytes = bytes.size();
    writePpm(ppm, drawn);
    return f;
}

// chafa's default symbols for a picture file, at the format's size and colours.
std::string chafaCommand(const TerminalFormat& format, const std::string& ppm) {
    return "chafa -f symbols --size " + std::to_string(format.columns) + "x" +
           std::to_string(format.rows) + " --colors " +
           (format.colour == ColourMode::TrueColour  ? "full"
            : format.colour == ColourMode::Colour256 ? "256"
                                                     : "16") +
           " '" + ppm + "'";
}

// The whole show as the terminal layer sends it (what changed, frame after frame), ours
// against the cells' half blocks: the bytes, by section, and what the stream leaves on the
// terminal (played on the terminal model) against the frame, beside the whole frame's picture:
// the mean colour error at every 10th tick, SSIM and error at the ticks given (and the drawing
// of what the stream leaves there, OUT_DIR/tick-T-stream.ppm), and chafa's picture of the same
// frame where chafa is installed.
int measureStream(const std::string& dataDir, const std::string& outDir,
                  const TerminalFormat& format, const std::string& name, int tickCount,
                  char** tickArgs) {
    std::vector<int> ticks;
    for (int i = 0; i < tickCount; ++i)
        ticks.push_back(std::atoi(tickArgs[i]));
    HeadlessHost host(dataDir);
    std::string why;
    if (!checkShowData(host, why)) {
        std::fprintf(stderr, "small_picture_measure: %s\n", why.c_str());
        return 1;
    }
    ShadeConverter converter;
    const ShowFrames show = startShow(host, converter);
    LoopState state;
    auto ours = std::make_unique<ShownScreen>(), before = std::make_unique<ShownScreen>();
    TerminalScreen screen(format.columns, format.rows);
    TerminalPlayer player(screen);
    std::string bytes, whole;
    constexpr int kSections = 22;
    std::size_t oursBytes[kSections] = {}, beforeBytes[kSections] = {};
    int sectionTicks[kSections] = {};
    double streamError = 0, wholeError = 0;
    int measured = 0;
    double listedFigures[4] = {}; // SSIM and error of the stream's picture, of the whole frame's
    int listedCount = 0, chafaTicks = 0, streamBetter = 0;
    CellBuffer cells{};
    while (state.tickCount < 4290) {
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cells.cells);
        const int section = std::clamp(static_cast<int>(state.section), 0, kSections - 1);
        ++sectionTicks[section];
        encodeFrameUpdate(show.current, cells, format, *ours, bytes);
        oursBytes[section] += bytes.size();
        player.play(bytes);
        encodeFrameUpdate(cells, format, *before, bytes);
        beforeBytes[section] += bytes.size();
        const bool listed = std::find(ticks.begin(), ticks.end(), state.tickCount) != ticks.end();
        if (state.tickCount % 10 != 0 && !listed)
            continue;
        const RgbImage frame = frameImage(*show.current);
        const RgbImage drawn =
            renderScreen(screen, screen.left, screen.top, screen.right, screen.bottom, 8, 16);
        const RgbImage streamed = resampleArea(drawn, kFrameWidth, kFrameHeight);
        if (listed) // what the stream leaves, drawn as a terminal draws it
            writePpm(outDir + "/tick-" + std::to_string(state.tickCount) + "-stream.ppm", drawn);
        encodeFrame(*show.current, cells, format, whole);
        const RgbImage wholeFrame = pictureAsFrame(whole, format.columns, format.rows);
        if (state.tickCount % 10 == 0) {
            streamError += meanColourError(streamed, frame);
            wholeError += meanColourError(wholeFrame, frame);
            ++measured;
        }
        if (listed) {
            const double figures[4] = {
                luminanceSsim(streamed, frame), meanColourError(streamed, frame),
                luminanceSsim(wholeFrame, frame), meanColourError(wholeFrame, frame)};
            for (int k = 0; k < 4; ++k)
                listedFigures[k] += figures[k];
            ++listedCount;
            // chafa's picture of the same frame, as the whole-frame table measures it.
            const std::string stem = outDir + "/tick-" + std::to_string(state.tickCount) + "-";
            writePpm(stem + "frame.ppm", frame);
            std::string chafa;
            const bool haveChafa = runCapture(chafaCommand(format, stem + "frame.ppm"), chafa);
            Figures c;
            if (haveChafa) {
                c = measure(chafa, format.columns, format.rows, frame, stem + "chafa.ppm");
                ++chafaTicks;
                streamBetter += figures[0] > c.ssim && figures[1] < c.error;
            }
            std::printf("%5d  stream ssim %.3f error %6.2f   whole frame ssim %.3f error %6.2f"
                        "   chafa %s %.3f error %6.2f\n",
                        state.tickCount, figures[0], figures[1], figures[2], figures[3],
                        haveChafa ? "ssim" : "missing", c.ssim, c.error);
        }
    }
    std::size_t oursTotal = 0, beforeTotal = 0;
    for (int k = 0; k < kSections; ++k) {
        oursTotal += oursBytes[k];
        beforeTotal += beforeBytes[k];
        if (sectionTicks[k] > 0)
            std::printf("  section %2d, %4d ticks: %9zu bytes, the cells' half blocks %9zu "
                        "(%.2fx)\n",
                        k, sectionTicks[k], oursBytes[k], beforeBytes[k],
                        static_cast<double>(oursBytes[k]) /
                            static_cast<double>(std::max<std::size_t>(1, beforeBytes[k])));
    }
    std::printf("the show's stream, %s: %zu bytes, the cells' half blocks %zu (%.2fx)\n",
                name.c_str(), oursTotal, beforeTotal,
                static_cast<double>(oursTotal) / static_cast<double>(beforeTotal));
    std::printf("mean colour error at every 10th tick: the stream's picture %.2f, whole frames "
                "%.2f\n",
                streamError / std::max(1, measured), wholeError / std::max(1, measured));
    if (listedCount > 0)
        std::printf("mean over the ticks given: the stream's picture ssim %.4f error %.2f, whole "
                    "frames ssim %.4f error %.2f\n",
                    listedFigures[0] / listedCount, listedFigures[1] / listedCount,
                    listedFigures[2] / listedCount, listedFigures[3] / listedCount);
    if (chafaTicks > 0)
        std::printf("the stream's picture better than chafa on both: %d of %d ticks\n",
                    streamBetter, chafaTicks);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int columns = 0, rows = 0;
    if (argc < 7 || std::sscanf(argv[3], "%dx%d", &columns, &rows) != 2 || columns < 1 ||
        rows < 1) {
        std::fprintf(stderr, "usage: small_picture_measure DATA_DIR OUT_DIR COLSxROWS true|256|16 "
                             "halves|quadrants|sextants TICK...\n");
        return 2;
    }
    const std::string dataDir = argv[1], outDir = argv[2], mode = argv[4], shapes = argv[5];
    TerminalFormat format;
    format.columns = columns;
    format.rows = rows;
    format.colour = mode == "256"  ? ColourMode::Colour256
                    : mode == "16" ? ColourMode::Palette16
                                   : ColourMode::TrueColour;
    format.shapes = shapes == "halves"     ? Shapes::Halves
                    : shapes == "sextants" ? Shapes::Sextants
                                           : Shapes::Quadrants;
    if (std::string(argv[6]) == "stream")
        return measureStream(dataDir, outDir, format, shapes + " " + mode, argc - 7, argv + 7);
    std::vector<int> ticks;
    for (int i = 6; i < argc; ++i)
        ticks.push_back(std::atoi(argv[i]));
    std::sort(ticks.begin(), ticks.end()); // the show is composed forwards, once

    HeadlessHost host(dataDir);
    std::string why;
    if (!checkShowData(host, why)) {
        std::fprintf(stderr, "small_picture_measure: %s\n", why.c_str());
        return 1;
    }
    ShadeConverter converter;
    const ShowFrames show = startShow(host, converter);
    LoopState state;
    std::printf("%5s  %-22s %6s %6s %8s  %-22s %6s %6s %8s  %-22s %6s %6s %8s\n", "tick", "ours",
                "ssim", "error", "bytes", "chafa", "ssim", "error", "bytes", "cells' halves",
                "ssim", "error", "bytes");
    int better = 0, measured = 0;
    for (int tick : ticks) {
        while (state.tickCount < tick) {
            advanceTicks(state, 1);
            composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        }
        CellBuffer cells{};
        converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cells.cells);
        const RgbImage frame = frameImage(*show.current);
        const std::string stem = outDir + "/tick-" + std::to_string(tick) + "-" + mode + "-";
        writePpm(stem + "frame.ppm", frame);
        std::string ours, before, chafa;
        encodeFrame(*show.current, cells, format, ours);
        encodeFrame(cells, format, before);
        const std::string command = "chafa -f symbols --size " + std::to_string(columns) + "x" +
                                    std::to_string(rows) + " --colors " +
                                    (mode == "true" ? "full" : mode) + " '" + stem + "frame.ppm'";
        const bool haveChafa = runCapture(command, chafa);
        const Figures o = measure(ours, columns, rows, frame, stem + "ours.ppm");
        const Figures b = measure(before, columns, rows, frame, stem + "cells.ppm");
        Figures c;
        if (haveChafa)
            c = measure(chafa, columns, rows, frame, stem + "chafa.ppm");
        std::printf("%5d  %-22s %6.3f %6.1f %8zu  %-22s %6.3f %6.1f %8zu  %-22s %6.3f %6.1f %8zu\n",
                    tick, (shapes + " " + mode).c_str(), o.ssim, o.error, o.bytes,
                    haveChafa
                        ? (c.unknown ? ("chafa (" + std::to_string(c.unknown) + " unknown)").c_str()
                                     : "chafa")
                        : "chafa missing",
                    c.ssim, c.error, c.bytes, "halves of looks", b.ssim, b.error, b.bytes);
        if (haveChafa) {
            ++measured;
            better += o.ssim > c.ssim && o.error < c.error;
        }
    }
    std::printf("better than chafa on both: %d of %d ticks\n", better, measured);
    return 0;
}
