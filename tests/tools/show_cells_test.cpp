// What a viewer sees of the generated show in the cells: zora6-frames plays the real data,
// and each test measures one thing a person would notice, at the ticks where it happens.
#include "images_fixture.h"

#include "core/frame.h"
#include "display/colour_converter.h"
#include "demo/schedule.h"
#include "draw2d/bitmap_font.h"
#include "effects/pictures.h"
#include "effects/zooming_words.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zora6::testing {
namespace {

namespace fs = std::filesystem;

// The raw frames of ticks first..last (every `every`th), as zora6-frames composes them.
class ShowFrames {
public:
    ShowFrames(int first, int last, int every) {
        dir_ = fs::temp_directory_path() /
               ("zora6-cells-" + std::to_string(first) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        const std::string command = std::string(ZORA6_BINARY_DIR) + "/zora6-frames --data " +
                                    ZORA6_BINARY_DIR + " --ticks " + std::to_string(first) + ".." +
                                    std::to_string(last) + " --every " + std::to_string(every) +
                                    " --raw --out " + dir_.string() + " >/dev/null";
        const int status = std::system(command.c_str());
        ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~ShowFrames() { fs::remove_all(dir_); }
    ShowFrames(const ShowFrames&) = delete;
    ShowFrames& operator=(const ShowFrames&) = delete;

    bool ok() const { return ok_; }

    // The frame of the tick; false when the tool did not write it.
    bool frame(int tick, FrameBuffer& out) const {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04d.raw", tick);
        std::ifstream in(dir_ / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() != sizeof out.pixels)
            return false;
        std::memcpy(out.pixels, bytes.data(), bytes.size());
        return true;
    }

private:
    fs::path dir_;
    bool ok_ = false;
};

const ShadeConverter& converter() {
    static const ShadeConverter built = [] {
        ShadeConverter c;
        c.buildTable();
        return c;
    }();
    return built;
}

CellBuffer cellsOf(const FrameBuffer& frame) {
    CellBuffer cells;
    converter().convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth,
                           0, 0, cells.cells);
    return cells;
}

int channel(Pixel p, int c) { return static_cast<int>((p >> (8 * c)) & 0xFF); }

// A cell a terminal shows all black: black ink, and black paper wherever the shade lets it show.
bool pureBlack(Cell cell) {
    const std::uint8_t attribute = cellAttribute(cell);
    return (attribute & 15) == 0 && ((attribute >> 4) == 0 || cellCharacter(cell) == kFullBlock);
}

struct Colour {
    double c[3];
};

// What a cell shows from a distance: its ink and paper mixed by the shade's share of ink.
Colour shownColour(Cell cell) {
    const std::uint8_t attribute = cellAttribute(cell);
    const double ink = cellCharacter(cell) == kLightShade    ? 0.25
                       : cellCharacter(cell) == kMediumShade ? 0.5
                       : cellCharacter(cell) == kDarkShade   ? 0.75
                                                             : 1.0;
    const PaletteEntry& fg = ConsolePalette[attribute & 15];
    const PaletteEntry& bg = ConsolePalette[attribute >> 4];
    const int f[3] = {fg.red, fg.green, fg.blue}, b[3] = {bg.red, bg.green, bg.blue};
    Colour out{};
    for (int c = 0; c < 3; ++c)
        out.c[c] = (ink * f[c] + (1.0 - ink) * b[c]) * 255.0 / 63.0;
    return out;
}

// The average colour of the 2 x 2 pixels behind cell (x, y).
Colour blockColour(const FrameBuffer& frame, int x, int y) {
    Colour out{};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            for (int c = 0; c < 3; ++c)
                out.c[c] += channel(frame.pixels[(2 * y + dy) * kFrameWidth + 2 * x + dx], c) / 4.0;
    return out;
}

TEST(ShowCells, TheInvitationLandscapeKeepsItsGroundOutOfBlack) {
    // Section 14 after its fade-in, every 5th tick: the dim places of the ground (under a
    // cloud, on a slope turned from the light) still show as shades of their colour. Over
    // every 100 ticks (4 s, 20 frames) at most a tenth of the cells are black, the texts'
    // shadows included.
    const ShowFrames show(845, 1950, 5);
    ASSERT_TRUE(show.ok());
    std::vector<long long> black;
    for (int tick = 845; tick <= 1950; tick += 5) {
        FrameBuffer frame;
        ASSERT_TRUE(show.frame(tick, frame)) << tick;
        const CellBuffer shown = cellsOf(frame);
        black.push_back(std::count_if(std::begin(shown.cells), std::end(shown.cells), pureBlack));
    }
    double worst = 0;
    int worstTick = 0;
    for (std::size_t first = 0; first + 20 <= black.size(); ++first) {
        long long n = 0;
        for (std::size_t i = first; i < first + 20; ++i)
            n += black[i];
        const double share = static_cast<double>(n) / (20.0 * kCellCount);
        if (share > worst)
            worst = share, worstTick = 845 + 5 * static_cast<int>(first);
    }
    EXPECT_LE(worst, 0.10) << "black cells over ticks " << worstTick << "-" << worstTick + 99;
}

using ShowPictures = GeneratedArchiveTest;

TEST_F(ShowPictures, TheFirstLogoShowsWholeAtFullBrightnessForHalfASecondBeforeItsFade) {
    // The sine ramp's curtain narrows over the logo and its fade starts after tick 180: from
    // some tick on, every pixel of the logo's art (all but its dark backdrop) stands in the
    // frame exactly as in the picture, through tick 180; that must be 13 ticks (0.52 s).
    const std::optional<Picture> logo = loadPicture("brynlogo.pcx");
    ASSERT_TRUE(logo.has_value());
    const ShowFrames show(101, 180, 1);
    ASSERT_TRUE(show.ok());
    auto art = [](Pixel p) { return channel(p, 0) + channel(p, 1) + channel(p, 2) > 160; };
    ASSERT_GT(std::count_if(logo->pixels.begin(), logo->pixels.end(), art), 1000);
    int wholeFrom = 0;
    for (int tick = 101; tick <= 180; ++tick) {
        FrameBuffer frame;
        ASSERT_TRUE(show.frame(tick, frame)) << tick;
        bool whole = true;
        for (int i = 0; i < kPicturePixels && whole; ++i)
            if (art(logo->pixels[i]))
                whole =
                    (frame.pixels[20 * kFrameWidth + i] & 0xFFFFFF) == (logo->pixels[i] & 0xFFFFFF);
        if (!whole)
            wholeFrom = 0;
        else if (wholeFrom == 0)
            wholeFrom = tick;
    }
    ASSERT_GT(wholeFrom, 0) << "the logo is never whole at full brightness";
    EXPECT_LE(wholeFrom, 180 - 12) << "whole from tick " << wholeFrom;
}

TEST(ShowCells, TheZoraCardKeepsItsColoursInTheCells) {
    // At full brightness (tick 500) the card's cells show its colours closely, and its gold
    // (the lettering and its glow) stays gold: as much green as two thirds of its red.
    const ShowFrames show(500, 500, 1);
    ASSERT_TRUE(show.ok());
    FrameBuffer frame;
    ASSERT_TRUE(show.frame(500, frame));
    const CellBuffer shown = cellsOf(frame);
    double error = 0;
    int cells = 0, gold = 0, goldKept = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 0; x < kCellColumns; ++x, ++cells) {
            const Colour want = blockColour(frame, x, y);
            const Colour got = shownColour(shown.cells[y * kCellColumns + x]);
            double d = 0;
            for (int c = 0; c < 3; ++c)
                d += (want.c[c] - got.c[c]) * (want.c[c] - got.c[c]);
            error += std::sqrt(d);
            if (want.c[0] > 80 && want.c[1] > 0.6 * want.c[0] && want.c[2] < 0.5 * want.c[0]) {
                ++gold;
                goldKept += got.c[1] >= 0.67 * got.c[0] && got.c[0] > 0;
            }
        }
    EXPECT_LE(error / cells, 16.0);
    ASSERT_GT(gold, 100);
    EXPECT_GE(goldKept, gold * 9 / 10);
}

// Labels the 4-connected groups of cells (x, y) for which `in` holds, inside `region` (a cell
// index list, or all cells of rows 0..rows-1 when empty); returns one cell list per group.
template <typename In>
std::vector<std::vector<int>> groupsOf(const std::vector<int>& region, In in) {
    std::vector<char> wanted(kCellCount, 0), seen(kCellCount, 0);
    for (int c : region)
        wanted[c] = in(c);
    std::vector<std::vector<int>> groups;
    for (int start : region) {
        if (!wanted[start] || seen[start])
            continue;
        std::vector<int> group{start}, stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            const int x = c % kCellColumns, y = c / kCellColumns;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= kCellColumns || n[1] >= kCellRows)
                    continue;
                const int d = n[1] * kCellColumns + n[0];
                if (wanted[d] && !seen[d]) {
                    seen[d] = 1;
                    group.push_back(d);
                    stack.push_back(d);
                }
            }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

TEST(ShowCells, EveryLandedDieShowsCountablePips) {
    // From tick 2480 to the fade: six dice stand apart on the black ground above the title;
    // on each, its pips (navy on the ivory dice, white on the red one) are separate marks in
    // the cells, at least six of them, the six on top.
    const ShowFrames show(2480, 2490, 2);
    ASSERT_TRUE(show.ok());
    for (int tick = 2480; tick <= 2490; tick += 2) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        FrameBuffer frame;
        ASSERT_TRUE(show.frame(tick, frame));
        const CellBuffer shown = cellsOf(frame);
        std::vector<int> aboveTitle;
        for (int c = 0; c < 40 * kCellColumns; ++c)
            aboveTitle.push_back(c);
        std::vector<std::vector<int>> dice =
            groupsOf(aboveTitle, [&](int c) { return !pureBlack(shown.cells[c]); });
        std::erase_if(dice, [](const std::vector<int>& g) { return g.size() < 12; });
        ASSERT_EQ(dice.size(), 6u);
        int red = 0;
        for (const std::vector<int>& die : dice) {
            double r = 0, b = 0;
            for (int c : die) {
                r += shownColour(shown.cells[c]).c[0];
                b += shownColour(shown.cells[c]).c[2];
            }
            const bool bigRed = r > 2 * b;
            red += bigRed;
            const auto pip = [&](int c) {
                const Colour k = shownColour(shown.cells[c]);
                return bigRed ? std::min({k.c[0], k.c[1], k.c[2]}) > 120
                              : k.c[2] > k.c[0] + 30 && k.c[2] > k.c[1] + 30;
            };
            EXPECT_GE(groupsOf(die, pip).size(), 6u)
                << (bigRed ? "the red die" : "an ivory die") << " at cell " << die[0] % kCellColumns
                << ", " << die[0] / kCellColumns;
        }
        EXPECT_EQ(red, 1);
    }
}

