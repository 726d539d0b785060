// The demo's terminal on every way out, run as a person runs it: the real program in an 80 x 50
// tmux pane (no sound device), then a signal, a stop and `fg`, an ignored hangup, no
// controlling terminal, the terminal closed under it. Each time the shell must get back the
// terminal it had: main screen, cursor shown, the same `stty -g`, and the status the way out
// gives (128 + the signal for a signal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/terminal_answers.h"
#include "display/terminal_choice.h"
#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::countShadeCells;
using test::readFile;
using test::run;
using test::TmuxPane;
using test::waitFor;

// The write calls a process has finished (syscw in /proc/<pid>/io), or -1 when it is gone.
long writesDone(int pid) {
    const std::string io = readFile("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io.find("syscw: ");
    return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 7);
}

// Whether the process runs (a zombie, ended but not yet waited for, does not).
bool running(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A pane with the shell's tty mode saved in dir/before and a scratch folder for the test.
class DemoTerminal : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        char dirTemplate[] = "/tmp/zora6-term-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        pane = std::make_unique<TmuxPane>(80, 50);
        ASSERT_TRUE(waitFor([&] {
            return pane->capture(false).find("zora6> ") != std::string::npos;
        })) << "the shell did not start";
        pane->type("ulimit -c 0; stty -g > " + dir + "/before; cd " + ZORA6_BINARY_DIR);
        ASSERT_TRUE(waitFor([&] { return !readFile(dir + "/before").empty(); }));
        before = readFile(dir + "/before");
    }
    void TearDown() override {
        pane.reset();
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }

    // The tty mode of the pane as any process sees it, read from outside the pane.
    std::string paneMode() const {
        return run("stty -g -F " + trimmed(pane->format("#{pane_tty}")));
    }

    // The show's raw mode: keys one by one, unechoed, Ctrl-C a key like any other, and the
    // frames passed on byte for byte (no newline expansion scanning them).
    void expectRawMode(const char* when) {
        const std::string all = run("stty -a -F " + trimmed(pane->format("#{pane_tty}")));
        std::istringstream words(all);
        const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
        for (const char* flag : {"-icanon", "-echo", "-isig", "-ixon", "-opost"}) {
            EXPECT_EQ(flags.count(flag), 1u) << when << ": " << flag << " in\n" << all;
        }
    }

    // Waits until the show fills the screen and returns the demo's process id (the shell's
    // child), or 0.
    int waitForShow() {
        const bool shown = waitFor([&] { return countShadeCells(pane->capture(false)) > 3000; });
        EXPECT_TRUE(shown) << pane->capture(false);
        if (!shown)
            return 0;
        const std::string shell = trimmed(pane->format("#{pane_pid}"));
        return std::atoi(run("pgrep -n -P " + shell + " zora6").c_str());
    }

    // Screen, cursor and tty mode as the shell had them.
    void expectShellTerminal(const char* when) {
        EXPECT_EQ(pane->format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "0 1 1\n")
            << when << ": main screen, cursor shown, autowrap on";
        EXPECT_EQ(paneMode(), before) << when << ": tty mode";
        EXPECT_EQ(countShadeCells(pane->capture(false)), 0)
            << when << ": the shell's screen is back";
    }

    // After the demo is gone: the status the shell saw.
    int shellStatus() {
        pane->type("echo rc=$?");
        const std::regex statusLine("(^|\n)rc=([0-9]+)");
        std::smatch match;
        std::string plain;
        if (!waitFor([&] {
                plain = pane->capture(false);
                return std::regex_search(plain, match, statusLine);
            })) {
            ADD_FAILURE() << "the shell did not come back:\n" << plain;
            return -1;
        }
        return std::stoi(match[2].str());
    }

    std::string dir;
    std::string before;
    std::unique_ptr<TmuxPane> pane;
};

struct EndingSignal {
    const char* name;
    int signal;
};

void PrintTo(const EndingSignal& c, std::ostream* os) { *os << c.name; }

class DemoEndingSignal : public DemoTerminal, public testing::WithParamInterface<EndingSignal> {};

// Each signal that ends a process by default, caught or not, leaves the shell its terminal
// and the status 128 + the signal (the way it would end any program).
TEST_P(DemoEndingSignal, RestoresTheTerminalAndEndsWithTheSignalsStatus) {
    const EndingSignal& c = GetParam();
    pane->type("SDL_AUDIODRIVER=no-such-driver ./zora6");
    const int pid = waitForShow();
    ASSERT_GT(pid, 0);
    EXPECT_NE(paneMode(), before) << "the show runs in raw mode";
    kill(pid, c.signal);
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; })) << "the demo did not end";
    EXPECT_EQ(shellStatus(), 128 + c.signal);
    expectShellTerminal("after the signal");
}

