// Viewers behind links of 1 Mbit/s (a relay in the test for each, passing the server's bytes on
// at that rate), over telnet and over SSH, beside one on loopback, all in the same show at
// 80 x 50 in 256 colours: every picture a slow one is shown must be one the fast one had less
// than 200 ms before, and through the landscape each still gets at least 5 pictures a second.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/screen_model.h"
#include "serve/fake_client.h"
#include "serve/serve_process.h"
#include "support/ssh_shell.h"

namespace zora6 {
namespace {

using test::millisNow;

constexpr double kLinkBytesPerSecond = 1e6 / 8;
constexpr char kFrameEnd[] = "\x1b[?2026l";
constexpr double kTickMs = 40; // the show's frames come once a tick

// Listens on 127.0.0.1, takes one connection and joins it to the server, passing the server's
// bytes on at kLinkBytesPerSecond (the client's at once), until stop.
class ThrottlingRelay {
public:
    explicit ThrottlingRelay(int serverPort) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t length = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this, serverPort] { relay(serverPort); });
    }
    ~ThrottlingRelay() {
        stop = true;
        thread.join();
        close(listener);
    }
    int port = 0;
    // The longest the relay's loop (2 ms a turn) went unscheduled: the machine's own delay,
    // which the test allows on top of the 200 ms.
    std::atomic<double> longestGap{0};

