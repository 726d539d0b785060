// The PulseAudio output against a real server: a private pulseaudio started for each test
// with a null sink (no card, nothing heard) whose monitor is recorded with parec; the null
// sink passes the stream through bit for bit. Skipped where pulseaudio or parec is missing.
#ifdef ZORA6_PULSE

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/music.h"
#include "platform/pulse/pulse_output.h"
#include "platform/sdl/track_decoder.h"
#include "platform/time.h"
#include "support/environment.h"
#include "support/music_fixture.h"

extern char** environ;

namespace zora6 {
namespace {

using namespace test;

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start && fs::exists(fs::path(folders.substr(start, end - start)) / program))
            return true;
        start = end + 1;
    }
    return false;
}

// argv run with the environment plus `extra`, standard output into outFile (or nowhere).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            const std::string& outFile) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string& e : extra)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid, int signal) {
    if (pid <= 0)
        return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPath("pulseaudio") || !onPath("parec"))
            GTEST_SKIP() << "pulseaudio or parec (pulseaudio-utils) is not installed: the "
                            "PulseAudio output is not tested";
        dir = scratchDir() / "pulse";
        fs::create_directories(dir);
        socket = (dir / "native").string();
        server =
            spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--system=false", "--disallow-exit", "--log-level=error", "-L",
                   "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                   "module-null-sink sink_name=zora6test rate=44100 format=s16le"},
                  {"HOME=" + dir.string(), "PULSE_RUNTIME_PATH=" + (dir / "run").string(),
                   "PULSE_STATE_PATH=" + (dir / "state").string()},
                  "");
        ASSERT_GT(server, 0);
        const std::uint64_t giveUp = monotonicMicros() + 10000000u;
        while (!fs::exists(socket) && monotonicMicros() < giveUp)
            sleepMillis(10);
        ASSERT_TRUE(fs::exists(socket)) << "the private pulseaudio did not start";
        setEnvironment("PULSE_SERVER", "unix:" + socket);
        track = dir / "track.ogg";
    }

    void TearDown() override {
        stop(recorder, SIGTERM);
        stop(server, SIGTERM);
        clearEnvironment("PULSE_SERVER");
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // The null sink's monitor from now on, into recording.raw.
    void record() {
        recorder = spawn({"parec", "--server=unix:" + socket, "-d", "zora6test.monitor", "--raw",
                          "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"},
                         {}, (dir / "recording.raw").string());
        ASSERT_GT(recorder, 0);
        // An idle null sink renders a second or more ahead at once; a reader at low latency
        // brings it down to small blocks, as a card plays: half a second of them first.
        const fs::path raw = dir / "recording.raw";
        const std::uint64_t giveUp = monotonicMicros() + 10000000u;
        while ((!fs::exists(raw) || fs::file_size(raw) < 44100 * 4 / 2) &&
               monotonicMicros() < giveUp)
            sleepMillis(10);
        sleepMillis(500);
    }

    Bytes recording() {
        sleepMillis(200); // the last of it through parec
        stop(recorder, SIGTERM);
        return readAll(dir / "recording.raw");
    }

    // A track of `frames` frames opened into decoder and played on an output on the private
    // server; null when no output opened.
    std::unique_ptr<SoundOutput> play(TrackDecoder& decoder, int frames) {
        auto output = open(decoder, frames);
        if (output) {
            output->attach(&decoder);
            output->play();
        }
        return output;
    }

    // A track of `frames` frames opened into decoder, and an output on the private server.
    std::unique_ptr<SoundOutput> open(TrackDecoder& decoder, int frames) {
        writeTestOgg(track, frames, 2, 44100);
        std::string why;
        EXPECT_TRUE(decoder.open(track.string(), 44100, why)) << why;
        EXPECT_EQ(decodeOgg(track).size(), static_cast<std::size_t>(frames) * 4);
        auto output = openPulseOutput(44100);
        EXPECT_NE(output, nullptr) << "no connection to the private server";
        return output;
    }

    fs::path dir, track;
    std::string socket;
    pid_t server = -1, recorder = -1;
};

// When a stream starts, the sink renders again from the moment it could, over what it had
// already rendered ahead and passed to its monitor: the monitor misses the stream's first few
// milliseconds (a card would play them). These many frames from the start are not compared.
constexpr std::size_t kUnseenFrames = 2205;

