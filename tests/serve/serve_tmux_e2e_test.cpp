// Real clients in real terminals: telnet (which negotiates), netcat (which does not) and ssh in
// tmux panes of three sizes watch zora6-serve on 127.0.0.1. What the pane shows must be, cell for
// cell, what zora6-frames composes for the same tick in that terminal; a resize switches; a key
// ends the show and the pane's terminal is as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "display/cell_encoder.h"
#include "display/screen_model.h"
#include "display/terminal_choice.h"
#include "platform/posix/terminal_info.h"
#include "serve/serve_process.h"
#include "support/tmux_pane.h"

namespace zora6 {
namespace {

using test::readFile;
using test::ServeProcess;
using test::TmuxPane;
using test::waitFor;

// Section 4 (ticks 251-300, 10 to 12 s after the start) and section 8 (326-350) hold still
// pictures: a capture anywhere inside them shows the frame of a tick in the middle.
constexpr int kFirstStill = 280, kSecondStill = 340;

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// zora6-frames' cells of a tick, and the frame they came from.
bool framesCells(int tick, CellBuffer& cells, FrameBuffer& frame) {
    char dir[] = "/tmp/zora6-serve-frames-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string command = std::string(ZORA6_FRAMES) +
                                " --data " ZORA6_BINARY_DIR " --ticks " + std::to_string(tick) +
                                " --cells --raw --out " + dir + " >/dev/null 2>&1";
    bool ok = std::system(command.c_str()) == 0;
    char name[32];
    std::snprintf(name, sizeof name, "/cells-%04d.bin", tick);
    const std::string bytes = readFile(std::string(dir) + name);
    ok = ok && bytes.size() == sizeof cells;
    if (ok)
        std::memcpy(cells.cells, bytes.data(), sizeof cells);
    std::snprintf(name, sizeof name, "/frame-%04d.raw", tick);
    const std::string pixels = readFile(std::string(dir) + name);
    ok = ok && pixels.size() == sizeof frame.pixels;
    if (ok)
        std::memcpy(frame.pixels, pixels.data(), sizeof frame.pixels);
    std::system((std::string("rm -rf ") + dir).c_str());
    return ok;
}

// Cells of the pane that differ from what a terminal of the format shows for the cells (and,
// below 80x50, the frame they came from).
int differences(const std::string& captured, const FrameBuffer& frame, const CellBuffer& cells,
                const TerminalFormat& format, std::string& first) {
    std::string whole;
    encodeFrame(frame, cells, format, whole);
    const test::Screen want = test::playBytes(whole, format.columns, format.rows);
    const test::Screen got = test::playBytes(captured, format.columns, format.rows);
    int count = 0;
    for (int y = 0; y < format.rows; ++y) {
        for (int x = 0; x < format.columns; ++x) {
            const test::ScreenCell& a = got.at(x, y);
            const test::ScreenCell& b = want.at(x, y);
            if (a == b)
                continue;
            if (count++ == 0)
                first = "at " + std::to_string(x) + "," + std::to_string(y) + ": '" + a.glyph +
                        "' " + std::to_string(a.foreground) + "/" + std::to_string(a.background) +
                        ", expected '" + b.glyph + "' " + std::to_string(b.foreground) + "/" +
                        std::to_string(b.background);
        }
    }
    return count;
}

struct Watch {
    const char* what;
    enum Client { Telnet, Netcat, Ssh } client;
    int columns, rows;             // the pane
    int resizeColumns, resizeRows; // 0: no resize
};

void PrintTo(const Watch& w, std::ostream* os) { *os << w.what; }

class ServeInTmux : public testing::TestWithParam<Watch> {};

TEST_P(ServeInTmux, ShowsZora6sCellsAndGivesThePaneBack) {
    const Watch& w = GetParam();
    const char* tool = w.client == Watch::Telnet   ? "telnet"
                       : w.client == Watch::Netcat ? "nc"
                                                   : "ssh";
    if (!have("tmux") || !have(tool))
        GTEST_SKIP() << "tmux or " << tool << " is not installed";
    if (!std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    CellBuffer first{}, second{};
    auto firstFrame = std::make_unique<FrameBuffer>(),
         secondFrame = std::make_unique<FrameBuffer>();
    ASSERT_TRUE(framesCells(kFirstStill, first, *firstFrame));
    ASSERT_TRUE(framesCells(kSecondStill, second, *secondFrame));

    char dir[] = "/tmp/zora6-serve-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ServeProcess server({"--negotiation-ms", "1000", "--join-window-ms", "100", "--ssh",
                         "127.0.0.1:0", "--state", std::string(dir) + "/state"});
    ASSERT_GT(server.port, 0) << server.log();
    const std::string sshPort = std::to_string(test::sshPort(server));
    ASSERT_NE(sshPort, "0") << server.log();
    TmuxPane pane(w.columns, w.rows);
    ASSERT_TRUE(waitFor([&] { return pane.capture(false).find("zora6> ") != std::string::npos; }));
    const std::string titleBefore = pane.format("#{pane_title}");
    const std::string port = std::to_string(server.port);
    const std::string command =
        w.client == Watch::Telnet ? "telnet 127.0.0.1 " + port
        : w.client == Watch::Netcat
            ? "nc 127.0.0.1 " + port
            : "ssh -p " + sshPort +
                  " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                  "-o LogLevel=ERROR show@127.0.0.1";
    pane.type(std::string("stty -g > ") + dir + "/before; " + command + "; echo client-$?");
    const std::uint64_t typed = test::millisNow();

