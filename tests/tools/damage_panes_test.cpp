// The damage-tracked stream against whole screens, in a real terminal: zora6-frames writes the
// same ticks as whole screens (--ansi) and as the stream of changes the demo sends (--cast);
// one tmux pane is fed the whole screens, another the stream, and at chosen ticks both panes
// must show the same cells in the same colours (capture-pane -e).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/cast_event.h"
#include "support/tmux_pane.h"

namespace zora6 {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::run;
using test::waitFor;

// A private tmux server whose panes each copy a fifo to the screen and nothing else.
class FifoPanes {
public:
    // The folder must already exist. A pane that fails to start raises no error here, so the
    // caller has to check ready() before sending anything.
    FifoPanes(const fs::path& folder, int columns, int rows) : dir(folder) {
        socket = "zora6-damage-" + std::to_string(getpid());
        for (const char* name : {"whole", "stream"}) {
            const fs::path fifo = dir / name;
            mkfifo(fifo.c_str(), 0600);
            // With echo off, input reaching the pane is not drawn among the cells. The sleep keeps
            // the pane and its screen in place after cat meets the end of the fifo.
            const std::string command = "stty -echo; cat " + fifo.string() + "; sleep 600";
            const std::string size =
                " -x " + std::to_string(columns) + " -y " + std::to_string(rows);
            // The first pass starts session d, which the second pass needs for its new window, so
            // the order of the names matters.
            run(tmux() +
                (std::string(name) == "whole" ? "new-session -d -s d -n whole" + size
                                              : "new-window -t d -n stream") +
                " \"" + command + "\"");
        }
        // Only new-session was given a size, so both windows are set to the same grid here; rows
        // of different widths could not be compared.
        run(tmux() + "resize-window -t d:whole -x " + std::to_string(columns) + " -y " +
            std::to_string(rows));
        run(tmux() + "resize-window -t d:stream -x " + std::to_string(columns) + " -y " +
            std::to_string(rows));
        // Without blocking: a pane that did not start leaves its fifo without a reader.
        waitFor(
            [&] {
                // Opening a fifo for writing without blocking fails until a reader has it open, so
                // each poll tries again, but only for a descriptor that is still negative.
                if (whole < 0)
                    whole = ::open((dir / "whole").c_str(), O_WRONLY | O_NONBLOCK);
                if (stream < 0)
                    stream = ::open((dir / "stream").c_str(), O_WRONLY | O_NONBLOCK);
                return ready();
            },
            10);
        // From here on a write has to wait while the fifo is full; left non-blocking it would fail
        // with EAGAIN, and send() would report failure.
        for (int fd : {whole, stream})
            if (fd >= 0)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~FifoPanes() {
        if (whole >= 0)
            ::close(whole);
        if (stream >= 0)
            ::close(stream);
        run(tmux() + "kill-server");
    }
    bool ready() const { return whole >= 0 && stream >= 0; }
    // A write may take only part of a long screen, so the rest goes out from where it stopped.
    // Empty input succeeds without a write.
    static bool send(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // -e keeps the colours as escape sequences and -N keeps trailing spaces, so a coloured blank
    // at the end of a row is compared too.
    std::string capture(const char* window) const {
        return run(tmux() + "capture-pane -p -e -N -t d:" + window);
    }
    // A socket name of its own and an empty configuration keep the user's tmux sessions and
    // settings out of the test.
    std::string tmux() const { return "tmux -u -L " + socket + " -f /dev/null "; }

    fs::path dir;
    std::string socket;
    int whole = -1, stream = -1;
};

// columns and rows have to agree with --size in options, or with the tool's 80x50 when it is
// absent. what becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct PanesCase {
    const char* what;
    const char* options; // for zora6-frames
    int columns, rows;
};

void PrintTo(const PanesCase& c, std::ostream* os) { *os << c.what; }

class DamagePanes : public testing::TestWithParam<PanesCase> {};

TEST_P(DamagePanes, StreamShowsWhatWholeScreensShow) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    const PanesCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() /
                         ("zora6-damage-" + std::string(c.what) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Every 3rd tick over the slides, the landscape's arrival and scenes, the words.
    const int first = 1, last = 2140, every = 3;
    const std::string command = std::string(ZORA6_BINARY_DIR) + "/zora6-frames --data " +
                                ZORA6_BINARY_DIR + " --ticks " + std::to_string(first) + ".." +
                                std::to_string(last) + " --every " + std::to_string(every) +
                                " --ansi --cast " + (dir / "show.cast").string() + " --out " +
                                dir.string() + " " + c.options;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    std::vector<std::string> events;
    std::istringstream lines(readFile((dir / "show.cast").string()));
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line))
        events.push_back(test::castEventBytes(line));
    // Here 2139 / 3 + 1 = 714 ticks, the last of them exactly 2140, and so 715 events.
    const int ticks = (last - first) / every + 1;
    ASSERT_EQ(events.size(), static_cast<std::size_t>(ticks) + 1)
        << "one event per tick, then the reset";

    FifoPanes panes(dir, c.columns, c.rows);
    ASSERT_TRUE(panes.ready());
    std::size_t streamBytes = 0, wholeBytes = 0;
    int compared = 0;
    for (int k = 0; k < ticks; ++k) {
        const int tick = first + k * every;
        // An event holds only the changes since the one before, so all are sent, even for ticks
        // that are not compared; a whole screen stands alone and can be left out.
        ASSERT_TRUE(FifoPanes::send(panes.stream, events[static_cast<std::size_t>(k)]));
        streamBytes += events[static_cast<std::size_t>(k)].size();
        char name[32];
        std::snprintf(name, sizeof name, "cells-%04d.ansi", tick);
        const std::string whole = readFile((dir / name).string());
        wholeBytes += whole.size();
        // Chosen ticks: every 40th, and the ticks around the landscape's arrival (591).
        if (k % 40 != 0 && !(tick >= 585 && tick <= 600))
            continue;
        ASSERT_TRUE(FifoPanes::send(panes.whole, whole));
        std::string shownWhole, shownStream;
        // The panes draw at their own pace, so both are captured again until they agree. An escape
        // sequence is required as well, because two panes that are still blank would also be
        // equal.
        const bool same = waitFor(
            [&] {
                shownWhole = panes.capture("whole");
                shownStream = panes.capture("stream");
                return shownWhole == shownStream && shownWhole.find("\x1b[") != std::string::npos;
            },
            10);
        EXPECT_TRUE(same) << "tick " << tick << ":\n"
                          << shownWhole.substr(0, 300) << "\n---\n"
                          << shownStream.substr(0, 300);
        ++compared;
        // A wrong cell can stay on the stream's screen, and later ticks would then each use up the
        // full wait.
        if (!same)
            break;
    }
    // The multiples of 40 give 18 ticks, and 586, 589, 592, 595 and 598 add five, so a full run
    // compares 23.
    EXPECT_GT(compared, 20);
    EXPECT_LT(streamBytes, wholeBytes * 4 / 5)
        << "the stream sends only what changed, even three ticks apart";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Tmux, DamagePanes,
    testing::Values(PanesCase{"Colours16", "", 80, 50},
                    PanesCase{"TrueColourCentred", "--size 90x52 --colour true", 90, 52},
                    PanesCase{"SmallPicture16", "--size 80x24 --colour 16", 80, 24},
                    PanesCase{"Colours256Ascii", "--colour 256 --charset ascii", 80, 50},
                    PanesCase{"Colours8Wide", "--size 100x50 --colour 8", 100, 50}),
    [](const testing::TestParamInfo<PanesCase>& param) { return std::string(param.param.what); });

} // namespace
} // namespace zora6
