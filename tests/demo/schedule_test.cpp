// The show's composition, checked against the effects it is made of: each case builds the
// expected frame from the primitive effects with the levels written out as literals, so a slip
// in a schedule formula (an off-by-one tick, a rounding, a wrong position) shows as a mismatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "demo/schedule.h"
#include "demo/console.h"
#include "draw2d/bitmap_font.h"
#include "effects/landscape.h"
#include "effects/pictures.h"
#include "effects/screen_effects.h"
#include "effects/zooming_words.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"

namespace zora6 {
namespace {

// Passed as a drawText limit when the whole string has to appear. The limit counts characters: 1
// shows only the first letter of a text.
constexpr int kNoLimit = 16777215;

// Lets startShow run without a title, cell output, sound or music. Only dataPath does real work,
// so the data files have to be in ZORA6_BINARY_DIR.
class QuietHost : public StartupHost {
public:
    std::string dataPath(const char* name) override {
        return std::string(ZORA6_BINARY_DIR) + "/" + name;
    }
    void setTitle(const char*) override {}
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}
};

// The frames and both scenes are static: loaded once for the suite, then shared by its tests,
// which only read them.
class Schedule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QuietHost host;
        std::string why;
        ASSERT_TRUE(checkShowData(host, why)) << why;
        // Static, so the converter handed to startShow outlives this function; the host is gone
        // once it returns.
        static ShadeConverter converter;
        frames = startShow(host, converter);
        // text() and shadowed() dereference the font without a check of their own.
        ASSERT_NE(programFont(), nullptr);
        gimmesix = *tryLoadScene("gimmesix.zcb");
        woman = *tryLoadScene("woman.zcb");
    }

    // Rows 0-19 and 81-99 black.
    static void letterbox(FrameBuffer& f) {
        // std::fill stops before its end pointer, so the first bar ends with row 19 and row 20 is
        // kept. The second starts at row 81, which leaves rows 20 to 80 untouched.
        std::fill(f.pixels, f.pixels + 20 * kFrameWidth, 0u);
        std::fill(f.pixels + 81 * kFrameWidth, f.pixels + kFramePixels, 0u);
    }

    // Both buffers start out black and the saved one is dropped. A test that needs the saved frame
    // has to call composeFrame itself.
    static FrameBuffer composed(int k, int section) {
        FrameBuffer frame{};
        FrameBuffer saved{};
        composeFrame(k, section, frame, saved);
        return frame;
    }

    static void text(FrameBuffer& f, int x, int y, const char* s, int amount, int limit) {
        drawText(*programFont(), f, x, y, s, BlendMode::Add, amount, limit);
    }
    // The shadow goes first, two pixels right and down. Drawn second, it would darken the letters
    // where the two overlap. Both calls share one limit, so each letter appears together with its
    // shadow.
    static void shadowed(FrameBuffer& f, int x, int y, const char* s, int amount, int limit) {
        drawText(*programFont(), f, x + 2, y + 2, s, BlendMode::Darken, amount, limit);
        drawText(*programFont(), f, x, y, s, BlendMode::Add, amount, limit);
    }

    static ShowFrames frames;
    static Scene gimmesix;
    static Scene woman;
};
ShowFrames Schedule::frames{};
Scene Schedule::gimmesix{};
Scene Schedule::woman{};

// Exact comparison of the whole frame without tolerance, so a fade that is one level off can fail
// a case.
bool sameFrame(const FrameBuffer& a, const FrameBuffer& b) {
    return std::equal(std::begin(a.pixels), std::end(a.pixels), std::begin(b.pixels));
}

// One expected frame: composeFrame gets k and section, while build draws the same picture onto a
// black buffer. The text in what names the case when it fails.
struct Recipe {
    int k;
    int section;
    const char* what;
    std::function<void(FrameBuffer&)> build;
};