INSTANTIATE_TEST_SUITE_P(
    Tmux, DemoEndingSignal,
    testing::Values(EndingSignal{"TERM", SIGTERM}, EndingSignal{"QUIT", SIGQUIT},
                    EndingSignal{"PIPE", SIGPIPE}, EndingSignal{"USR1", SIGUSR1},
                    EndingSignal{"USR2", SIGUSR2}, EndingSignal{"ALRM", SIGALRM},
                    EndingSignal{"ILL", SIGILL}, EndingSignal{"TRAP", SIGTRAP},
                    EndingSignal{"SYS", SIGSYS}, EndingSignal{"XCPU", SIGXCPU},
                    EndingSignal{"XFSZ", SIGXFSZ}, EndingSignal{"VTALRM", SIGVTALRM},
                    EndingSignal{"PROF", SIGPROF}, EndingSignal{"RTMIN", SIGRTMIN}),
    [](const testing::TestParamInfo<EndingSignal>& param) {
        return std::string(param.param.name);
    });

// Stopped from outside, the show gives the shell its terminal while stopped; `fg` takes it
// again (raw mode, alternate screen, hidden cursor, the whole picture), and a key still ends it.
TEST_F(DemoTerminal, StopGivesTheTerminalBackAndFgTakesItAgain) {
    pane->type("SDL_AUDIODRIVER=no-such-driver ./zora6");
    const int pid = waitForShow();
    ASSERT_GT(pid, 0);
    const std::string showMode = paneMode();
    ASSERT_NE(showMode, before);
    expectRawMode("the show");

    kill(pid, SIGTSTP);
    ASSERT_TRUE(waitFor([&] { return pane->capture(false).find("Stopped") != std::string::npos; }))
        << pane->capture(false);
    expectShellTerminal("while stopped");

    pane->type("fg");
    EXPECT_TRUE(waitFor([&] { return countShadeCells(pane->capture(false)) > 3000; }))
        << "no full repaint after fg:\n"
        << pane->capture(false);
    EXPECT_EQ(pane->format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "1 0 0\n");
    EXPECT_EQ(paneMode(), showMode) << "raw mode again after fg";
    expectRawMode("after fg");

    pane->key("x");
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; })) << "a key no longer ends the show";
    EXPECT_EQ(shellStatus(), 0);
    expectShellTerminal("after the key");
}

// Started with hangups ignored (as nohup does), the show keeps them ignored.
TEST_F(DemoTerminal, AnIgnoredHangupStaysIgnored) {
    pane->type("(trap '' HUP; SDL_AUDIODRIVER=no-such-driver exec ./zora6)");
    const int pid = waitForShow();
    ASSERT_GT(pid, 0);
    const long writes = writesDone(pid);
    ASSERT_GE(writes, 0);
    kill(pid, SIGHUP);
    // The hangup has had its chance once the show has finished four more writes (frames): a
    // write under way at the kill, and the restore (at most two) that a caught hangup makes
    // before it ends the process, come to three.
    waitFor([&] { return !running(pid) || writesDone(pid) >= writes + 4; });
    EXPECT_TRUE(running(pid)) << "the hangup ended the show";
    pane->key("x");
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; }));
    EXPECT_EQ(shellStatus(), 0);
    expectShellTerminal("after the key");
}

// Started in a background process group (timeout without --foreground makes one), the show
// is stopped by the terminal when it takes it; the end that timeout sends then restores the
// terminal without waiting to be in the foreground, and the shell gets its prompt back.
TEST_F(DemoTerminal, ABackgroundStartEndsWhenTimeoutEndsIt) {
    pane->type("SDL_AUDIODRIVER=no-such-driver sh -c 'timeout 3 ./zora6'");
    const std::string shell = trimmed(pane->format("#{pane_pid}"));
    ASSERT_TRUE(waitFor([&] { return !run("pgrep -P " + shell).empty(); }));
    // The status is asked for once timeout is gone: the restore drops unread input.
    EXPECT_TRUE(waitFor([&] { return run("pgrep -P " + shell).empty(); }))
        << "still running after 30 s";
    EXPECT_EQ(shellStatus(), 124); // timeout's own status for a command it ended
    expectShellTerminal("after the timeout");
}

