// The demo's terminal on every way out, run as a person runs it: the real program in an 80 x 50
// tmux pane (no sound device), then a signal, a stop and `fg`, an ignored hangup, no
// controlling terminal, the terminal closed under it. Each time the shell must get back the
// terminal it had: main screen, cursor shown, the same `stty -g`, and the status the way out
// gives (128 + the signal for a signal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::countShadeCells;
using test::readFile;
using test::run;
using test::TmuxPane;
using test::waitFor;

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
        ASSERT_TRUE(waitFor([&] { return pane->capture(false).find("zora6> ") != std::string::npos; }))
            << "the shell did not start";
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
    std::string paneMode() const { return run("stty -g -F " + trimmed(pane->format("#{pane_tty}"))); }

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
        EXPECT_EQ(countShadeCells(pane->capture(false)), 0) << when << ": the shell's screen is back";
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
    testing::Values(EndingSignal{"TERM", SIGTERM}, EndingSignal{"QUIT", SIGQUIT}, EndingSignal{"PIPE", SIGPIPE},
                    EndingSignal{"USR1", SIGUSR1}, EndingSignal{"USR2", SIGUSR2}, EndingSignal{"ALRM", SIGALRM},
                    EndingSignal{"ILL", SIGILL}, EndingSignal{"TRAP", SIGTRAP}, EndingSignal{"SYS", SIGSYS},
                    EndingSignal{"XCPU", SIGXCPU}, EndingSignal{"XFSZ", SIGXFSZ},
                    EndingSignal{"VTALRM", SIGVTALRM}, EndingSignal{"PROF", SIGPROF},
                    EndingSignal{"RTMIN", SIGRTMIN}),
    [](const testing::TestParamInfo<EndingSignal>& param) { return std::string(param.param.name); });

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
    kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(kill(pid, 0), 0) << "the hangup ended the show";
    pane->key("x");
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; }));
    EXPECT_EQ(shellStatus(), 0);
    expectShellTerminal("after the key");
}

// Without a controlling terminal (setsid) and with input from /dev/null, keys still reach the
// show through the terminal it draws on.
TEST_F(DemoTerminal, WithoutAControllingTerminalAKeyStillEndsTheShow) {
    pane->type("SDL_AUDIODRIVER=no-such-driver setsid -w ./zora6 < /dev/null");
    const int shown = waitFor([&] { return countShadeCells(pane->capture(false)) > 3000; });
    ASSERT_TRUE(shown) << pane->capture(false);
    // The demo is the child of setsid's child, which the shell waits for.
    const std::string shell = trimmed(pane->format("#{pane_pid}"));
    const std::string waiter = trimmed(run("pgrep -n -P " + shell));
    const int pid = std::atoi(run("pgrep -n -P " + waiter).c_str());
    ASSERT_GT(pid, 0);
    pane->key("x");
    // Typed only once the demo is gone: its restore drops unread input.
    ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; })) << "a key did not end the show";
    EXPECT_EQ(shellStatus(), 0);
    expectShellTerminal("after the key");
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
    ASSERT_TRUE(waitFor([&] { return trimmed(pane->format("#{pane_current_command}")) == "sleep"; }));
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
    EXPECT_TRUE(std::regex_match(readFile(errors), std::regex("zora6: terminal: [^\n]+\n"))) << readFile(errors);
}

} // namespace
} // namespace zora6