TEST_F(Schedule, FramesAreTheEffectsWithTheWrittenLevels) {
    const Recipe cases[] = {
        {180, 1, "first tick of the logo fade: level 255",
         [](FrameBuffer& f) {
             showPicture(1, f);
             drawSineRamp(90, f);
             fadeFrame(255, f);
         }},
        {200, 1, "last tick of section 1 fades to 55",
         [](FrameBuffer& f) {
             showPicture(1, f);
             fadeFrame(55, f);
         }},
        {201, 2, "the next picture at full brightness", [](FrameBuffer& f) { showPicture(2, f); }},
        {240, 2, "the second logo fades to 5",
         [](FrameBuffer& f) {
             showPicture(2, f);
             fadeFrame(5, f);
         }},
        {411, 12, "the zoravi card rises from 2",
         [](FrameBuffer& f) {
             showPicture(12, f);
             fadeFrame(2, f);
         }},
        {501, 13, "section 13 starts at 253, not 255",
         [](FrameBuffer& f) {
             // Section 13 goes on with picture 12, so the picture number does not follow the
             // section number here.
             showPicture(12, f);
             fadeFrame(253, f);
         }},
        {590, 13, "and ends black",
         [](FrameBuffer& f) {
             showPicture(12, f);
             fadeFrame(0, f);
         }},
        {652, 14, "no text before k = 653",
         [](FrameBuffer& f) {
             drawLandscape(652, f);
             fadeFrame(62, f);
         }},
        {653, 14, "the first letter of Zora VI",
         [](FrameBuffer& f) {
             drawLandscape(653, f);
             fadeFrame(63, f);
             // Drawn after the fade, so the letter has its full 255 while the landscape behind it
             // is still at 63.
             shadowed(f, 6, 19, "Zora VI", 255, 1);
         }},
        {1179, 14, "follows: complete at k = 1179",
         [](FrameBuffer& f) {
             drawLandscape(1179, f);
             shadowed(f, 42, 17, "prize\n info", 255, 260);
             // "follows:" has 8 characters, so 8 is the smallest limit that shows all of it; 7
             // would lose the colon.
             shadowed(f, 17, 49, "follows:", 255, 8);
         }},
        {1290, 14, "the signed-DVD text fades from 13005 - 10k",
         [](FrameBuffer& f) {
             drawLandscape(1290, f);
             // 13005 - 10 * 1290 = 105.
             shadowed(f, 7, 7, "> signed <\nglowreel\n    DVD!\n\n (winner)", 105, kNoLimit);
         }},
        {1949, 14, "the web address on its last tick",
         [](FrameBuffer& f) {
             drawLandscape(1949, f);
             shadowed(f, 7, 17, "zora\n.example\n.org", 15, 49);
         }},
        {2401, 17, "gimme six! from k = 2401",
         [](FrameBuffer& f) {
             renderScene(451, f, gimmesix);
             text(f, 9, 80, "gimme six!", 2, kNoLimit);
         }},
        {3301, 20, "the figure at animation frame 695 on the section's first tick",
         [](FrameBuffer& f) {
             renderScene(695, f, woman);
             letterbox(f);
             // The words come after the letterbox, so the bars do not cut them off; swapping the
             // two calls would blacken whatever reaches into the bars.
             drawZoomingWords(3301, f);
         }},
        {4200, 20, "no figure from k = 4200, and no question mark yet",
         [](FrameBuffer& f) { drawSineRamp(60, f); }},
        {4201, 20, "the question mark from k = 4201",
         [](FrameBuffer& f) {
             text(f, 75, 41, "?", 255, kNoLimit);
             drawSineRamp(59, f);
         }},
        {4241, 21, "section 21's ramp at 19",
         [](FrameBuffer& f) {
             text(f, 75, 41, "?", 255, kNoLimit);
             drawSineRamp(19, f);
         }},
        {4300, 21, "and closed from k = 4260",
         [](FrameBuffer& f) {
             text(f, 75, 41, "?", 255, kNoLimit);
             // The ramp argument matches 4260 - k in the cases before: 60 at 4200, 59 at 4201, 19
             // at 4241. Here that would be -40, and the expected value stays at 0.
             drawSineRamp(0, f);
         }},
    };
    for (const Recipe& c : cases) {
        FrameBuffer expected{};
        c.build(expected);
        EXPECT_TRUE(sameFrame(composed(c.k, c.section), expected))
            << "k = " << c.k << ": " << c.what;
    }
}