// The pixels a text covers when the schedule draws it (shadowed: also two pixels right and
// down), drawn alone into a black frame.
std::vector<char> textMask(const BitmapFont& font, int x, int y, const char* text, bool shadowed) {
    FrameBuffer frame{};
    drawText(font, frame, x, y, text, BlendMode::Add, 255, 16777215);
    if (shadowed)
        drawText(font, frame, x + 2, y + 2, text, BlendMode::Add, 255, 16777215);
    std::vector<char> mask(kFramePixels);
    for (int i = 0; i < kFramePixels; ++i)
        mask[i] = (frame.pixels[i] & 0xFFFFFF) != 0;
    return mask;
}

// The pixels a scene covers at an animation frame, drawn alone into a black frame; rows
// outside [top, bottom] left out (a letterbox).
std::vector<char> sceneMask(Scene& scene, int animationFrame, FrameBuffer& frame, int top = 0,
                            int bottom = kFrameHeight - 1) {
    frame = {};
    setTargetFrame(&frame);
    renderScene(animationFrame, frame, scene);
    setTargetFrame(nullptr);
    std::vector<char> mask(kFramePixels, 0);
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            mask[y * kFrameWidth + x] = (frame.pixels[y * kFrameWidth + x] & 0xFFFFFF) != 0;
    return mask;
}

