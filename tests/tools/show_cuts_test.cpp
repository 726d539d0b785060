// The show over time, as a viewer sees it: the camera cuts of the 3-D scenes against the music
// as a listener hears it (each scene drawn alone at the animation frames the show plays, turned
// into cells; a cut is a tick where much of the picture changes at once, and the built zora6.ogg
// must have an accent, a sharp rise in loudness or brightness, within 0.1 s of it), and the
// stretches where zora6-frames shows a wholly black screen.
#include "images_fixture.h"

#include "core/frame.h"
#include "demo/schedule.h"
#include "display/cell_pixels.h"
#include "display/colour_converter.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zora6 {
namespace {

namespace fs = std::filesystem;

constexpr double kTickSeconds = 0.04; // tick k starts at (k - 1) x 40 ms

// What a cell shows from a distance: its ink and paper mixed by the shade's share of ink.
std::array<int, 3> shown(std::uint16_t cell) {
    const std::uint8_t character = cell & 0xFF, attribute = cell >> 8;
    const int ink = character == kLightShade    ? 1
                    : character == kMediumShade ? 2
                    : character == kDarkShade   ? 3
                                                : 4;
    const Rgb fg = consoleRgb(attribute & 15), bg = consoleRgb(attribute >> 4);
    return {(fg.red * ink + bg.red * (4 - ink)) / 4, (fg.green * ink + bg.green * (4 - ink)) / 4,
            (fg.blue * ink + bg.blue * (4 - ink)) / 4};
}

// Cells whose shown colour moves by more than a quarter of the range in some channel from one
// tick to the next. A fade moves every cell a little and flips a few to the next shade; a cut
// replaces the picture.
int jumped(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
    int n = 0;
    for (int i = 0; i < kCellCount; ++i) {
        const std::array<int, 3> x = shown(a[i]), y = shown(b[i]);
        n += std::abs(x[0] - y[0]) > 64 || std::abs(x[1] - y[1]) > 64 || std::abs(x[2] - y[2]) > 64;
    }
    return n;
}

// The decoded track per millisecond, mono: its mean square, and that of its first difference
// (a plain high-pass: what a crash or a click adds).
struct TrackPower {
    std::vector<double> level, bright;
};

TrackPower trackPower() {
    TrackPower power;
    OggVorbis_File file;
    if (ov_fopen((std::string(ZORA6_BINARY_DIR) + "/zora6.ogg").c_str(), &file) != 0)
        return power;
    const int rate = static_cast<int>(ov_info(&file, -1)->rate);
    const int channels = ov_info(&file, -1)->channels;
    const int perMs = rate / 1000;
    float** pcm = nullptr;
    int link = 0;
    long frames = 0;
    double sum = 0, sumBright = 0, previous = 0;
    int count = 0;
    while ((frames = ov_read_float(&file, &pcm, 4096, &link)) > 0)
        for (long i = 0; i < frames; ++i) {
            const double v = 0.5 * (pcm[0][i] + pcm[channels > 1 ? 1 : 0][i]);
            sum += v * v;
            sumBright += (v - previous) * (v - previous);
            previous = v;
            if (++count == perMs) {
                power.level.push_back(sum / count);
                power.bright.push_back(sumBright / count);
                sum = sumBright = 0;
                count = 0;
            }
        }
    ov_clear(&file);
    return power;
}

double levelDb(const std::vector<double>& power, int fromMs, int toMs) {
    double sum = 0;
    for (int ms = std::max(0, fromMs); ms < toMs && ms < static_cast<int>(power.size()); ++ms)
        sum += power[ms];
    return 10.0 * std::log10(std::max(sum / std::max(1, toMs - fromMs), 1e-12));
}

// The strongest rise within 0.1 s of a moment, in loudness or in brightness: the 50 ms after
// a point against the 50 ms before it, in dB, over every point of the window.
double strongestRise(const TrackPower& power, double seconds) {
    const int at = static_cast<int>(seconds * 1000.0);
    double best = -1e9;
    for (int ms = at - 100; ms <= at + 100; ++ms)
        for (const std::vector<double>* p : {&power.level, &power.bright})
            best = std::max(best, levelDb(*p, ms, ms + 50) - levelDb(*p, ms - 50, ms));
    return best;
}

// The cells of a scene drawn alone, at one animation frame.
std::vector<std::uint16_t> sceneCells(Scene& scene, int animationFrame) {
    static const ShadeConverter converter = [] {
        ShadeConverter c;
        c.buildTable();
        return c;
    }();
    FrameBuffer frame{};
    setTargetFrame(&frame);
    renderScene(animationFrame, frame, scene);
    setTargetFrame(nullptr);
    CellBuffer cells;
    converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth, 0,
                         0, cells.cells);
    return std::vector<std::uint16_t>(std::begin(cells.cells), std::end(cells.cells));
}