// "good" swells from 5 to full and back over its 149 ticks, over the gathering figure.
TEST_F(Schedule, TheClosingGoodRisesAndFalls) {
    // The amounts change by 5 a tick: 5 * (k - 4000) on the way up, 5 * (4150 - k) on the way
    // down, held at 255 from 4051 to 4099. So 4050 gives 250 and 4149 gives 5.
    const struct {
        int k, amount;
    } listed[] = {{4001, 5}, {4050, 250}, {4051, 255}, {4099, 255}, {4100, 250}, {4149, 5}};
    for (auto [k, amount] : listed) {
        FrameBuffer expected{};
        renderScene(womanSceneFrame(k), expected, woman);
        letterbox(expected);
        text(expected, 50, 40, "good", amount, kNoLimit);
        EXPECT_TRUE(sameFrame(composed(k, 20), expected)) << "k = " << k << ", amount " << amount;
    }
}

// Needs no show data, hence a plain TEST outside the fixture.
TEST(WomanSceneFrame, SinglePrecisionGivesTheExactIntegers) {
    const struct {
        int k, frame;
    } listed[] = {{3301, 695}, {3600, 618}, {3900, 387}, {4050, 213}, {4199, 2}};
    for (auto [k, frame] : listed)
        EXPECT_EQ(womanSceneFrame(k), frame) << "k = " << k;
    for (int k = 3301; k <= 4240; ++k) {
        const long long d = k - 3300;
        // The fraction is dropped before the subtraction, so the result rounds up. At k = 3600, d
        // is 300 and the quotient 77.2 becomes 77, giving 618; truncating 617.8 afterwards would
        // give 617. The value reaches 0 at k = 4200 and is -63 at 4240, so the loop covers
        // negative results too.
        const long long exact = 695 - (695 * d * d) / 810000; // floor of 695 (d / 900)^2
        ASSERT_EQ(womanSceneFrame(k), exact) << "k = " << k;
    }
}

// From k = 3600, when the zooming words (drawn after the letterbox) are over, until the sine
// ramp starts at k = 4161.
TEST_F(Schedule, TheLetterboxKeepsRows20To80) {
    // Collected over all sampled frames, since a single one may leave row 80 black. It catches a
    // lower bar that starts one row too early, which the black-row checks alone would let through.
    bool row80Drawn = false;
    for (int k = 3600; k <= 4160; k += 20) {
        const FrameBuffer f = composed(k, 20);
        // The outermost and innermost row of each bar.
        for (int y : {0, 19, 81, 99})
            for (int x = 0; x < kFrameWidth; ++x)
                ASSERT_EQ(f.pixels[y * kFrameWidth + x], 0u) << "k = " << k << ", row " << y;
        for (int x = 0; x < kFrameWidth; ++x)
            row80Drawn |= f.pixels[80 * kFrameWidth + x] != 0;
    }
    EXPECT_TRUE(row80Drawn) << "row 80 belongs to the picture";
}

TEST_F(Schedule, TheSixSceneIsCrossFadedOverTheLandscape) {
    FrameBuffer frame{};
    FrameBuffer saved{};
    // Called directly because composed() throws the saved frame away.
    composeFrame(1951, 15, frame, saved);
    FrameBuffer landscape{};
    drawLandscape(1951, landscape);
    EXPECT_TRUE(sameFrame(saved, landscape)) << "the saved frame holds the landscape";
    // The saved frame must match the landscape exactly, but the shown frame only has to differ
    // from it.
    EXPECT_FALSE(sameFrame(frame, landscape)) << "the scene shows through at amount 250";
}

} // namespace
} // namespace zora6