// Standard output sent to a file (nohup): the show draws on the controlling terminal.
TEST_F(DemoTerminal, WithStandardOutputInAFileItDrawsOnTheControllingTerminal) {
    pane->type("SDL_AUDIODRIVER=no-such-driver ./zora6 > " + dir + "/out");
    const int pid = waitForShow();
    ASSERT_GT(pid, 0);
    pane->key("x");
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; }));
    EXPECT_EQ(shellStatus(), 0);
    expectShellTerminal("after the key");
    EXPECT_EQ(readFile(dir + "/out"), "");
}

// Without a controlling terminal (setsid) and with input from /dev/null, keys still reach the
// show through the terminal it draws on. A stop signal is then discarded by the system (the
// show's process group is orphaned): the show, which gave the terminal back for the stop,
// takes it again and goes on, and a key still ends it.
TEST_F(DemoTerminal, WithoutAControllingTerminalAKeyStillEndsTheShow) {
    for (const bool stopSignal : {false, true}) {
        SCOPED_TRACE(stopSignal ? "after a discarded SIGTSTP" : "");
        pane->type("SDL_AUDIODRIVER=no-such-driver setsid -w ./zora6 < /dev/null");
        const int shown = waitFor([&] { return countShadeCells(pane->capture(false)) > 3000; });
        ASSERT_TRUE(shown) << pane->capture(false);
        // The demo is the child of setsid's child, which the shell waits for.
        const std::string shell = trimmed(pane->format("#{pane_pid}"));
        const std::string waiter = trimmed(run("pgrep -n -P " + shell));
        const int pid = std::atoi(run("pgrep -n -P " + waiter).c_str());
        ASSERT_GT(pid, 0);
        if (stopSignal) {
            const long writes = writesDone(pid);
            kill(pid, SIGTSTP);
            // Four more writes: the signal's release of the terminal and frames after it.
            ASSERT_TRUE(waitFor([&] { return writesDone(pid) >= writes + 4; }))
                << "the show stopped drawing";
            EXPECT_EQ(pane->format("#{alternate_on}"), "1\n")
                << "the show did not take the screen back";
            expectRawMode("after the discarded stop");
        }
        pane->key("x");
        // Typed only once the demo is gone: its restore drops unread input.
        ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; })) << "a key did not end the show";
        EXPECT_EQ(shellStatus(), 0);
        expectShellTerminal("after the key");
    }
}

// Without a controlling terminal nothing sends a hangup when the terminal closes: the show
// notices the terminal is gone, ends with status 1 and says so in one line.
TEST_F(DemoTerminal, ATerminalClosedUnderTheShowEndsItWithALine) {
    const std::string tty = trimmed(pane->format("#{pane_tty}"));
    const std::string term = trimmed(run(pane->tmux() + "show -gv default-terminal"));
    const std::string errors = dir + "/errors";
    // Nothing else reads the terminal (a shell would read the show's raw, non-waiting input
    // as the end of its own).
    pane->type("exec sleep 1000");
    ASSERT_TRUE(
        waitFor([&] { return trimmed(pane->format("#{pane_current_command}")) == "sleep"; }));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(tty.c_str(), O_WRONLY | O_NOCTTY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(ZORA6_BINARY_DIR) != 0)
            _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        setenv("TERM", term.c_str(), 1); // the pane's terminal, as the shell in it has
        execl("./zora6", "zora6", static_cast<char*>(nullptr));
        _exit(121);
    }
    const bool shown = waitFor([&] { return countShadeCells(pane->capture(false)) > 3000; });
    pane.reset(); // the tmux server and its terminals go away
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 20);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(shown) << readFile(errors);
    ASSERT_TRUE(ended) << "the show went on without its terminal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(std::regex_match(readFile(errors), std::regex("zora6: terminal: [^\n]+\n")))
        << readFile(errors);
}

