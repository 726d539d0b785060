#include "demo/main_loop.h"

#include <algorithm>
#include <memory>

#include "demo/schedule.h"
#include "display/colour_converter.h"
#include "display/console.h"
#include "platform/files.h"
#include "platform/music.h"
#include "platform/terminal.h"

namespace zora6 {

namespace {

bool isThreshold(std::int32_t tick) {
    for (std::int32_t threshold : kSectionThresholds)
        if (tick == threshold)
            return true;
    return false;
}

// The demo on the terminal: data found by findDataFile, frames shown on the console, time
// from the music layer.
class DemoHost final : public StartupHost, public LoopHost {
public:
    explicit DemoHost(ShadeConverter& shades) : converter(shades) {}

    std::string dataPath(const char* name) override { return findDataFile(name); }
    void setTitle(const char* text) override { setConsoleTitle(text); }
    void presentCells() override { zora6::presentCells(); }
    void initSound() override { zora6::initSound(kMixRate); }
    void startMusic(const std::string& path) override {
        music = openMusic(path);
        music->play();
    }

    void useFrames(const ShowFrames& show) { frames = show; }
    void stopMusic() {
        closeSound();
        music.reset();
    }

    std::uint32_t musicTime() override { return music ? music->positionMs() : 0; }
    void rewindMusic() override {
        if (music)
            music->rewind();
    }
    void waitForKey(std::int32_t milliseconds) override { terminalWaitForKey(milliseconds); }
    bool keyWaiting() override { return terminalKeyWaiting(); }
    void showFrame(std::int32_t tick, std::int32_t section) override {
        composeFrame(tick, section, *frames.current, *frames.saved);
        presentFrame();
    }

    // Ticks 1..tick composed in order, the last one presented.
    void showTickAlone(std::int32_t tick) {
        LoopState ticks;
        while (ticks.tickCount < tick) {
            advanceTicks(ticks, 1);
            composeFrame(ticks.tickCount, ticks.section, *frames.current, *frames.saved);
        }
        presentFrame();
    }

private:
    void presentFrame() {
        converter.convert2x2(frames.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cellBuffer().cells);
        zora6::presentCells();
    }

    ShadeConverter& converter;
    ShowFrames frames{};
    std::unique_ptr<MusicStream> music;
};

// The show started by beginDemo, for front ends that drive it pass by pass.
struct Demo {
    ShadeConverter converter;
    DemoHost host{converter};
    LoopState state;
};
std::unique_ptr<Demo> startedDemo;

} // namespace

void advanceTicks(LoopState& state, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        if (isThreshold(state.tickCount))
            ++state.section;
        ++state.tickCount;
    }
}

void catchUp(LoopState& state, std::uint32_t musicTime) {
    const std::uint32_t processed = static_cast<std::uint32_t>(state.processedTime);
    if (processed >= musicTime)
        return;
    const std::uint32_t n = (musicTime - processed + (kTickMs - 1)) / kTickMs;
    state.processedTime = static_cast<std::int32_t>(processed + kTickMs * n);
    advanceTicks(state, n);
}

LoopPass runLoopPass(LoopState& state, LoopHost& host) {
    if (state.processedTime > kRestartAfterMs) {
        state = LoopState{};
        host.rewindMusic();
    }
    // Nothing to show until the music is past what has been processed. A key also ends the
    // wait, so a position that stops cannot hold the show.
    if (static_cast<std::uint32_t>(state.processedTime) >= host.musicTime())
        return host.keyWaiting() ? LoopPass::KeyPressed : LoopPass::Waiting;
    catchUp(state, host.musicTime());
    host.showFrame(state.tickCount, state.section);
    return host.keyWaiting() ? LoopPass::KeyPressed : LoopPass::Shown;
}

std::int32_t waitBeforeNextPass(const LoopState& state, std::uint32_t musicTime) {
    const std::int64_t ahead = static_cast<std::int64_t>(state.processedTime) - musicTime;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ahead + 1, 1, kTickMs));
}

LoopState runMainLoop(LoopHost& host) {
    LoopState state;
    if (host.keyWaiting())
        return state;
    for (;;) {
        const LoopPass pass = runLoopPass(state, host);
        if (pass == LoopPass::KeyPressed)
            return state;
        if (pass == LoopPass::Waiting)
            host.waitForKey(waitBeforeNextPass(state, host.musicTime()));
    }
}

std::string findDataFile(const char* name) {
    if (fileExists(name))
        return name;
    const std::string exeDir = executableDir();
    if (!exeDir.empty() && fileExists(exeDir + "/" + name))
        return exeDir + "/" + name;
    const std::string installed = std::string(ZORA6_DATA_DIR) + "/" + name;
    if (fileExists(installed))
        return installed;
    return name;
}

bool checkDemoData(std::string& why) {
    ShadeConverter unused;
    DemoHost host(unused);
    return checkShowData(host, why);
}

void runDemo() {
    beginDemo();
    runMainLoop(startedDemo->host);
    endDemo();
}

void beginDemo() {
    endDemo();
    startedDemo = std::make_unique<Demo>();
    startedDemo->host.useFrames(startShow(startedDemo->host, startedDemo->converter));
}

LoopPass demoPass() {
    return startedDemo ? runLoopPass(startedDemo->state, startedDemo->host) : LoopPass::KeyPressed;
}

void endDemo() {
    if (!startedDemo)
        return;
    startedDemo->host.stopMusic();
    startedDemo.reset();
}

LoopState demoState() { return startedDemo ? startedDemo->state : LoopState{}; }

void showDemoTick(std::int32_t tick) {
    if (startedDemo && tick >= 1)
        startedDemo->host.showTickAlone(tick);
}

} // namespace zora6
