// The sequencer: the music position cut into 40 ms ticks, the section counter, one frame per
// pass, the restart at the end of the schedule and the key that ends it all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zora6 {

constexpr std::int32_t kTickMs = 40;
// The schedule starts again on the first pass after this much processed time (tick 4290).
constexpr std::int32_t kRestartAfterMs = 171599;
// The last tick of the schedule: the first whose processed time passes kRestartAfterMs.
constexpr std::int32_t kLastShowTick = (kRestartAfterMs + kTickMs) / kTickMs;
static_assert(kLastShowTick == 4290);

// The section goes up by one as each of these tick counts is processed, so a frame with tick
// count k is in section "how many thresholds are below k".
constexpr int kSectionThresholdCount = 21;
constexpr std::int32_t kSectionThresholds[kSectionThresholdCount] = {
    100, 200, 240, 250,  300,  305,  320,  325,  350,  355,  380,
    410, 500, 590, 1950, 2000, 2050, 2500, 2620, 3300, 4240,
};

struct LoopState {
    std::int32_t processedTime = 0; // ms of music processed; always kTickMs * tickCount
    std::int32_t tickCount = 0;     // ticks since the start or the last restart
    std::int32_t section = 0;       // thresholds passed, 0-21
};

// Processes n ticks: each one first passes a threshold if the tick count is one, then counts.
void advanceTicks(LoopState& state, std::uint32_t n);

// Catches the processed time up with the music at musicTime ms: the fewest whole ticks that
// reach or pass it, none when it is not ahead. Afterwards tickCount is ceil(musicTime / 40).
void catchUp(LoopState& state, std::uint32_t musicTime);

// The loop's outside world. The demo passes the music, the terminal and the real frame;
// tests pass a scripted clock and record the frames.
class LoopHost {
public:
    virtual ~LoopHost() = default;
    virtual std::uint32_t musicTime() = 0; // ms the listener has heard
    virtual void rewindMusic() = 0;        // the music back to 0
    // Blocks until a key is waiting or about milliseconds ms have passed, whichever comes
    // first (at once when one is already waiting); it may return sooner (a signal). True when
    // a key is waiting. The native loop's only sleep, and its key test between frames.
    virtual bool waitForKey(std::int32_t milliseconds) = 0;
    virtual bool keyWaiting() = 0;
    // Composes, converts and presents the frame for (tick, section).
    virtual void showFrame(std::int32_t tick, std::int32_t section) = 0;
};

enum class LoopPass {
    Shown,     // a frame was composed and presented
    Waiting,   // the music is not yet past the processed time; nothing shown
    KeyPressed // a key is waiting: the show ends
};

// One pass of the loop, never waiting: the restart when the schedule is over, then, when the
// music is past the processed time, the ticks caught up and one frame shown. The key is tested
// after the frame, or instead of it while the music has not moved on. The native loop repeats
// it, sleeping on Waiting; a page calls it whenever the last pass said the next is due.
LoopPass runLoopPass(LoopState& state, LoopHost& host);

// How long the native loop sleeps on Waiting: until the music at musicTime, running at its
// normal speed, is past the processed time (1 ms past it), at least 1 ms and at most one tick.
std::int32_t waitBeforeNextPass(const LoopState& state, std::uint32_t musicTime);

// Runs frames until a key is waiting (tested before the first frame, after each frame, and
// while waiting for the music). Between frames it sleeps in host.waitForKey for
// waitBeforeNextPass, so a key still ends the show at once; that wait is also the key test of
// the pass before it, so a frame costs one wait and no other look at the keys. Only frames
// shown back to back (the music ahead) have host.keyWaiting between them. The frames and
// waits are those of runLoopPass repeated. Returns the last state, for tests.
LoopState runMainLoop(LoopHost& host);

// What the command line chose for the show: a data folder to look in first, and whether to
// play the music or run silent on the system clock.
struct DemoOptions {
    std::string dataDir;
    bool sound = true;
};

// Where the demo looks for its data, in order: dataDir when not empty, the working directory,
// beside the executable, <executable's folder>/../share/zora6 and ../share/games/zora6 (so that
// an install under any prefix, staged or not, finds its own data, in the usual layout or in a
// game's: /usr/games and /usr/share/games/zora6).
std::vector<std::string> dataFolders(const std::string& dataDir = "");

// The first of dataFolders holding a file name, joined with it; the bare name when none does.
std::string findDataFile(const char* name, const std::string& dataDir = "");

// Before the terminal is taken over: can the show's data be read? False with why if not
// (the archive found nowhere: every folder tried).
bool checkDemoData(std::string& why, const DemoOptions& options = DemoOptions{});

// The show on the open console: start-up, the main loop until a key, the sound closed.
// runDemo is beginDemo, runMainLoop on the started show, then endDemo.
void runDemo(const DemoOptions& options = DemoOptions{});

// The show in steps, for a front end that must not wait (a page calls demoPass when
// demoWaitMs says the next is due). beginDemo runs the start-up and starts the music; demoPass
// is one runLoopPass of the started show (KeyPressed when none is started); endDemo stops the
// music.
void beginDemo(const DemoOptions& options = DemoOptions{});
LoopPass demoPass();
void endDemo();

// The started show's loop state (all zeros when none is started).
LoopState demoState();

// How long a front end that must not wait can leave the started show before its next pass
// has something to show: waitBeforeNextPass from the music's position now (1 when none is
// started).
std::int32_t demoWaitMs();

// Shows the frame of tick `tick` as a machine that never drops a frame does (zora6-frames):
// ticks 1..tick composed in order on the started show, the last converted and presented.
// The show's clock is not consulted. Does nothing when no show is started or tick < 1.
void showDemoTick(std::int32_t tick);

} // namespace zora6