// Where in the recording the track's first frame is, found by the 1024 frames that follow the
// unseen ones; npos when they are nowhere.
std::size_t trackStart(const Bytes& recorded, const Bytes& pcm) {
    const std::size_t probe = kUnseenFrames * 4;
    if (pcm.size() < probe + 4096)
        return std::string::npos;
    const auto at =
        std::search(recorded.begin(), recorded.end(), pcm.begin() + static_cast<long>(probe),
                    pcm.begin() + static_cast<long>(probe + 4096));
    const auto found = static_cast<std::size_t>(at - recorded.begin());
    return at == recorded.end() || found < probe ? std::string::npos : found - probe;
}

// Whether the recording from `at` holds pcm's bytes from `from` to its end.
bool recordedFrom(const Bytes& recorded, std::size_t at, const Bytes& pcm, std::size_t from) {
    return from <= pcm.size() && at + pcm.size() - from <= recorded.size() &&
           std::equal(pcm.begin() + static_cast<long>(from), pcm.end(),
                      recorded.begin() + static_cast<long>(at));
}

TEST_F(PulseServer, PlaysTheDecodedTrackThenSilenceAndThePositionRunsOn) {
    constexpr int kFrames = 22050;
    record();
    TrackDecoder decoder;
    auto output = open(decoder, kFrames);
    ASSERT_NE(output, nullptr);
    const Bytes pcm = decodeOgg(track);
    output->attach(&decoder);
    EXPECT_EQ(output->positionMs(), 0u) << "the position waits for play()";
    output->play();
    playUntil(*output, 900); // well past the end of the track
    output->attach(nullptr);
    EXPECT_TRUE(output->lost().empty()) << output->lost();
    output.reset();
    EXPECT_TRUE(decoder.endedOnce());

    const Bytes recorded = recording();
    const std::size_t start = trackStart(recorded, pcm);
    ASSERT_NE(start, std::string::npos) << "the server never played the track";
    EXPECT_TRUE(isSilent(recorded, 0, start));
    EXPECT_TRUE(recordedFrom(recorded, start + kUnseenFrames * 4, pcm, kUnseenFrames * 4))
        << "the track reached the sink changed";
    // The position passed 900 ms only once the server had played that much: the recording
    // holds the track and the silence after it.
    EXPECT_GE(recorded.size(), start + 44100 * 4 * 800 / 1000);
    EXPECT_TRUE(isSilent(recorded, start + pcm.size(), recorded.size()));
}

TEST_F(PulseServer, ThePositionKeepsPaceWithTheClockAcrossTheServersReadings) {
    // The server's time is read now and then and carried on the clock in between: over 1.6 s
    // (three readings or more) the position stays within 10 ms of the clock's time since a
    // moment of playing, never behind, never ahead, and never goes back. Each reading is held
    // against the clock read just before and just after it: on a busy core the test itself
    // may wait in a reading (the sound thread holds the lock while it decodes) or between the
    // reading and the clock, and what it then saw is anywhere in that span, not drift. The
    // sink's monitor is read at a low latency, as in the recording tests, so that the null
    // sink plays in small blocks as a card does: unread, it renders over a second ahead, and
    // for the whole window the server reports nothing of the stream heard yet.
    record();
    TrackDecoder decoder;
    auto output = play(decoder, 5 * 44100);
    ASSERT_NE(output, nullptr);
    playUntil(*output, 300);
    const std::uint64_t startBefore = monotonicMicros();
    const std::uint32_t startMs = output->positionMs();
    const std::uint64_t startAfter = monotonicMicros();
    std::uint32_t last = startMs;
    std::int64_t worst = 0;
    for (std::uint64_t now = startAfter; now - startAfter < 1600000u; now = monotonicMicros()) {
        const std::uint64_t before = monotonicMicros();
        const std::uint32_t ms = output->positionMs();
        const std::uint64_t after = monotonicMicros();
        ASSERT_GE(ms, last) << "the position went back";
        last = ms;
        // The clock's time since the start, as closely as the two spans allow.
        const auto fewest = static_cast<std::int64_t>((before - startAfter) / 1000u);
        const auto most = static_cast<std::int64_t>((after - startBefore + 999u) / 1000u);
        const auto played = static_cast<std::int64_t>(ms - startMs);
        const std::int64_t apart = played < fewest ? played - fewest
                                   : played > most ? played - most
                                                   : 0;
        if (std::abs(apart) > std::abs(worst))
            worst = apart;
        sleepMillis(5);
    }
    EXPECT_LE(std::abs(worst), 10) << "the position drifted from the clock by " << worst << " ms";
    output->attach(nullptr);
}