    // What the client tells: telnet the pane's size and TERM (tmux's, decided on by terminfo
    // as zora6 decides); netcat nothing (80 x 24, 16 colours, UTF-8).
    TerminalFormat format;
    format.synchronized = false;
    format.shapes = Shapes::Quadrants; // neither tmux nor no name at all is a Linux console
    if (w.client != Watch::Netcat) {
        format.columns = w.columns;
        format.rows = w.rows;
        const std::string term =
            test::run("tmux -L none -f /dev/null start-server \\; show -gv default-terminal");
        format.colour = chooseColourMode(terminfoFacts(term.substr(0, term.find('\n')))).mode;
    } else {
        format.columns = 80;
        format.rows = 24;
        format.colour = ColourMode::Palette16;
    }
    auto shows = [&](const FrameBuffer& frame, const CellBuffer& cells, const TerminalFormat& f,
                     double seconds) {
        std::string firstDifference;
        int count = -1;
        const bool same = waitFor(
            [&] {
                count = differences(pane.capture(true), frame, cells, f, firstDifference);
                return count == 0;
            },
            seconds);
        EXPECT_TRUE(same) << count << " cells differ, first " << firstDifference;
        return same;
    };
    // The still picture of section 4, about 10 s after the start.
    ASSERT_TRUE(shows(*firstFrame, first, format, 20)) << server.log();
    EXPECT_LT(test::millisNow() - typed, 14000u);
    EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "1 0\n");
    if (w.resizeColumns > 0) {
        pane.resize(w.resizeColumns, w.resizeRows);
        format.columns = w.resizeColumns;
        format.rows = w.resizeRows;
        shows(*secondFrame, second, format, 6);
    }
    pane.key(w.client != Watch::Netcat ? "q" : "Enter"); // netcat sends a line at a time
    if (w.client == Watch::Netcat) {
        // netcat stays after the server closes, until its own input ends: once the terminal
        // is given back, Ctrl-C.
        ASSERT_TRUE(waitFor([&] { return pane.format("#{alternate_on}") == "0\n"; }, 10));
        pane.key("C-c");
    }
    ASSERT_TRUE(waitFor([&] { return test::trimmedLast(pane.capture(false)) == "zora6>"; }, 10))
        << pane.capture(false);
    if (w.client == Watch::Netcat) { // the telnet requests it showed as text were erased
        EXPECT_EQ(pane.capture(false).find('\''), std::string::npos) << pane.capture(false);
    }
    pane.type(std::string("stty -g > ") + dir + "/after");
    ASSERT_TRUE(waitFor([&] { return !readFile(std::string(dir) + "/after").empty(); }));
    EXPECT_EQ(readFile(std::string(dir) + "/after"), readFile(std::string(dir) + "/before"))
        << "tty mode";
    EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "0 1 1\n")
        << "main screen, cursor shown, autowrap on";
    EXPECT_EQ(pane.format("#{pane_title}"), titleBefore);
    if (w.client == Watch::Ssh) { // a show ended by a key is a session that went well
        EXPECT_NE(pane.capture(false).find("client-0"), std::string::npos) << pane.capture(false);
    }
    EXPECT_TRUE(test::waitForLog(server, ": key after")) << server.log();
    std::system((std::string("rm -rf ") + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ServeInTmux,
    testing::Values(Watch{"telnet_80x50", Watch::Telnet, 80, 50, 0, 0},
                    Watch{"telnet_80x24_then_120x40", Watch::Telnet, 80, 24, 120, 40},
                    Watch{"telnet_120x40", Watch::Telnet, 120, 40, 0, 0},
                    Watch{"ssh_80x50_then_80x24", Watch::Ssh, 80, 50, 80, 24},
                    Watch{"ssh_120x40", Watch::Ssh, 120, 40, 0, 0},
                    Watch{"netcat_80x24", Watch::Netcat, 80, 24, 0, 0}),
    [](const testing::TestParamInfo<Watch>& p) { return std::string(p.param.what); });

} // namespace
} // namespace zora6