// The demo on a terminal of the test's own (a pty whose other side the test reads and writes),
// for what tmux cannot be made to do: answer the start-up query at a chosen moment.
class PtyDemo {
public:
    explicit PtyDemo(std::vector<std::string> options = {}, unsigned short columns = 80,
                     unsigned short rows = 50) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        const winsize size{rows, columns, 0, 0};
        ioctl(master, TIOCSWINSZ, &size);
        const std::string slave = ptsname(master);
        options.insert(options.begin(), {"zora6", "--no-sound"});
        pid = fork();
        if (pid == 0) {
            setsid();
            const int tty = open(slave.c_str(), O_RDWR); // the controlling terminal
            if (tty < 0 || chdir(ZORA6_BINARY_DIR) != 0)
                _exit(120);
            for (int fd : {0, 1, 2})
                dup2(tty, fd);
            setenv("TERM", "xterm-256color", 1);
            std::vector<char*> argv;
            for (std::string& option : options)
                argv.push_back(option.data());
            argv.push_back(nullptr);
            execv("./zora6", argv.data());
            _exit(121);
        }
    }
    ~PtyDemo() {
        if (pid > 0 && !ended) {
            kill(pid, SIGCONT);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }

    // Reads what the demo wrote until done(everything read so far) holds, the demo ends, or
    // the time is up.
    bool readUntil(const std::function<bool(const std::string&)>& done, double seconds = 30) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(output)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                return false; // the demo closed its terminal: it ended
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void send(const char* bytes) const { (void)!write(master, bytes, std::strlen(bytes)); }
    // The demo's exit status, once it ends within the time; what it writes meanwhile is read
    // (a full terminal would hold it in a write).
    int exitStatus(double seconds = 30) {
        int status = 0;
        ended = waitFor(
            [&] {
                readUntil([](const std::string&) { return false; }, 0.05);
                return waitpid(pid, &status, WNOHANG) == pid;
            },
            seconds);
        endStatus = status;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() {
        ended = ended || waitpid(pid, nullptr, WNOHANG) == pid;
        return !ended;
    }

    int master = -1;
    pid_t pid = -1;
    bool ended = false;
    int endStatus = 0; // as waitpid gave it
    std::string output;
};

std::size_t occurrences(const std::string& text, const std::string& what, std::size_t from = 0) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + 1))
        ++count;
    return count;
}

// The terminal answers the start-up query after the show stopped waiting for it (100 ms), and
// the show is held up (a loaded machine; here a SIGSTOP) until past the 2 s after which input
// is keys. The answer came in time: the show reads it as one and plays on until a real key.
TEST(DemoStartUp, AnAnswerThatWaitedWhileTheShowWasHeldUpIsNoKey) {
    PtyDemo demo;
    ASSERT_GT(demo.pid, 0);
    const std::string query = kTerminalQuestions;
    ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
        return out.find(query) != std::string::npos;
    })) << "no start-up query";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(demo.pid, SIGSTOP);
    demo.send("\x1b[?1;2c");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    demo.readUntil([](const std::string&) { return false; }, 0.2); // what it wrote before the stop
    const std::size_t continued = demo.output.size();
    kill(demo.pid, SIGCONT);
    // Every frame starts by hiding the cursor: the frame after the continue, then the look
    // at the input that would take the answer for a key, then at least two frames more.
    const std::string frameStart = "\x1b[?25l";
    EXPECT_TRUE(demo.readUntil([&](const std::string& out) {
        return occurrences(out, frameStart, continued) >= 3;
    })) << "the show ended at the answer";
    EXPECT_EQ(demo.output.find("\x1b[?1049l"), std::string::npos) << "the show ended at the answer";
    EXPECT_TRUE(demo.running());
    demo.send("x");
    EXPECT_EQ(demo.exitStatus(), 0);
}

// A stop signal while a frame is being written: the terminal (a pty nobody reads) is full, so
// the show is held in the frame's write when the stop comes. The terminal is given back for
// the stop, and the rest of the frame, written once the handler returns, must land on the
// show's screen again, not on the shell's. (Here the stop is discarded, as for any orphaned
// process group; a real stop returns the same way after SIGCONT.)
TEST(DemoStop, AFrameCutByAStopIsNotFinishedOnTheShellsScreen) {
    PtyDemo demo;
    ASSERT_GT(demo.pid, 0);
    const std::string leave = "\x1b[?1049l", enter = "\x1b[?1049h";
    ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
        return occurrences(out, "\x1b[?25l", 0) >= 5;
    })) << "the show did not start drawing";
    // Unread, the terminal fills up within a few frames and the show waits in a write.
    const long before = writesDone(demo.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_LT(writesDone(demo.pid), before + 15) << "the terminal never filled";
    kill(demo.pid, SIGTSTP);
    const std::size_t from = demo.output.size();
    ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
        const std::size_t left = out.find(leave, from);
        return left != std::string::npos && out.find(enter, left) != std::string::npos;
    })) << "the screen was not given back and taken again";
    const std::size_t left = demo.output.find(leave, from);
    const std::string between = demo.output.substr(left, demo.output.find(enter, left) - left);
    EXPECT_EQ(between.find("\xe2\x96"), std::string::npos)
        << "shade characters written on the shell's screen";
    demo.send("x");
    EXPECT_EQ(demo.exitStatus(), 0);
}