// Rewinds at 300 ms, and at 6.1 s, where the frames after the one heard are kept from the
// start of the output's 6 s record of what it wrote, gone round once.
class PulseRewind : public PulseServer, public ::testing::WithParamInterface<std::uint32_t> {};

// A rewind seen through the null sink's monitor. The sink renders a little ahead of the moment
// (about the 20 ms parec asks for); the rewind's frames replace what it rendered from the
// sample heard on, and the monitor shows them from the time it has reached. That time is
// mostly the rewind's own, but on a loaded machine the monitor may already have passed on a
// few ms of the old position, which a card would never play: the rewind's frames then show
// from an offset into them, and with more than half the fade-out unseen the run cannot show
// the fades and is played again, at most three times.
struct RewindSeen {
    std::size_t rewoundAt = 0; // the track's frame where the fade-out starts
    std::size_t offset = 0;    // the rewind's frames the monitor did not show
    bool faded = false;        // the fade-out, the track's start faded in, and on unchanged
};

// The recording's track from `start` (a byte offset) matches pcm up to a frame where the
// rewind's frames follow, from some offset under maxOffset: the next kFade frames of the track
// falling to silence, then its first kFade frames rising, and on unchanged for 200 ms.
RewindSeen findRewind(const Bytes& recorded, std::size_t start, const Bytes& pcm, int kFade,
                      std::size_t maxOffset) {
    std::size_t same = kUnseenFrames * 4;
    while (start + same < recorded.size() && same < pcm.size() &&
           recorded[start + same] == pcm[same])
        ++same;
    RewindSeen seen;
    seen.rewoundAt = same / 4;
    const std::size_t fade = static_cast<std::size_t>(kFade);
    // A frame or two of the fade-out can equal the track's: the match may run past the rewind.
    for (std::size_t p = same / 4 - 2; p <= same / 4 && !seen.faded; ++p) {
        const std::size_t at = start / 4 + p;
        for (std::size_t o = 0; o < maxOffset && o <= p && !seen.faded; ++o) {
            const int left = kFade - static_cast<int>(o);
            seen.faded =
                rampedAt(
                    recorded, at, pcm, p, left, [&](int k) { return left - k; }, kFade) &&
                rampedAt(
                    recorded, at + fade - o, pcm, 0, kFade, [](int k) { return k; }, kFade) &&
                matchesAt(recorded, (at + 2 * fade - o) * 4,
                          Bytes(pcm.begin() + kFade * 4, pcm.begin() + 44100 * 4 / 5),
                          44100 * 4 / 5 - fade * 4);
            if (seen.faded) {
                seen.offset = o;
                seen.rewoundAt = p - o;
            }
        }
    }
    return seen;
}

TEST_P(PulseRewind, ReplacesWhatIsQueuedFadingTheNextFramesOutAndTheStartIn) {
    constexpr int kFrames = 8 * 44100;
    constexpr int kFade = 44100 * 5 / 1000;
    RewindSeen seen;
    std::uint32_t heardBefore = 0;
    for (int run = 0; run < 3 && !seen.faded; ++run) {
        if (run > 0) {
            TearDown(); // a server of its own for each run
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        record();
        TrackDecoder decoder;
        auto output = play(decoder, kFrames);
        ASSERT_NE(output, nullptr);
        const Bytes pcm = decodeOgg(track);
        playUntil(*output, GetParam());
        heardBefore = output->positionMs();
        output->rewind();
        const std::uint32_t afterRewind = output->positionMs();
        EXPECT_LT(afterRewind, 40u);
        playUntil(*output, 600);
        output->attach(nullptr);
        output.reset();

        const Bytes recorded = recording();
        const std::size_t start = trackStart(recorded, pcm);
        ASSERT_NE(start, std::string::npos);
        seen = findRewind(recorded, start, pcm, kFade, kFade / 2);
        if (!seen.faded)
            std::printf("run %d: no faded restart after frame %zu (the monitor may have passed the "
                        "fade on)\n",
                        run + 1, seen.rewoundAt);
    }
    ASSERT_TRUE(seen.faded) << "no faded restart of the track in three runs";
    ASSERT_GT(seen.rewoundAt, 44100u * GetParam() / 1000)
        << "the rewind cut into what had been heard";
    // The queue (seconds of it) was replaced, not played out: the old position stops within
    // a few hundred ms of the sample heard at the rewind.
    EXPECT_LT(seen.rewoundAt, (heardBefore + 250u) * 44100u / 1000u)
        << "heard at the rewind: " << heardBefore << " ms";
}

INSTANTIATE_TEST_SUITE_P(Moments, PulseRewind, ::testing::Values(300u, 6100u));

// What a command prints on its standard output.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, got);
        pclose(pipe);
    }
    return out;
}