// The figure alone: her scene without the night-blue backdrop that fills every frame.
std::optional<Scene> figureScene() {
    std::optional<Scene> woman = tryLoadScene("woman.zcb");
    if (woman)
        for (SceneMesh& mesh : woman->meshes)
            if (mesh.node.name == "backdrop")
                mesh.groups.clear();
    return woman;
}

int overlap(const std::vector<char>& a, const std::vector<char>& b) {
    int n = 0;
    for (int i = 0; i < kFramePixels; ++i)
        n += a[i] && b[i];
    return n;
}

TEST_F(ShowPictures, TheTowerStandsWholeBesideTheCredits) {
    // From the first tick of the credits' section (2621, scene frame 121) until the words
    // take over (3050): the tower's gallery and red roof are in the picture above its shaft,
    // and no credit (with its shadow) touches a pixel of the tower.
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    std::optional<Scene> tower = tryLoadScene("tower.zcb");
    ASSERT_TRUE(tower.has_value());
    const std::vector<char> heading = textMask(*font, 12, 7, "demo\ncredits:", true);
    const std::vector<char> code = textMask(*font, 12, 47, "code by\n  Orin", true);
    const std::vector<char> music = textMask(*font, 12, 47, "music by\n  Kestrel", true);
    for (int tick = 2621; tick < 3050; tick += 3) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        FrameBuffer frame;
        const std::vector<char> shape = sceneMask(*tower, tick - 2500, frame);
        EXPECT_EQ(overlap(shape, heading), 0);
        EXPECT_EQ(overlap(shape, tick < 2850 ? code : music), 0);
        // The roof: red pixels; its lowest row, the last with a run of them (a red brick or
        // two in the shaft is not the roof).
        int roof = 0, lowestRoof = -1, shaft = 0;
        for (int y = 0; y < kFrameHeight; ++y) {
            int inRow = 0;
            for (int x = 0; x < kFrameWidth; ++x) {
                const Pixel p = frame.pixels[y * kFrameWidth + x];
                const int r = channel(p, 0), g = channel(p, 1), b = channel(p, 2);
                inRow += r > 50 && 5 * r > 8 * g && 5 * r > 8 * b;
            }
            roof += inRow;
            if (inRow >= 6)
                lowestRoof = y;
        }
        for (int i = (lowestRoof + 1) * kFrameWidth; lowestRoof >= 0 && i < kFramePixels; ++i)
            shaft += shape[i];
        EXPECT_GE(roof, 60) << "the roof is not in the picture";
        EXPECT_GE(shaft, 300) << "little of the tower below its roof";
    }
}