private:
    void relay(int serverPort) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        const int client = accept(listener, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // What the relay's kernel holds it has acknowledged to the server, yet it has not crossed
        // the link: the server cannot see it, where a real link's backlog stays unacknowledged
        // in the server's queue. Asked for 2 KB (the kernel doubles it for its bookkeeping) it
        // holds 2 KB at most, 16 ms of the link; at 8 KB it held 13 KB, 100 ms the server
        // could not see. At the kernel's least the stream stalled for up to 180 ms.
        const int small = 2048;
        setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        double allowance = 0, last = millisNow();
        char buffer[65536];
        while (!stop) {
            pollfd fds[2] = {{client, POLLIN, 0},
                             {server, allowance >= 1 ? short(POLLIN) : short(0), 0}};
            poll(fds, 2, 2);
            const double now = millisNow();
            if (now - last > longestGap)
                longestGap = now - last;
            allowance = std::min(allowance + (now - last) / 1000 * kLinkBytesPerSecond, 4096.0);
            last = now;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (allowance >= 1) {
                const ssize_t n =
                    recv(server, buffer, static_cast<std::size_t>(allowance), MSG_DONTWAIT);
                if (n == 0)
                    break;
                if (n > 0) {
                    allowance -= static_cast<double>(n);
                    send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
        close(client);
        close(server);
    }
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A whole frame's screen (as a string of its cells), when the test read it, and when it had
// last looked before: the frame arrived in between.
struct Picture {
    double at = 0, since = 0;
    std::string key;
};

// A viewer's pictures in the order they came.
struct Pictures {
    test::Player player{80, 50};
    std::string pending;
    bool started = false;
    double lastLook = 0;
    std::vector<Picture> shown;

    void add(const std::string& bytes, double at) {
        const double since = lastLook;
        lastLook = at;
        pending += bytes;
        if (!started) {
            const std::size_t title = pending.find('\a');
            if (title == std::string::npos)
                return;
            started = true;
            pending.erase(0, title + 1);
        }
        for (std::size_t end = pending.find(kFrameEnd); end != std::string::npos;
             end = pending.find(kFrameEnd)) {
            player.feed(pending.substr(0, end + sizeof kFrameEnd - 1));
            pending.erase(0, end + sizeof kFrameEnd - 1);
            std::string key;
            for (const test::ScreenCell& c : player.s.cells)
                key += c.glyph + char(c.foreground & 255) + char(c.background & 255);
            shown.push_back({at, since, std::move(key)});
        }
    }
};

// A viewer of the show: its fresh bytes, answered as its terminal would (the telnet
// negotiation, the synchronized-output query).
class Viewer {
public:
    virtual ~Viewer() = default;
    virtual std::string read() = 0;
};

class TelnetViewer : public Viewer {
public:
    explicit TelnetViewer(int port) : client(port) {
        script.columns = 80;
        script.rows = 50;
        script.environment = "";
        script.names = {"XTERM-256COLOR"};
    }
    std::string read() override {
        const std::size_t before = client.received.size();
        client.read(0);
        std::string fresh = client.received.substr(before);
        std::string answer = script.answer(fresh);
        if (fresh.find("\x1b[?2026$p") != std::string::npos)
            answer += "\x1b[?2026;2$y\x1b[?62c";
        if (!answer.empty())
            client.send(answer);
        if (client.received.size() > (1u << 20))
            client.received.erase(0, client.received.size() - 4096); // the pictures are kept
        return fresh;
    }

private:
    test::Client client;
    test::FakeClient script;
};

// libssh's client as zora6-load has it.
class SshViewer : public Viewer {
public:
    SshViewer(int port, bool compress) : shell(test::openSshShell(port, compress)) {}
    ~SshViewer() override {
        if (!connected())
            return;
        ssh_channel_free(shell.channel);
        ssh_disconnect(shell.session);
        ssh_free(shell.session);
    }
    std::string read() override {
        std::string fresh;
        char buffer[65536];
        int n = 0;
        while (connected() &&
               (n = ssh_channel_read_nonblocking(shell.channel, buffer, sizeof buffer, 0)) > 0)
            fresh.append(buffer, static_cast<std::size_t>(n));
        if (fresh.find("\x1b[?2026$p") != std::string::npos) {
            const char answer[] = "\x1b[?2026;2$y\x1b[?62c";
            ssh_channel_write(shell.channel, answer, sizeof answer - 1);
        }
        return fresh;
    }
    bool connected() const { return shell.channel != nullptr; }

private:
    test::SshShell shell;
};

// The slow links, all watched in the one show beside the one fast viewer.
struct SlowLink {
    const char* name;
    bool ssh, compress;
};
constexpr SlowLink kSlowLinks[] = {
    {"telnet", false, false}, {"ssh", true, false}, {"ssh -C", true, true}};

// How one slow viewer's pictures held up against the fast viewer's: worst ms behind the
// show's clock, pictures a second from landscapeFrom (ms) to runMs, pictures not known.
struct Verdict {
    double worst = 0, landscapeRate = 0, landscapeSeconds = 0;
    int unknown = 0;
};

Verdict judge(const Pictures& fast, const Pictures& slow, double landscapeFrom, double runMs) {
    // When each picture the fast viewer had was replaced by the next one.
    std::multimap<std::string, double> replaced;
    for (std::size_t i = 0; i + 1 < fast.shown.size(); ++i)
        if (fast.shown[i].key != fast.shown[i + 1].key)
            replaced.emplace(fast.shown[i].key, fast.shown[i + 1].at);
    Verdict v;
    int landscape = 0;
    // The fast viewer had a picture by a moment if it came to it less than a tick later: it
    // arrived after the test's look before the one that read it, and the server writes a frame
    // to one viewer after the other, which a busy machine can put off for a few milliseconds.
    for (const auto& [at, since, picture] : slow.shown) {
        bool seen = false;
        for (const Picture& f : fast.shown)
            if (f.since <= at + kTickMs && f.key == picture)
                seen = true;
        if (!seen) {
            ++v.unknown;
            continue;
        }
        // Behind: since the fast viewer moved on from this picture (its last time), or 0.
        double behind = 0;
        double lastLeft = -1;
        const auto range = replaced.equal_range(picture);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second <= at)
                lastLeft = std::max(lastLeft, it->second);
        bool shownAgainAfter = false;
        for (const Picture& f : fast.shown)
            if (f.key == picture && f.at > lastLeft && f.since <= at + kTickMs)
                shownAgainAfter = true;
        if (lastLeft >= 0 && !shownAgainAfter)
            behind = at - lastLeft;
        v.worst = std::max(v.worst, behind);
        landscape += at > landscapeFrom;
    }
    v.landscapeSeconds = (runMs - landscapeFrom) / 1000;
    v.landscapeRate = v.landscapeSeconds > 0 ? landscape / v.landscapeSeconds : 0;
    return v;
}

TEST(ServeSlowLink, APictureShownOverOneMegabitIsNeverMoreThan200msBehind) {
    if (!std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    char state[] = "/tmp/zora6-slow-link-XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    test::ServeProcess server({"--negotiation-ms", "2000", "--join-window-ms", "2000", "--ssh",
                               "127.0.0.1:0", "--state", std::string(state) + "/state"});
    ASSERT_GT(server.port, 0) << server.log();
    const int ssh = test::sshPort(server);
    ASSERT_GT(ssh, 0) << server.log();
    // Each slow viewer behind a relay of its own; the SSH ones connect first (their key
    // exchange blocks), all within the join window.
    std::vector<std::unique_ptr<ThrottlingRelay>> relays;
    std::vector<std::unique_ptr<Viewer>> slow;
    for (const SlowLink& link : kSlowLinks) {
        relays.push_back(std::make_unique<ThrottlingRelay>(link.ssh ? ssh : server.port));
        if (link.ssh) {
            auto viewer = std::make_unique<SshViewer>(relays.back()->port, link.compress);
            ASSERT_TRUE(viewer->connected()) << link.name << "\n" << server.log();
            slow.push_back(std::move(viewer));
        } else {
            slow.push_back(std::make_unique<TelnetViewer>(relays.back()->port));
        }
    }
    TelnetViewer fast(server.port);
    Pictures fastPictures;
    std::vector<Pictures> slowPictures(std::size(kSlowLinks));
    const double start = millisNow();
    // Until 3.5 s into the landscape (tick 591 on the show's own clock, which starts up to a
    // join window after the connections), 36 s at most.
    constexpr double kLandscapeMs = 590 * 40.0, kMostMs = 36000;
    double runMs = 0;
    while ((runMs = millisNow() - start) < kMostMs) {
        std::string fresh = fast.read();
        fastPictures.add(fresh, millisNow() - start);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            fresh = slow[i]->read();
            slowPictures[i].add(fresh, millisNow() - start);
        }
        if (!fastPictures.shown.empty() &&
            runMs > fastPictures.shown.front().at + kLandscapeMs + 3500)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(fastPictures.shown.size(), 300u);
    const double landscapeFrom = fastPictures.shown.front().at + kLandscapeMs + 500;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        const char* name = kSlowLinks[i].name;
        SCOPED_TRACE(name);
        const Pictures& pictures = slowPictures[i];
        ASSERT_GT(pictures.shown.size(), 50u);
        const Verdict v = judge(fastPictures, pictures, landscapeFrom, runMs);
        const double gap = relays[i]->longestGap;
        EXPECT_LE(v.unknown, static_cast<int>(pictures.shown.size() / 20))
            << "the two watch the same show";
        EXPECT_LE(v.worst, 200 + gap)
            << "ms behind the show's clock (the relay was held up for " << gap << " ms at worst)";
        ASSERT_GT(v.landscapeSeconds, 2);
        EXPECT_GE(v.landscapeRate, 5) << "pictures a second through the landscape";
        std::printf("slow link (%s): %zu pictures (fast %zu), worst %.0f ms behind, %.1f a second "
                    "in the landscape; the relay held up %.0f ms at worst\n",
                    name, pictures.shown.size(), fastPictures.shown.size(), v.worst,
                    v.landscapeRate, gap);
    }
    slow.clear();
    relays.clear();
    std::system((std::string("rm -rf ") + state).c_str());
}

} // namespace
} // namespace zora6
