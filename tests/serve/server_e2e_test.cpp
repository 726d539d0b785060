// zora6-serve over loopback sockets: clients that negotiate all, some or none of the options,
// late, wrongly or without end, beside a viewer that must keep getting its frames; the
// limits; a key; SIGTERM with viewers watching.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "display/screen_model.h"
#include "display/terminal_sequences.h"
#include "serve/fake_client.h"
#include "serve/serve_process.h"

namespace zora6 {
namespace {

using test::Client;
using test::countOf;
using test::FakeClient;
using test::millisNow;
using test::ServeProcess;

// Runs the real server program on loopback and checks it from outside, by the bytes its clients
// receive, when they arrive, and the line the log gets for a viewer that leaves. Plain clients
// send only what a test tells them to; scripted viewers negotiate telnet, but only while the test
// keeps pumping them. kTakeTerminal marks the start of the show in a client's bytes and
// kGiveTerminalBack its end, so most checks first cut the stream at one of these. A key from a
// viewer ends its show, and tests then wait for the log line before reading the rest of the log.
// Without the show's data the tests are skipped.
constexpr char kHideCursor[] = "\x1b[?25l"; // every frame starts with it
constexpr char kDeviceAttributes[] = "\x1b[?62;22c";
// Looked for ahead of the take: there it shows that the server wiped a line on which its telnet
// requests had appeared as text.
constexpr char kEraseLine[] = "\r\x1b[K";

// What a terminal keeps on its main screen of bytes sent to it raw: those before the take and
// after the give-back (the show is on the alternate screen). Bytes that start no UTF-8
// character show nothing, as in tmux.
test::Screen mainScreen(const std::string& received, int columns, int rows) {
    // The first take and the last give-back bound the show, so whatever lies between them is left
    // out. With no take the whole stream counts as main screen, and with no give-back nothing is
    // added after it.
    const std::size_t take = received.find(kTakeTerminal);
    const std::size_t back = received.rfind(kGiveTerminalBack);
    std::string raw = received.substr(0, take);
    if (back != std::string::npos)
        raw += received.substr(back + kGiveTerminalBack.size());
    std::string shown;
    // Dropping the high bytes leaves what a terminal would print of a telnet request: of 255 253
    // 39 only the 39 stays, a ' that the server has to wipe.
    for (const char c : raw)
        if (static_cast<unsigned char>(c) < 0x80)
            shown += c;
    return test::playBytes(shown, columns, rows);
}

bool dataBuilt() { return std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good(); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on.
#define NEED_DATA()                                                                                \
    if (!dataBuilt())                                                                              \
    GTEST_SKIP() << "the show's data (zora6.cfl) is not built"

// A viewer that answers the server as its script says, and its terminal's answer to the
// synchronized-output query.
struct ScriptedViewer {
    ScriptedViewer(int port, FakeClient script, const char* from = "127.0.0.1")
        : client(port, from), fake(std::move(script)) {}
    // Hands the script just the bytes that came in this call, so a request is answered once and
    // not again at each later pump. Nothing is answered between pumps, so a test that stops
    // calling this turns the viewer into a silent one.
    void pump(int ms) {
        const std::size_t before = client.received.size();
        client.read(ms);
        const std::string fresh = client.received.substr(before);
        std::string answer = fake.answer(fresh);
        // The 2 reports mode 2026 as known but not set at present, which tells the server that it
        // may synchronize its frames. The device attributes follow in the same send.
        if (fresh.find(kSynchronizedQuery) != std::string::npos && answersQuery)
            answer += std::string("\x1b[?2026;2$y") + kDeviceAttributes;
        if (!answer.empty())
            client.send(answer);
    }
    bool started() const { return client.received.find(kTakeTerminal) != std::string::npos; }
    Client client;
    FakeClient fake;
    bool answersQuery = true;
    // Milliseconds from the test's own start, filled in by the test's loop and not by pump; 0
    // stands for not started yet.
    std::uint64_t startedAt = 0;
};

TEST(ServeProgram, ANetcatThatNegotiatesNothingGetsTheShowAfterTheDeadline) {
    NEED_DATA();
    ServeProcess server({"--negotiation-ms", "300", "--join-window-ms", "100"});
    ASSERT_GT(server.port, 0) << server.log();
    Client raw(server.port);
    ASSERT_TRUE(raw.connected);
    const std::uint64_t start = millisNow();
    ASSERT_TRUE(raw.readUntil(kTakeTerminal, 5000)) << "no show";
    // The clock was started after the connection was made, so the wait measured can be a little
    // shorter than the server's 300 ms; 50 ms are allowed for that.
    EXPECT_GE(millisNow() - start, 250u) << "the deadline was waited for";
    raw.read(2000);
    const std::string show = raw.received.substr(raw.received.find(kTakeTerminal));
    EXPECT_GE(countOf(show, kHideCursor), 10u) << "frames arrive";
    EXPECT_EQ(show.find("\x1b[?2026h"), std::string::npos) << "not asked, so not synchronized";
    // 255 opens every telnet command and occurs in no UTF-8 text, so one found here would be a
    // command sent into the middle of the show.
    EXPECT_EQ(show.find('\xff'), std::string::npos);
    raw.send("\n"); // Enter: netcat sends a line at a time
    EXPECT_TRUE(raw.readToEnd(3000));
    EXPECT_NE(raw.received.find(kGiveTerminalBack), std::string::npos);
    EXPECT_TRUE(test::waitForLog(server, "127.0.0.1 - 80x24 16 colours utf8: key after"));
    // The telnet requests it showed as text (IAC DO NEW-ENVIRON ends in a ') are gone.
    const test::Screen shown = mainScreen(raw.received, 80, 24);
    for (int y = 0; y < shown.rows; ++y)
        for (int x = 0; x < shown.columns; ++x)
            ASSERT_EQ(shown.at(x, y).glyph, " ") << "at " << x << "," << y;
}

TEST(ServeProgram, EverySubsetOfAnswersGetsAShowAtOnceOrAfterTheDeadline) {
    NEED_DATA();
    // Long enough that the two groups cannot be confused: viewers that answered everything must
    // start before 2000 ms, the others not before 2400 ms.
    constexpr int kDeadlineMs = 2500;
    ServeProcess server({"--negotiation-ms", std::to_string(kDeadlineMs), "--per-address", "200",
                         "--join-window-ms", "50"});
    ASSERT_GT(server.port, 0) << server.log();
    std::vector<std::unique_ptr<ScriptedViewer>> viewers;
    std::vector<bool> refuses;
    // agree is a set of bits, one for each request, so counting from 0 to kAllRequests goes
    // through every subset. Each is run twice, once refusing the other requests and once leaving
    // them unanswered: 64 subsets make 128 viewers.
    for (int agree = 0; agree <= test::kAllRequests; ++agree) {
        for (const bool refuse : {true, false}) {
            FakeClient script;
            script.agree = agree;
            script.refuseOthers = refuse;
            script.columns = 90 + agree; // each its own size, to find it in the log
            script.rows = 30;
            viewers.push_back(std::make_unique<ScriptedViewer>(server.port, script));
            // Whoever agrees to everything has nothing left to refuse, so its silent twin also
            // counts as having answered in full.
            refuses.push_back(refuse || agree == test::kAllRequests);
        }
    }
    const std::uint64_t start = millisNow();
    while (millisNow() - start < kDeadlineMs + 3000u) {
        bool all = true;
        for (auto& v : viewers) {
            // Waits 0 ms, so that no viewer holds up the answers of the others; the sleep at the
            // end of the round keeps the loop from spinning.
            v->pump(0);
            if (v->started() && v->startedAt == 0)
                v->startedAt = millisNow() - start;
            all = all && v->started();
        }
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const std::uint64_t more = millisNow() + 600; millisNow() < more;) { // the first frames
        for (auto& v : viewers)
            v->pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const ScriptedViewer& v = *viewers[i];
        SCOPED_TRACE("agree " + std::to_string(v.fake.agree) +
                     (v.fake.refuseOthers ? " refuse" : " silent"));
        ASSERT_TRUE(v.started());
        // The start was taken after all the connections were made, so a deadline may seem to run
        // out early; hence 100 ms of slack on the late side.
        if (refuses[i])
            EXPECT_LT(v.startedAt, kDeadlineMs - 500u)
                << "everything was answered: no wait for the deadline";
        else
            EXPECT_GE(v.startedAt, kDeadlineMs - 100u)
                << "an answer was missing: the deadline decides";
        const std::string before =
            v.client.received.substr(0, v.client.received.find(kTakeTerminal));
        EXPECT_EQ(before.find(kEraseLine) != std::string::npos,
                  v.fake.agree == 0 && !v.fake.refuseOthers)
            << "only a client that answered nothing had the requests shown as text";
        // Both of the two lowest bits are needed: agree 7 gives 3 and passes, agree 5 gives 1 and
        // does not.
        const bool characterMode = (v.fake.agree & 3) == 3;
        EXPECT_EQ(v.client.received.find("\x1b[?2026h") != std::string::npos, characterMode)
            << "asked, and synchronized, only in character mode";
    }
    viewers.clear(); // all close (unread bytes may make it a reset: "connection failed")
    // Each viewer's closing line ends in " bytes", so 128 of them mean the log is complete and can
    // be searched.
    ASSERT_TRUE(test::waitFor([&] { return countOf(server.log(), " bytes\n") == 128; }, 10))
        << server.log();
    const std::string log = server.log();
    // The viewer that agreed to everything: agree 63 makes it 90 + 63 = 153 columns wide.
    EXPECT_NE(log.find("127.0.0.1 xterm-256color 153x30 true colour utf8"), std::string::npos)
        << log;
    // A viewer that agreed to nothing is logged with the defaults, although its script had a size
    // of its own.
    EXPECT_NE(log.find("127.0.0.1 - 80x24 16 colours utf8"), std::string::npos) << log;
}

TEST(ServeProgram, MisbehavingClientsAreClosedOrDefaultedWhileAViewerBesideThemPlaysOn) {
    NEED_DATA();
    ServeProcess server({"--negotiation-ms", "400", "--join-window-ms", "50"});
    ASSERT_GT(server.port, 0) << server.log();
    ScriptedViewer good(server.port, FakeClient{});
    // Answers nothing in time, then agrees to NAWS and tells its size mid-show.
    Client late(server.port);
    FakeClient zero, huge;
    // The two ends of what a size message can carry in its 16 bits. The log checks below expect
    // 0x0 to become 80x24 and 65535x65535 to be cut to 1000x1000.
    zero.columns = zero.rows = 0;
    huge.columns = huge.rows = 65535;
    ScriptedViewer zeroSize(server.port, zero), hugeSize(server.port, huge);
    Client bigSub(server.port), garbage(server.port), flood(server.port);
    bigSub.send(FakeClient::command(telnet::kWill, telnet::kNewEnviron) +
                FakeClient::sub(telnet::kNewEnviron, std::string(1 << 20, 'x')));
    // Commands for options never agreed, an unknown command, a stray SE: no data, no key.
    garbage.send(test::bytes({255, 250, 31,  255, 255, 255, 240, 255, 1,   255,
                              254, 200, 255, 250, 24,  0,   255, 240, 255, 240}));

    const std::uint64_t start = millisNow();
    std::size_t framesBefore = 0;
    bool lateTold = false;
    std::string noop;
    // 1024 commands of two bytes each, so one send carries 2048 bytes without a key or an answer
    // among them.
    for (int i = 0; i < 1024; ++i)
        noop += test::bytes({255, 241});
    while (millisNow() - start < 4000) {
        // The one call in the loop that waits, up to 5 ms, and so sets its pace; the others just
        // take what is there.
        good.pump(5);
        zeroSize.pump(0);
        hugeSize.pump(0);
        late.read(0);
        bigSub.read(0);
        garbage.read(0);
        flood.read(0);
        if (!flood.ended && millisNow() - start < 3000)
            flood.send(noop); // commands and nothing else, as fast as it can, for at most 3 s
        // 1500 ms is well past the 400 ms deadline, so this client is already being shown the
        // defaults when its size arrives.
        if (!lateTold && millisNow() - start > 1500) {
            late.send(FakeClient::command(telnet::kWill, telnet::kNaws) +
                      FakeClient::size(132, 43));
            lateTold = true;
        }
        // Keeps being updated through the first second and then stands still, so the difference
        // taken later covers about three seconds beside the misbehaving clients: some 36 frames at
        // 12 a second, of which 25 are asked for.
        if (millisNow() - start < 1000)
            framesBefore = countOf(good.client.received, kHideCursor);
    }
    EXPECT_TRUE(bigSub.ended) << "a 1 MB subnegotiation closes the connection";
    EXPECT_TRUE(flood.ended) << "a client that sends without end is closed";
    // Still open also means that none of its bytes was taken for a key, which would have ended its
    // show.
    EXPECT_FALSE(garbage.ended);
    EXPECT_TRUE(zeroSize.started());
    EXPECT_TRUE(hugeSize.started());
    const std::size_t frames = countOf(good.client.received, kHideCursor);
    EXPECT_GE(frames - framesBefore, 25u)
        << "the good viewer kept getting frames (about 12 a second here)";
    late.read(200);
    zeroSize.client.send("q");
    hugeSize.client.send("q");
    late.send("q");
    // The three are zeroSize, hugeSize and late, which were just sent a q; the good viewer gets no
    // key and stays on.
    ASSERT_TRUE(test::waitFor([&] { return countOf(server.log(), ": key after") >= 3; }, 10))
        << server.log();
    const std::string log = server.log();
    EXPECT_NE(log.find("subnegotiation over 512 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("sent too much"), std::string::npos) << log;
    EXPECT_NE(log.find("132x43 16 colours utf8: key"), std::string::npos)
        << "the late size switched" << log;
    EXPECT_NE(log.find("xterm-256color 80x24 true colour utf8: key"), std::string::npos)
        << "0x0: the default" << log;
    EXPECT_NE(log.find("xterm-256color 1000x1000 true colour utf8: key"), std::string::npos) << log;
}

TEST(ServeProgram, ListensOnIpv6AndIpv4AtOnce) {
    NEED_DATA();
    // Port 0 lets the kernel choose a free port for each address, so the IPv6 one has to be read
    // from the log.
    ServeProcess server(
        {"--listen", "[::1]:0", "--listen", "127.0.0.1:0", "--negotiation-ms", "100"});
    ASSERT_GT(server.port, 0) << server.log();
    const std::string log = server.log();
    const std::size_t at = log.find("listening on [::1]:");
    ASSERT_NE(at, std::string::npos) << log;
    // 19 is the length of "listening on [::1]:", so the number starts right there, and atoi stops
    // at the first character that is no digit.
    const int port6 = std::atoi(log.c_str() + at + 19);
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port6));
    address.sin6_addr = in6addr_loopback;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::string got;
    const std::uint64_t until = millisNow() + 3000;
    // Polls for 50 ms at a time so that the 3 s limit is looked at even when nothing arrives. A
    // closed connection leaves the loop early, and the check after it then fails.
    while (got.find(kTakeTerminal) == std::string::npos && millisNow() < until) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    EXPECT_NE(got.find(kTakeTerminal), std::string::npos) << "the show over IPv6";
    // Without MSG_NOSIGNAL, a connection the server had already closed would raise SIGPIPE and end
    // the whole test program.
    send(fd, "q", 1, MSG_NOSIGNAL);
    Client four(server.port);
    EXPECT_TRUE(four.readUntil(kTakeTerminal, 3000)) << "and over IPv4";
    four.send("q");
    EXPECT_TRUE(test::waitForLog(server, "zora6-serve: ::1 - 80x24 16 colours utf8: key after"))
        << server.log();
    EXPECT_TRUE(
        test::waitForLog(server, "zora6-serve: 127.0.0.1 - 80x24 16 colours utf8: key after"))
        << server.log();
    close(fd);
}

TEST(ServeProgram, TheViewerPastTheLimitIsToldTheShowIsFull) {
    NEED_DATA();
    ServeProcess server({"--max-viewers", "3", "--per-address", "2", "--negotiation-ms", "100"});
    ASSERT_GT(server.port, 0) << server.log();
    Client a(server.port), b(server.port);
    ASSERT_TRUE(a.readUntil(kTakeTerminal, 3000));
    ASSERT_TRUE(b.readUntil(kTakeTerminal, 3000));
    Client sameAddress(server.port);
    EXPECT_TRUE(sameAddress.readToEnd(3000));
    // Compared whole: a client turned away gets this line and nothing else, no telnet request
    // before it. Here the limit of 2 per address decides, as just 2 of the 3 places are in use.
    EXPECT_EQ(sameAddress.received, "the show is full, try again later\r\n");
    Client other(server.port, "127.0.0.2");
    EXPECT_TRUE(other.readUntil(kTakeTerminal, 3000)) << "another address has its own count";
    Client fourth(server.port, "127.0.0.3");
    EXPECT_TRUE(fourth.readToEnd(3000));
    // This address has no viewer yet, so it is the total of 3 that turns it away: a, b and other.
    EXPECT_EQ(fourth.received, "the show is full, try again later\r\n");
    a.send("x");
    // Waiting for the end of the stream makes sure the server has let go of a before the next
    // client asks for its place.
    EXPECT_TRUE(a.readToEnd(3000));
    Client again(server.port, "127.0.0.3");
    EXPECT_TRUE(again.readUntil(kTakeTerminal, 3000)) << "a place came free";
}

TEST(ServeProgram, SigtermGivesEveryViewerItsTerminalBackWithALineAndExitsZero) {
    NEED_DATA();
    ServeProcess server({"--negotiation-ms", "100", "--join-window-ms", "50"});
    ASSERT_GT(server.port, 0) << server.log();
    Client a(server.port), b(server.port), negotiating(server.port);
    ASSERT_TRUE(a.readUntil(kTakeTerminal, 3000));
    ASSERT_TRUE(b.readUntil(kTakeTerminal, 3000));
    Client stalled(server.port, "127.0.0.2"); // never reads
    // Gives the 100 ms deadline and the join window time to pass, so the two clients nobody reads
    // from are past their negotiation too when the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::uint64_t stopAt = millisNow();
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // The client that does not read must not hold up the stop for long, though its goodbye may not
    // get through.
    EXPECT_LT(millisNow() - stopAt, 5000u);
    for (Client* c : {&a, &b}) {
        EXPECT_TRUE(c->readToEnd(3000));
        const std::size_t back = c->received.rfind(kGiveTerminalBack);
        ASSERT_NE(back, std::string::npos);
        // Everything after the last give-back is compared, so the line lands on the main screen,
        // where it stays readable, and no frame follows it.
        EXPECT_EQ(c->received.substr(back + kGiveTerminalBack.size()),
                  "the show is over: the server is stopping\r\n");
    }
    EXPECT_NE(server.log().find("SIGTERM"), std::string::npos);
    // Four connections were open; three such lines are enough here.
    EXPECT_GE(countOf(server.log(), "server stopped after"), 3u) << server.log();
}

} // namespace
} // namespace zora6