TEST_F(ShowPictures, TheTowerIsNotCutByTheFrameWhileWordsAreOverIt) {
    // From the credits (2621) to the end of the zooming words (3299), on every tick: the
    // tower's roof, spire and sides stay inside the frame; only its shaft may run out at the
    // bottom edge (it stands on the ground below the picture).
    std::optional<Scene> tower = tryLoadScene("tower.zcb");
    ASSERT_TRUE(tower.has_value());
    for (int tick = 2621; tick < 3300; ++tick) {
        FrameBuffer frame;
        const std::vector<char> shape = sceneMask(*tower, tick - 2500, frame);
        int top = 0, sides = 0;
        for (int x = 0; x < kFrameWidth; ++x)
            top += shape[x];
        for (int y = 0; y < kFrameHeight; ++y)
            sides += shape[y * kFrameWidth] + shape[y * kFrameWidth + kFrameWidth - 1];
        EXPECT_EQ(top, 0) << "the tower touches the top edge at tick " << tick;
        EXPECT_EQ(sides, 0) << "the tower touches a side edge at tick " << tick;
    }
}

TEST_F(ShowPictures, TheDiceAreNotCutByTheFrameUnderTheirTitle) {
    // While "gimme six!" is written under them (2401-2500), and for the rolling second before
    // (from 2376), no die touches an edge of the frame.
    std::optional<Scene> dice = tryLoadScene("gimmesix.zcb");
    ASSERT_TRUE(dice.has_value());
    int touching = 0, first = 0, last = 0;
    for (int tick = 2376; tick <= 2500; ++tick) {
        FrameBuffer frame;
        const std::vector<char> shape = sceneMask(*dice, tick - 1950, frame);
        int edge = 0;
        for (int x = 0; x < kFrameWidth; ++x)
            edge += shape[x] + shape[(kFrameHeight - 1) * kFrameWidth + x];
        for (int y = 0; y < kFrameHeight; ++y)
            edge += shape[y * kFrameWidth] + shape[y * kFrameWidth + kFrameWidth - 1];
        if (edge > 0) {
            first = first ? first : tick;
            last = tick;
            ++touching;
        }
    }
    EXPECT_EQ(touching, 0) << "dice on the frame's edge at " << touching << " ticks, " << first
                           << "-" << last;
}

// The dice scene's title written one pixel up and left of where the show writes it (9, 80):
// there every dot of it covers whole cells. Its ink pixels.
std::vector<char> diceTitleOnTheGrid(const BitmapFont& font) {
    FrameBuffer frame{};
    drawText(font, frame, 8, 79, "gimme six!", BlendMode::Add, 255, 16777215);
    std::vector<char> ink(kFramePixels);
    for (int p = 0; p < kFramePixels; ++p)
        ink[p] = (frame.pixels[p] & 0xFF) >= 128;
    return ink;
}