// A terminal that answers nothing: the first frames do not wait for it. At 80 x 24 the request
// to grow is sent once the wait for the answers is over (it waits for them: Konsole is not
// asked), so whatever is written before it was written before the wait ended: the open, the
// two loading screens and the show's first frame at least (each starts by hiding the cursor).
TEST(DemoStartUp, ASilentTerminalGetsItsFirstFrameBeforeTheWaitForAnswersEnds) {
    PtyDemo demo({}, 80, 24);
    ASSERT_GT(demo.pid, 0);
    const std::string grow = "\x1b[8;50;80t";
    ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
        return out.find(grow) != std::string::npos;
    })) << "never asked to grow";
    const std::string before = demo.output.substr(0, demo.output.find(grow));
    EXPECT_NE(before.find(kTerminalQuestions), std::string::npos);
    EXPECT_GE(occurrences(before, "\x1b[?25l"), 4u) << "no show frame before the wait ended";
    demo.send("x");
    EXPECT_EQ(demo.exitStatus(), 0);
}

// A 16-colour terminal that reports its palette (here with xterm's answers, late: after the
// questions were seen) shows the console colours while the show runs, and gets its own back,
// exactly as it gave them, after the show's screen is gone: on a key and on a signal. The
// title, which waits for the answers, is pushed then and popped on the way out.
// --palette=terminal sets no colour.
TEST(DemoStartUp, APaletteReportedLateIsTheShowsWhileItRunsAndTheTerminalsAfter) {
    struct Case {
        const char* what;
        const char* palette;
        int signal; // 0: a key ends the show
    };
    const Case cases[] = {
        {"a key", "--palette=show", 0},
        {"SIGTERM", "--palette=show", SIGTERM},
        {"the terminal's own kept", "--palette=terminal", 0},
    };
    std::string answers = "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c";
    for (int n = 0; n < 16; ++n)
        answers += "\x1b]4;" + std::to_string(n) +
                   ";rgb:" + (n == 2 ? "0000/8f8f/1234" : "fdfd/f6f6/e3e3") + "\x1b\\";
    answers += "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
    const std::string setBack =
        reportedPaletteSequence(parseTerminalAnswers(answers.data(), answers.size()));
    const std::string showColours = consolePaletteSequence();
    const std::string leave = "\x1b[?1049l", pushTitle = "\x1b[22;0t", popTitle = "\x1b[23;0t";
    for (const Case& c : cases) {
        PtyDemo demo({"--colour=16", c.palette});
        ASSERT_GT(demo.pid, 0) << c.what;
        ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
            return out.find(kTerminalQuestions) != std::string::npos;
        })) << c.what;
        const std::size_t asked = demo.output.size();
        demo.send(answers.c_str());
        const bool show = std::string(c.palette) == "--palette=show";
        ASSERT_TRUE(demo.readUntil([&](const std::string& out) {
            return out.find(pushTitle, asked) != std::string::npos &&
                   occurrences(out, "\x1b[?25l", asked) >= 3;
        })) << c.what
            << ": the answers were not taken";
        EXPECT_EQ(demo.output.find(pushTitle), demo.output.find(pushTitle, asked))
            << c.what << ": the title did not wait for the answers";
        EXPECT_EQ(demo.output.find(showColours) != std::string::npos, show) << c.what;
        EXPECT_TRUE(demo.running()) << c.what << ": an answer was taken for a key";
        if (c.signal != 0)
            kill(demo.pid, c.signal);
        else
            demo.send("x");
        const int status = demo.exitStatus();
        if (c.signal != 0)
            EXPECT_TRUE(WIFSIGNALED(demo.endStatus) && WTERMSIG(demo.endStatus) == c.signal)
                << c.what;
        else
            EXPECT_EQ(status, 0) << c.what;
        const std::size_t left = demo.output.rfind(leave);
        ASSERT_NE(left, std::string::npos) << c.what;
        const std::string after = demo.output.substr(left);
        EXPECT_EQ(after.find(setBack) != std::string::npos, show) << c.what;
        EXPECT_NE(after.find(popTitle), std::string::npos) << c.what;
        EXPECT_EQ(after.find("\x1b]104"), std::string::npos) << c.what;
    }
}

} // namespace
} // namespace zora6
