// The shows, in-process on a clock the test moves: shows at different ticks at once compose
// what one show alone does (no state leaks from one to the other), and a viewer that fell
// behind, or changed size, is brought to the latest frame by the bytes it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo/headless_host.h"
#include "demo/schedule.h"
#include "display/screen_model.h"
#include "serve/broadcast.h"

namespace zora6 {
namespace {

constexpr std::uint64_t kTick = 40000; // us

class Shows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        HeadlessHost host("");
        std::string why;
        available = checkShowData(host, why);
        if (available)
            startShow(host, converter);
    }
    void SetUp() override {
        if (!available)
            GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
        broadcast.converter = &converter;
        broadcast.joinWindowMicros = kTick;
    }
    // Ticks 1..count composed in order, as zora6-frames does.
    static std::vector<CellBuffer> alone(int count) {
        std::vector<CellBuffer> frames(static_cast<std::size_t>(count) + 1);
        FrameBuffer frame{}, saved{};
        LoopState state;
        for (int k = 1; k <= count; ++k) {
            advanceTicks(state, 1);
            composeFrame(state.tickCount, state.section, frame, saved);
            converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0, frames[static_cast<std::size_t>(k)].cells);
        }
        return frames;
    }
    static bool same(const CellBuffer& a, const CellBuffer& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    static inline ShadeConverter converter{TableMemory{}};
    static inline bool available = false;
    Broadcast broadcast;
};

TEST_F(Shows, TwoShowsAtDifferentTicksEachComposeWhatOneShowAloneDoes) {
    // The second show starts while the first is in the landscape; by the end the first is in
    // the tower scene (drawn over its last frame) and the second in the landscape.
    constexpr int kFirstTicks = 2640, kSecondFrom = 1900;
    const std::vector<CellBuffer> reference = alone(kFirstTicks);
    std::uint64_t now = 1000 * kTick;
    Show& first = showToJoin(broadcast, now);
    first.viewers = 1;
    Show* second = nullptr;
    int mismatches = 0;
    for (int step = 0; step < kFirstTicks + 1; ++step) {
        if (first.serial == static_cast<std::uint64_t>(kSecondFrom) && !second) {
            second = &showToJoin(broadcast, now);
            second->viewers = 1;
        }
        now += kTick;
        runShows(broadcast, now);
        for (const Show* show : {&first, second}) {
            if (!show || show->serial == 0)
                continue;
            if (!same(show->cells(show->serial), reference[show->serial]) && mismatches++ < 3)
                ADD_FAILURE() << (show == &first ? "first" : "second") << " show differs at tick "
                              << show->serial;
        }
    }
    EXPECT_EQ(first.serial, static_cast<std::uint64_t>(kFirstTicks));
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->serial, 600u);
}

// What a terminal of the format shows after bytes.
test::Screen played(const std::string& bytes, const TerminalFormat& format) {
    return test::playBytes(bytes, format.columns, format.rows);
}

TEST_F(Shows, AViewerBehindOrResizedIsBroughtToTheLatestFrame) {
    struct Case {
        const char* what;
        int behind; // frames its terminal shows less than the group's
        bool clear; // a new size: the screen cleared first
        TerminalFormat format;
    };
    TerminalFormat big;
    big.colour = ColourMode::Colour256;
    big.columns = 120;
    big.rows = 60;
    TerminalFormat small;
    small.columns = 80;
    small.rows = 24;
    small.charset = Charset::Ascii;
    const Case cases[] = {
        {"one behind", 1, false, big},
        {"three behind", 3, false, small},
        {"past the history", Show::kHistory + 4, false, big},
        {"resized", 0, true, small},
    };
    for (const Case& c : cases) {
        Broadcast b;
        b.converter = &converter;
        b.joinWindowMicros = kTick;
        std::uint64_t now = 77 * kTick;
        Show& show = showToJoin(b, now);
        show.viewers = 1;
        now = show.startMicros; // tick 1 comes one tick after the start
        ShowGroup& group = groupFor(show, c.format);
        group.viewers = 1;
        // The viewer's terminal: every frame's bytes up to its own, in order; the run reaches
        // the landscape, where every frame changes.
        std::string terminal;
        const int target = 640;
        for (int k = 1; k <= target; ++k) {
            now += kTick;
            runShows(b, now);
            ASSERT_EQ(show.serial, static_cast<std::uint64_t>(k));
            if (k <= target - c.behind && group.latest)
                terminal += *group.latest;
        }
        std::string repaint;
        const std::uint64_t from = static_cast<std::uint64_t>(target - c.behind);
        const SharedBytes shared = bytesFor(b, show, group, from, c.clear, repaint);
        if (c.behind == 1 && !c.clear) {
            EXPECT_EQ(shared, group.latest)
                << c.what << ": one frame behind is the group's own bytes";
        }
        terminal += shared ? *shared : repaint;
        std::string whole;
        encodeFrame(show.picture(show.serial), show.cells(show.serial), c.format, whole);
        const test::Screen got = played(terminal, c.format), want = played(whole, c.format);
        int differences = 0;
        for (std::size_t i = 0; i < got.cells.size(); ++i)
            differences += !(got.cells[i] == want.cells[i]);
        EXPECT_EQ(differences, 0) << c.what;
        if (c.behind > 1 && c.behind < Show::kHistory) {
            EXPECT_LT(repaint.size(), whole.size()) << c.what << ": only what changed";
        }
    }
}

TEST_F(Shows, AfterTheWholeShowItStartsAgainFromTickOneAndCountsTheRestart) {
    const std::vector<CellBuffer> reference = alone(3);
    std::uint64_t now = 5 * kTick;
    Show& show = showToJoin(broadcast, now);
    show.viewers = 1;
    now = show.startMicros;
    std::uint64_t framesBefore = 0;
    for (int step = 0; step < 4400 && show.restarts == 0; ++step) {
        now += kTick;
        runShows(broadcast, now);
        framesBefore = show.restarts == 0 ? show.serial : framesBefore;
    }
    EXPECT_EQ(show.restarts, 1);
    EXPECT_EQ(framesBefore, 4290u) << "ticks 1 to 4290, then the restart";
    const std::uint64_t first = show.serial;
    for (int k = 1; k <= 3; ++k) {
        now += kTick;
        runShows(broadcast, now);
        EXPECT_TRUE(same(show.cells(show.serial), reference[static_cast<std::size_t>(k)]))
            << "tick " << k;
    }
    EXPECT_EQ(show.serial, first + 3) << "one frame a tick, as before";
    EXPECT_EQ(show.state.tickCount, 3);
}

TEST_F(Shows, ViewersReadyInOneJoinWindowShareAShowAndTheNextWindowStartsAnother) {
    broadcast.joinWindowMicros = 500000;
    const std::uint64_t t = 1000000000;
    Show& a = showToJoin(broadcast, t + 10);
    Show& b = showToJoin(broadcast, t + 400000);
    Show& c = showToJoin(broadcast, t + 500000);
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &c);
    EXPECT_EQ(a.startMicros, t + 500000);
    a.viewers = 1;
    runShows(broadcast, a.startMicros + 1000);
    EXPECT_NE(&showToJoin(broadcast, a.startMicros - 1), &a) << "a started show takes nobody new";
}

} // namespace
} // namespace zora6