TEST_F(ShowPictures, TheDiceTitlesLightLiesOnTheTitleLaidOnTheGrid) {
    // The light under "gimme six!" is the title itself on whole cells, nothing more, lit
    // from the title's first tick (2401, frame 451) and rising with it to white by frame 540.
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    std::optional<Scene> light = tryLoadScene("gimmesix.zcb");
    ASSERT_TRUE(light.has_value());
    std::erase_if(light->meshes,
                  [](const SceneMesh& mesh) { return !mesh.node.name.starts_with("glow"); });
    ASSERT_FALSE(light->meshes.empty());
    const std::vector<char> title = diceTitleOnTheGrid(*font);
    int last = 0;
    for (int animationFrame = 1; animationFrame <= 550; ++animationFrame) {
        FrameBuffer frame;
        const std::vector<char> lit = sceneMask(*light, animationFrame, frame);
        int grey = 0, shown = 0, wrong = 0;
        for (int p = 0; p < kFramePixels; ++p) {
            grey = std::max(grey, channel(frame.pixels[p], 0));
            shown += lit[p];
            wrong += lit[p] != title[p];
        }
        // Nothing before the title, then nothing (the title's first faint ticks) or all of it.
        EXPECT_EQ(animationFrame < 451 || shown == 0 ? shown : wrong, 0)
            << "frame " << animationFrame;
        EXPECT_GE(grey, last) << "frame " << animationFrame;
        last = grey;
        if (animationFrame >= 540) {
            EXPECT_EQ(grey, 255) << "frame " << animationFrame;
        }
    }
}

TEST_F(ShowPictures, TheDiceTitleReadsWhiteInTheCells) {
    // Tick 2490, the title at its brightest (amount 180) over the dice as the show draws it:
    // the cells of the title on the grid show white (over black alone the title's cells were
    // greys, its dots half a cell off both ways).
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    std::optional<Scene> dice = tryLoadScene("gimmesix.zcb");
    ASSERT_TRUE(dice.has_value());
    FrameBuffer frame{};
    setTargetFrame(&frame);
    renderScene(540, frame, *dice);
    setTargetFrame(nullptr);
    drawText(*font, frame, 9, 80, "gimme six!", BlendMode::Add, 180, 16777215);
    const CellBuffer shown = cellsOf(frame);
    const std::vector<char> title = diceTitleOnTheGrid(*font);
    int cells = 0, white = 0;
    for (int y = 0; y < kCellRows; ++y)
        for (int x = 0; x < kCellColumns; ++x) {
            if (!title[2 * y * kFrameWidth + 2 * x])
                continue;
            const Colour c = shownColour(shown.cells[y * kCellColumns + x]);
            ++cells;
            white += std::min({c.c[0], c.c[1], c.c[2]}) >= 200.0;
        }
    ASSERT_GT(cells, 100);
    EXPECT_GE(white, cells * 9 / 10) << white << " of " << cells;
}

// A warm colour, as skin is meant to read: red over green over blue, with
// red well above blue (grey, magenta, blue or green fail).
bool warm(const Colour& c) {
    return c.c[0] >= c.c[1] - 4 && c.c[1] >= c.c[2] && c.c[0] - c.c[2] >= 25;
}

// Of the cells a scene draws in a warm colour of some strength (not her red suit:
// green at least 0.45 of red), the share whose cell shows warm too.
struct WarmShare {
    int cells = 0, kept = 0;
    void add(const FrameBuffer& frame, int top, int bottom) {
        const CellBuffer shown = cellsOf(frame);
        for (int y = top / 2; y <= bottom / 2; ++y)
            for (int x = 0; x < kCellColumns; ++x) {
                const Colour want = blockColour(frame, x, y);
                if (want.c[0] <= 40 || want.c[1] < 0.45 * want.c[0] || !warm(want))
                    continue;
                ++cells;
                kept += warm(shownColour(shown.cells[y * kCellColumns + x]));
            }
    }
};

TEST_F(ShowPictures, TheFiguresSkinStaysWarmInTheCells) {
    // 16 colours have no tan: a light skin becomes khaki-and-white dither. Her skin is a darker,
    // redder one so that, lit as her scene lights it, it falls to the warm mixtures (grey with
    // red, dark red with grey) and reads as skin (with the lighter one: 77 % of her cells).
    std::optional<Scene> woman = figureScene();
    ASSERT_TRUE(woman.has_value());
    WarmShare skin;
    FrameBuffer frame;
    for (int tick = 3310; tick < 4200; tick += 60) {
        sceneMask(*woman, womanSceneFrame(tick), frame, 20, 80);
        skin.add(frame, 20, 80);
    }
    ASSERT_GT(skin.cells, 300);
    EXPECT_GE(skin.kept, skin.cells * 85 / 100) << skin.kept << " of " << skin.cells;
}