// The ticks at which a scene's picture jumps: a twentieth of the screen changes at once, four
// times as much as the median of the half second around it (a camera cut; the tower's old
// wipe at 2621 changed 259 cells against 7-9 around, the landscape's cross-fade into the dice
// changes 400-900 a tick and is no cut).
std::vector<int> cutsOf(Scene& scene, int first, int last, int (*frameAt)(int)) {
    std::vector<std::vector<std::uint16_t>> ticks;
    for (int tick = first; tick <= last; ++tick)
        ticks.push_back(sceneCells(scene, frameAt(tick)));
    std::vector<int> change(ticks.size(), 0), cuts;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        change[i] = jumped(ticks[i - 1], ticks[i]);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        std::vector<int> around;
        for (std::size_t j = i >= 12 ? i - 12 : 1; j <= std::min(ticks.size() - 1, i + 12); ++j)
            if (j != i)
                around.push_back(change[j]);
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        if (change[i] >= kCellCount / 20 && change[i] >= 4 * around[around.size() / 2])
            cuts.push_back(first + static_cast<int>(i));
    }
    return cuts;
}

using ShowCuts = testing::GeneratedArchiveTest;

TEST_F(ShowCuts, EveryCutInTheScenesLandsOnAnAccent) {
    const TrackPower power = trackPower();
    ASSERT_GT(power.level.size(), 170000u) << "zora6.ogg does not decode";
    std::optional<Scene> dice = tryLoadScene("gimmesix.zcb"), tower = tryLoadScene("tower.zcb"),
                         woman = tryLoadScene("woman.zcb");
    ASSERT_TRUE(dice && tower && woman);
    std::vector<int> cuts = cutsOf(*dice, 1951, 2500, [](int k) { return k - 1950; });
    for (int k : cutsOf(*tower, 2501, 3300, [](int k) { return k - 2500; }))
        cuts.push_back(k);
    for (int k : cutsOf(*woman, 3301, 4199, womanSceneFrame))
        cuts.push_back(k);
    // The tower is drawn without clearing: its trails vanish where its backdrop starts to
    // repaint the whole frame, which reads as a cut too.
    bool wipes = false;
    for (int frame = 1; frame <= 800 && !wipes; ++frame) {
        FrameBuffer marked;
        std::fill(std::begin(marked.pixels), std::end(marked.pixels), 0x00FF00FFu);
        setTargetFrame(&marked);
        renderScene(frame, marked, *tower);
        setTargetFrame(nullptr);
        wipes = std::count(std::begin(marked.pixels), std::end(marked.pixels), 0x00FF00FFu) == 0;
        if (wipes)
            cuts.push_back(2500 + frame);
    }
    ASSERT_TRUE(wipes) << "the tower's backdrop never repaints the frame";
    for (const int tick : cuts) {
        const double seconds = (tick - 1) * kTickSeconds;
        // An accent: 3 dB louder or brighter at once, as every section change of the track
        // is (a held passage rises by 1 dB or so).
        EXPECT_GE(strongestRise(power, seconds), 3.0)
            << "the cut at tick " << tick << " (" << seconds << " s) has no accent within 0.1 s";
    }
    RecordProperty("cuts", static_cast<int>(cuts.size()));
}

// The cells of every tick from first to last, as zora6-frames writes them.
std::vector<std::vector<std::uint16_t>> play(int first, int last) {
    const fs::path dir = fs::temp_directory_path() / ("zora6-black-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string command = std::string(ZORA6_BINARY_DIR) + "/zora6-frames --data " +
                                ZORA6_BINARY_DIR + " --ticks " + std::to_string(first) + ".." +
                                std::to_string(last) + " --cells --out " + dir.string() +
                                " >/dev/null";
    const int status = std::system(command.c_str());
    std::vector<std::vector<std::uint16_t>> ticks;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        for (int tick = first; tick <= last; ++tick) {
            char name[32];
            std::snprintf(name, sizeof name, "cells-%04d.bin", tick);
            std::ifstream in(dir / name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.size() != kCellCount * 2)
                break;
            std::vector<std::uint16_t> cells(kCellCount);
            std::memcpy(cells.data(), bytes.data(), bytes.size());
            ticks.push_back(std::move(cells));
        }
    fs::remove_all(dir);
    return ticks;
}

// A cell a terminal shows all black: black ink, and black paper wherever the shade lets it show.
bool pureBlack(std::uint16_t cell) {
    const std::uint8_t attribute = cell >> 8;
    return (attribute & 15) == 0 && ((attribute >> 4) == 0 || (cell & 0xFF) == kFullBlock);
}

TEST(ShowBlack, NoWhollyBlackScreenLastsHalfASecondOutsideTheScheduledFade) {
    // The whole show (ticks 1-4290). The one stretch allowed is the schedule's own fade to
    // black and back: the title card fades to level 0 at tick 590 and the landscape rises
    // from level 1 at 591, so the screen is black from about 584 until the landscape's
    // brightest ground passes the darkest shade, about 620. Anything else lasts 0.5 s (12
    // ticks) at most.
    const std::vector<std::vector<std::uint16_t>> ticks = play(1, 4290);
    ASSERT_EQ(ticks.size(), 4290u);
    int start = 0;
    for (int tick = 1; tick <= 4291; ++tick) {
        const bool black =
            tick <= 4290 && std::all_of(ticks[tick - 1].begin(), ticks[tick - 1].end(), pureBlack);
        if (black && start == 0)
            start = tick;
        if (black || start == 0)
            continue;
        const int last = tick - 1;
        const bool scheduledFade = start >= 575 && last <= 625;
        if (!scheduledFade) {
            EXPECT_LE(last - start + 1, 12) << "black from tick " << start << " to " << last;
        }
        start = 0;
    }
}

} // namespace
} // namespace zora6
