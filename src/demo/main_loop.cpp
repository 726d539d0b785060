#include "demo/main_loop.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "demo/schedule.h"
#include "display/colour_converter.h"
#include "demo/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/music.h"
#include "platform/terminal.h"
#include "resources/archive.h"

namespace zora6 {

namespace {

// The next pass would show nothing: the schedule is not over and the music is not past the
// processed time.
bool nothingToShow(const LoopState& state, std::uint32_t musicTime) {
    return state.processedTime <= kRestartAfterMs &&
           static_cast<std::uint32_t>(state.processedTime) >= musicTime;
}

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
    DemoHost(ShadeConverter& shades, const DemoOptions& chosen)
        : converter(shades), options(chosen) {}

    std::string dataPath(const char* name) override { return findDataFile(name, options.dataDir); }
    void setTitle(const char* text) override { setConsoleTitle(text); }
    void presentCells() override { zora6::presentCells(); }
    void initSound() override {
        if (options.sound)
            zora6::initSound(kMixRate);
    }
    void startMusic(const std::string& path) override {
        music = options.sound ? openMusic(path) : openClockStream();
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
    bool waitForKey(std::int32_t milliseconds) override { return terminalWaitForKey(milliseconds); }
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
        // A terminal whose answers told its palette (after the first frames) gets the shades
        // mixed from the colours it shows: the table built again, once.
        PaletteEntry shown[16];
        if (consolePaletteChanged(shown)) {
            converter.setPalette(shown);
            converter.buildTable();
        }
        converter.convert2x2(frames.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cellBuffer().cells);
        presentConvertedCells(*frames.current);
    }

    ShadeConverter& converter;
    DemoOptions options;
    ShowFrames frames{};
    std::unique_ptr<MusicStream> music;
};

// The host as the native loop's passes see it: a key test that a wait for the music follows
// (nothing to show yet) is left to that wait, which sees a waiting key as soon as it starts;
// owed says one was left. The music is read once before a pass's frame and once after it:
// the key test reuses the pass's reading when no frame came between, and the wait that
// follows reuses the key test's (heard). Each reading takes a lock the sound thread holds
// while it decodes.
class KeysInTheWait final : public LoopHost {
public:
    KeysInTheWait(LoopHost& outer, const LoopState& loop) : host(outer), state(loop) {}

    std::uint32_t musicTime() override {
        heard = host.musicTime();
        fresh = true;
        return heard;
    }
    void rewindMusic() override {
        host.rewindMusic();
        fresh = false;
    }
    bool waitForKey(std::int32_t milliseconds) override { return host.waitForKey(milliseconds); }
    void showFrame(std::int32_t tick, std::int32_t section) override {
        host.showFrame(tick, section);
        fresh = false;
    }
    bool keyWaiting() override {
        if (nothingToShow(state, fresh ? heard : musicTime())) {
            owed = true;
            return false;
        }
        return host.keyWaiting();
    }

    bool owed = false;
    std::uint32_t heard = 0; // the last reading of the music, ms
    bool fresh = false;      // heard was read since the last frame or rewind

private:
    LoopHost& host;
    const LoopState& state;
};

// The show started by beginDemo, for front ends that drive it pass by pass.
struct Demo {
    explicit Demo(const DemoOptions& options) : host(converter, options) {}
    ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
    DemoHost host;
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
    const std::uint32_t music = host.musicTime();
    if (static_cast<std::uint32_t>(state.processedTime) >= music)
        return host.keyWaiting() ? LoopPass::KeyPressed : LoopPass::Waiting;
    catchUp(state, music);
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
    KeysInTheWait passHost(host, state);
    for (;;) {
        passHost.owed = false;
        const LoopPass pass = runLoopPass(state, passHost);
        if (pass == LoopPass::KeyPressed)
            return state;
        if (!passHost.owed)
            continue; // frames back to back, or the restart next: the key was tested
        // Waiting: the pass's wait. Shown: the wait the next pass would make. Both from the
        // reading that left the key test owed, which found nothing to show.
        if (host.waitForKey(waitBeforeNextPass(state, passHost.heard)))
            return state;
    }
}

std::vector<std::string> dataFolders(const std::string& dataDir) {
    std::vector<std::string> folders;
    if (!dataDir.empty())
        folders.push_back(dataDir);
    folders.push_back(".");
    const std::string exeDir = executableDir();
    if (!exeDir.empty()) {
        folders.push_back(exeDir);
        if (dataInShareTree()) {
            folders.push_back(exeDir + "/../share/zora6");
            folders.push_back(exeDir + "/../share/games/zora6"); // a game's layout: <prefix>/games
        }
    }
    return folders;
}

std::string findDataFile(const char* name, const std::string& dataDir) {
    for (const std::string& folder : dataFolders(dataDir)) {
        const std::string path = folder == "." ? std::string(name) : folder + "/" + name;
        if (fileExists(path))
            return path;
    }
    return name;
}

bool checkDemoData(std::string& why, const DemoOptions& options) {
    const char* archive = "zora6.cfl";
    if (!fileExists(findDataFile(archive, options.dataDir))) {
        // Something of that name that is no file (a folder, say) is named, not looked past.
        for (const std::string& folder : dataFolders(options.dataDir)) {
            const std::string path = folder == "." ? std::string(archive) : folder + "/" + archive;
            std::error_code error;
            if (std::filesystem::exists(path, error)) {
                why = "zora6: " + path + ": " + archiveProblem(path);
                return false;
            }
        }
        why = std::string("zora6: ") + archive + ": not found; looked in";
        const std::vector<std::string> folders = dataFolders(options.dataDir);
        for (std::size_t i = 0; i < folders.size(); ++i)
            why += (i == 0 ? " " : ", ") + folders[i];
        return false;
    }
    ShadeConverter unused;
    DemoHost host(unused, options);
    return checkShowData(host, why);
}

void runDemo(const DemoOptions& options) {
    beginDemo(options);
    runMainLoop(startedDemo->host);
    endDemo();
}

void beginDemo(const DemoOptions& options) {
    endDemo();
    startedDemo = std::make_unique<Demo>(options);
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

std::int32_t demoWaitMs() {
    return startedDemo ? waitBeforeNextPass(startedDemo->state, startedDemo->host.musicTime()) : 1;
}

void showDemoTick(std::int32_t tick) {
    if (startedDemo && tick >= 1)
        startedDemo->host.showTickAlone(tick);
}

} // namespace zora6
