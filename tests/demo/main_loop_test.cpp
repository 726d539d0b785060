// The main loop against a scripted music clock: ticks, sections, catch-up, restart, keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "demo/main_loop.h"
#include "platform/music.h"
#include "platform/time.h"
#include "support/environment.h"

namespace zora6 {
namespace {

struct Frame {
    std::int32_t tick;
    std::int32_t section;
    std::uint32_t musicTime; // the position when the frame was shown
};

// A music clock that moves as long as each sleep, or jumps to the next scripted position after
// each frame; the key is pressed after a given number of frames.
class ScriptedHost : public LoopHost {
public:
    std::uint32_t now = 0;
    std::vector<std::uint32_t> jumps; // position to jump to after frame i
    std::size_t keyAfterFrames = 1;
    bool keyFromTheStart = false;
    int rewinds = 0;
    std::size_t framesAtRewind = 0;
    std::uint32_t musicAtRewind = 0;
    long sleeps = 0;
    std::vector<std::int32_t> sleepMs; // each sleep asked for
    long keyTests = 0;                 // keyWaiting calls
    std::vector<Frame> frames;

    std::uint32_t musicTime() override { return now; }
    void rewindMusic() override {
        ++rewinds;
        framesAtRewind = frames.size();
        musicAtRewind = now;
        now = 0;
    }
    // A key already waiting ends the wait at once; otherwise the clock moves on by the wait.
    bool waitForKey(std::int32_t milliseconds) override {
        if (keyPressed())
            return true;
        ++sleeps;
        sleepMs.push_back(milliseconds);
        now += static_cast<std::uint32_t>(milliseconds);
        return keyPressed();
    }
    bool keyWaiting() override {
        ++keyTests;
        return keyPressed();
    }
    virtual bool keyPressed() { return keyFromTheStart || frames.size() >= keyAfterFrames; }
    void showFrame(std::int32_t tick, std::int32_t section) override {
        frames.push_back({tick, section, now});
        if (frames.size() <= jumps.size())
            now = jumps[frames.size() - 1];
    }
};

int thresholdsBelow(std::int32_t tick) {
    int count = 0;
    for (std::int32_t threshold : kSectionThresholds)
        count += threshold < tick;
    return count;
}

TEST(MainLoop, At39MsTheFirstFrameIsTick1AndTheNextWaitsForMoreThan40) {
    ScriptedHost host;
    host.now = 39;
    host.keyAfterFrames = 2;
    const LoopState last = runMainLoop(host);
    ASSERT_EQ(host.frames.size(), 2u);
    EXPECT_EQ(host.frames[0].tick, 1);
    EXPECT_EQ(host.frames[0].section, 0);
    EXPECT_EQ(host.frames[0].musicTime, 39u);
    EXPECT_EQ(host.sleepMs, std::vector<std::int32_t>{2})
        << "one sleep, to 1 ms past the processed time";
    EXPECT_EQ(host.frames[1].musicTime, 41u);
    EXPECT_EQ(host.frames[1].tick, 2);
    EXPECT_EQ(last.processedTime, 80);
}

TEST(MainLoop, CatchUpProcessesEveryTickAndThresholdInOnePass) {
    struct Case {
        LoopState before;
        std::uint32_t musicTime;
        LoopState after;
    };
    const Case cases[] = {
        {{0, 0, 0}, 39, {40, 1, 0}},
        {{0, 0, 0}, 40, {40, 1, 0}},
        {{0, 0, 0}, 41, {80, 2, 0}},
        {{0, 0, 0}, 4001, {4040, 101, 1}},         // after a long start-up: 101 ticks at once
        {{12000, 300, 4}, 12900, {12920, 323, 7}}, // thresholds 300, 305 and 320 in one pass
        {{40, 1, 0}, 40, {40, 1, 0}},              // not ahead: the same tick again
        {{40, 1, 0}, 20, {40, 1, 0}},
        {{169560, 4239, 20}, 171600, {171600, 4290, 21}},
    };
    for (const Case& c : cases) {
        LoopState state = c.before;
        catchUp(state, c.musicTime);
        EXPECT_EQ(state.processedTime, c.after.processedTime) << "at " << c.musicTime;
        EXPECT_EQ(state.tickCount, c.after.tickCount) << "at " << c.musicTime;
        EXPECT_EQ(state.section, c.after.section) << "at " << c.musicTime;
    }
}

TEST(MainLoop, TheSleepLastsUntilTheMusicShouldBePastTheProcessedTime) {
    struct Case {
        std::int32_t processedTime;
        std::uint32_t musicTime;
        std::int32_t sleepMs;
    };
    const Case cases[] = {
        {40, 39, 2},          // 41 is the first position past 40
        {40, 40, 1},          // standing on the processed time
        {80, 41, 40},         // a whole tick ahead: at most one tick
        {0, 0, 1},            // the start, and right after the restart
        {40, 100, 1},         // already past: never 0, never negative
        {171600, 3, kTickMs}, // a clock that went back still wakes once a tick
    };
    for (const Case& c : cases) {
        const LoopState state{c.processedTime, c.processedTime / kTickMs, 0};
        EXPECT_EQ(waitBeforeNextPass(state, c.musicTime), c.sleepMs)
            << c.processedTime << " processed, music at " << c.musicTime;
    }
}

TEST(MainLoop, OneSleepPerFrameOnAClockThatKeepsTime) {
    ScriptedHost host;
    host.now = 1;
    host.keyAfterFrames = 500;
    runMainLoop(host);
    ASSERT_EQ(host.frames.size(), 500u);
    EXPECT_EQ(host.sleeps, 499) << "no polling: one wake-up between two frames";
    EXPECT_EQ(host.keyTests, 1) << "before the first frame; after it, each wait looks for the key";
    for (std::size_t i = 0; i < host.frames.size(); ++i) {
        ASSERT_EQ(host.frames[i].tick, static_cast<std::int32_t>(i + 1));
        ASSERT_EQ(host.frames[i].musicTime, kTickMs * i + 1) << "shown 1 ms after its tick began";
    }
}

TEST(MainLoop, TheMusicIsReadOnceBeforeAndOnceAfterEachFrame) {
    // Each reading takes the lock the sound thread decodes under; the key test and the wait
    // after a frame share one. Cases: frames a tick apart, and frames back to back.
    struct CountingHost : ScriptedHost {
        long readings = 0;
        std::uint32_t musicTime() override {
            ++readings;
            return now;
        }
    };
    CountingHost onTime;
    onTime.now = 1;
    onTime.keyAfterFrames = 100;
    runMainLoop(onTime);
    ASSERT_EQ(onTime.frames.size(), 100u);
    EXPECT_EQ(onTime.readings, 200);
    EXPECT_EQ(onTime.sleeps, 99);

    CountingHost ahead;
    ahead.now = 4001;
    ahead.jumps = {12000, 12900};
    ahead.keyAfterFrames = 3;
    runMainLoop(ahead);
    ASSERT_EQ(ahead.frames.size(), 3u);
    EXPECT_EQ(ahead.readings, 6);
}

TEST(MainLoop, JumpsOfTheMusicAreCaughtUpInOneFrame) {
    ScriptedHost host;
    host.now = 4001;
    host.jumps = {12000, 12900};
    host.keyAfterFrames = 3;
    runMainLoop(host);
    ASSERT_EQ(host.frames.size(), 3u);
    EXPECT_EQ(host.frames[0].tick, 101);
    EXPECT_EQ(host.frames[0].section, 1);
    EXPECT_EQ(host.frames[1].tick, 300);
    EXPECT_EQ(host.frames[1].section, 4);
    EXPECT_EQ(host.frames[2].tick, 323);
    EXPECT_EQ(host.frames[2].section, 7);
    EXPECT_EQ(host.sleeps, 0) << "no sleep while the music is ahead";
    EXPECT_EQ(host.keyTests, 3) << "before the first frame, and between frames shown back to back";
}

TEST(MainLoop, EveryTickInOrderThenTheRestartAfterTick4290) {
    ScriptedHost host;
    host.now = 1;
    host.keyAfterFrames = 4290 + 3;
    runMainLoop(host);
    ASSERT_EQ(host.frames.size(), 4293u);
    for (std::size_t i = 0; i < 4290; ++i) {
        const Frame& f = host.frames[i];
        ASSERT_EQ(f.tick, static_cast<std::int32_t>(i + 1));
        ASSERT_EQ(f.section, thresholdsBelow(f.tick)) << "tick " << f.tick;
    }
    EXPECT_EQ(host.frames[100].section, 1) << "tick 101";
    EXPECT_EQ(host.frames[4239].section, 20) << "tick 4240";
    EXPECT_EQ(host.frames[4240].section, 21) << "tick 4241";
    EXPECT_EQ(host.rewinds, 1);
    EXPECT_EQ(host.framesAtRewind, 4290u) << "the restart comes right after tick 4290";
    for (std::size_t i = 4290; i < 4293; ++i) {
        EXPECT_EQ(host.frames[i].tick, static_cast<std::int32_t>(i - 4289));
        EXPECT_EQ(host.frames[i].section, 0);
    }
    EXPECT_EQ(host.musicAtRewind, 171561u)
        << "rewound as soon as tick 4290 is shown, without a wait";
    EXPECT_EQ(host.frames[4290].musicTime, 1u);
}

TEST(MainLoop, AKeyAlreadyWaitingEndsItBeforeTheFirstFrame) {
    ScriptedHost host;
    host.keyFromTheStart = true;
    host.now = 5000;
    const LoopState last = runMainLoop(host);
    EXPECT_TRUE(host.frames.empty());
    EXPECT_EQ(host.rewinds, 0);
    EXPECT_EQ(last.tickCount, 0);
}

TEST(MainLoop, AKeyEndsTheWaitForAMusicPositionThatStands) {
    // The position never moves: only the key can end the wait.
    struct StuckHost : ScriptedHost {
        bool waitForKey(std::int32_t) override {
            ++sleeps;
            return keyPressed();
        }
        bool keyPressed() override { return sleeps >= 50; }
    } host;
    host.now = 39;
    runMainLoop(host);
    EXPECT_EQ(host.frames.size(), 1u);
    EXPECT_EQ(host.sleeps, 50);
}

TEST(MainLoop, RunsOnTheSystemClockWhenThereIsNoAudioDevice) {
    test::setEnvironment("SDL_AUDIODRIVER", "no-such-driver");
    EXPECT_FALSE(initSound());
    test::clearEnvironment("SDL_AUDIODRIVER");

    struct ClockHost : LoopHost {
        std::unique_ptr<MusicStream> music = openMusic("no-such-file.ogg");
        std::vector<std::int32_t> ticks;
        std::uint32_t musicTime() override { return music->positionMs(); }
        void rewindMusic() override { music->rewind(); }
        bool waitForKey(std::int32_t milliseconds) override {
            if (keyWaiting())
                return true;
            sleepMillis(milliseconds);
            return keyWaiting();
        }
        bool keyWaiting() override { return ticks.size() >= 4; }
        void showFrame(std::int32_t tick, std::int32_t) override { ticks.push_back(tick); }
    } host;
    host.music->play();
    runMainLoop(host);
    closeSound();
    ASSERT_EQ(host.ticks.size(), 4u);
    for (std::size_t i = 1; i < host.ticks.size(); ++i)
        EXPECT_GT(host.ticks[i], host.ticks[i - 1]);
}

} // namespace
} // namespace zora6