TEST_F(PulseServer, PlayingThatStopsUnderItLeavesThePositionRunningOnTheClock) {
    struct Case {
        const char* name;
        bool killServer; // otherwise the sink is taken away, the server staying
        const char* lost;
    };
    const Case cases[] = {
        {"the server killed", true, "the PulseAudio server went away"},
        {"the sink unloaded", false, "the PulseAudio server stopped the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (server <= 0)
            SetUp(); // each case on a server of its own
        TrackDecoder decoder;
        auto output = play(decoder, 5 * 44100);
        ASSERT_NE(output, nullptr);
        playUntil(*output, 200);
        if (c.killServer)
            stop(server, SIGKILL);
        else
            commandOutput("pactl --server=unix:" + socket + " unload-module module-null-sink");
        const std::uint32_t gone = output->positionMs();
        playUntil(*output, gone + 300);
        EXPECT_NE(output->lost().find(c.lost), std::string::npos) << output->lost();
        output->rewind();
        EXPECT_LT(output->positionMs(), 40u);
        playUntil(*output, 100);
        output->attach(nullptr);
        output.reset();
        TearDown();
    }
}

TEST_F(PulseServer, TheMusicLayerOpensItBesideTheStartUpAndPlaysThroughIt) {
    record();
    writeTestOgg(track, 44100, 2, 44100);
    const Bytes pcm = decodeOgg(track);
    prepareSound();
    ASSERT_TRUE(initSound());
    auto stream = openMusic(track.string());
    stream->play();
    playUntil(*stream, 300);
    // The stream is this output's, not SDL's own PulseAudio driver's (which names the stream
    // after the program, here the test).
    const std::string inputs = commandOutput("pactl --server=unix:" + socket + " list sink-inputs");
    EXPECT_NE(inputs.find("application.name = \"zora6\""), std::string::npos) << inputs;
    // The short queue the stream started with has grown: seconds of it wait in the server's
    // buffer (the sink's own latency apart), written a second at a time.
    const std::size_t buffer = inputs.find("Buffer Latency: ");
    ASSERT_NE(buffer, std::string::npos) << inputs;
    EXPECT_GE(std::strtoull(inputs.c_str() + buffer + 16, nullptr, 10), 2000000u) << inputs;
    playUntil(*stream, 700);
    closeSound();
    stream.reset();
    const Bytes recorded = recording();
    const std::size_t start = trackStart(recorded, pcm);
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(matchesAt(recorded, start + kUnseenFrames * 4,
                          Bytes(pcm.begin() + kUnseenFrames * 4, pcm.begin() + 44100 * 4 / 2),
                          44100 * 4 / 2 - kUnseenFrames * 4));
}

// A socket that takes connections and never answers them, as a server that hangs.
int silentServer(const std::string& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0)
        return -1;
    return listener;
}

TEST(PulseConnection, NoOutputWhereNoServerAnswers) {
    const fs::path dir = scratchDir() / "silent";
    fs::create_directories(dir);
    const std::string hanging = (dir / "native").string();
    const int listener = silentServer(hanging);
    ASSERT_GE(listener, 0);
    for (const std::string& server : {std::string("unix:/nonexistent/native"), "unix:" + hanging}) {
        SCOPED_TRACE(server);
        setEnvironment("PULSE_SERVER", server);
        connectPulse();
        EXPECT_EQ(openPulseOutput(44100), nullptr);
        // Given up: a later attempt connects afresh, and fails the same way.
        EXPECT_EQ(openPulseOutput(44100), nullptr);
    }
    clearEnvironment("PULSE_SERVER");
    close(listener);
    fs::remove_all(dir);
}

} // namespace
} // namespace zora6

#endif