TEST_F(ShowPictures, TheTowersStoneStaysWarmInTheCells) {
    // The sandstone, lit and shaded as the tower turns under the credits and the zooming
    // words, reads as warm stone in the cells, not as grey and magenta speckle (the paler
    // stone it replaced: half of its cells).
    std::optional<Scene> tower = tryLoadScene("tower.zcb");
    ASSERT_TRUE(tower.has_value());
    WarmShare stone;
    FrameBuffer frame;
    for (int tick = 2640; tick < 3150; tick += 50) {
        sceneMask(*tower, tick - 2500, frame);
        stone.add(frame, 0, kFrameHeight - 1);
    }
    ASSERT_GT(stone.cells, 1000);
    EXPECT_GE(stone.kept, stone.cells * 85 / 100) << stone.kept << " of " << stone.cells;
}

TEST_F(ShowPictures, TheZoomingWordsPassClearOfTheFigure) {
    // Section 20 until the zooming words end (3301-3599), every tick: no pixel of a word or
    // of its shadow, resting or sliding, lies on a pixel of the figure's pieces as the
    // letterbox shows them (rows 20-80).
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    std::optional<Scene> woman = figureScene();
    ASSERT_TRUE(woman.has_value());
    int touching = 0, first = 0, last = 0;
    for (int tick = 3301; tick < 3600; ++tick) {
        std::array<ZoomingWord, 4> words;
        ASSERT_TRUE(zoomingWordsAt(tick, words));
        FrameBuffer text{};
        for (int i = 0; i < 4; ++i) {
            const std::string word(words[i].text);
            for (int d = 0; d <= 2; d += 2)
                drawText(*font, text, 6 + words[i].offset + d, 12 + 17 * i + d, word.c_str(),
                         BlendMode::Add, 255, 16777215);
        }
        std::vector<char> mask(kFramePixels);
        for (int p = 0; p < kFramePixels; ++p)
            mask[p] = (text.pixels[p] & 0xFFFFFF) != 0;
        FrameBuffer frame;
        const std::vector<char> figure = sceneMask(*woman, womanSceneFrame(tick), frame, 20, 80);
        if (overlap(figure, mask) > 0) {
            first = first ? first : tick;
            last = tick;
            ++touching;
        }
    }
    EXPECT_EQ(touching, 0) << "words on the figure at " << touching << " ticks, " << first << "-"
                           << last;
}

TEST_F(ShowPictures, TheClosingWordsStandClearOfTheFigure) {
    // Each word of the closing sentence, at each of its ticks, over the figure as the
    // letterbox shows it (rows 20-80): not one pixel of the word on a pixel of the figure.
    // And the figure is gathered by tick 3700: every piece at its place.
    struct Word {
        int first, last, x, y;
        const char* text;
    };
    constexpr Word kWords[] = {
        {3551, 3599, 60, 40, "can"},  {3641, 3689, 60, 40, "you"},
        {3731, 3779, 50, 40, "make"}, {3821, 3869, 10, 40, "text mode"},
        {3916, 3964, 50, 40, "look"}, {4001, 4149, 50, 40, "good"},
    };
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    std::optional<Scene> woman = figureScene();
    ASSERT_TRUE(woman.has_value());
    for (const Word& w : kWords) {
        const std::vector<char> word = textMask(*font, w.x, w.y, w.text, false);
        for (int tick = w.first; tick <= w.last; tick += 2) {
            FrameBuffer frame;
            const std::vector<char> figure =
                sceneMask(*woman, womanSceneFrame(tick), frame, 20, 80);
            EXPECT_EQ(overlap(figure, word), 0) << '"' << w.text << "\" at tick " << tick;
        }
    }
    const int gathered = womanSceneFrame(3700);
    for (const SceneController& c : woman->controllers) {
        const bool backdrop =
            std::any_of(woman->meshes.begin(), woman->meshes.end(), [&](const SceneMesh& m) {
                return m.node.id == c.nodeId && m.node.name == "backdrop";
            });
        if (c.nodeId == woman->cameras[0].node.id || backdrop)
            continue;
        const Vector3 a = c.keys[2].position, b = c.keys[gathered].position;
        EXPECT_LT(std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z), 0.05f)
            << "node " << c.nodeId << " is not home at tick 3700";
    }
}

} // namespace
} // namespace zora6::testing
