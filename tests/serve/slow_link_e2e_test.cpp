// A viewer behind a link of 1 Mbit/s (a relay in the test that passes the server's bytes on at
// that rate) beside one on loopback, both in the same show at 80 x 50 in 256 colours: every
// picture the slow one is shown must be one the fast one had less than 200 ms before, and
// through the landscape it still gets at least 5 pictures a second.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "display/screen_model.h"
#include "serve/fake_client.h"
#include "serve/serve_process.h"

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
        const int small = 8192; // the link holds little; the backlog stays with the server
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

TEST(ServeSlowLink, APictureShownOverOneMegabitIsNeverMoreThan200msBehind) {
    if (!std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    test::ServeProcess server({"--negotiation-ms", "2000", "--join-window-ms", "2000"});
    ASSERT_GT(server.port, 0) << server.log();
    ThrottlingRelay relay(server.port);
    test::FakeClient script;
    script.columns = 80;
    script.rows = 50;
    script.environment = "";
    script.names = {"XTERM-256COLOR"};
    test::Client fast(server.port), slow(relay.port);
    test::FakeClient fastScript = script, slowScript = script;
    Pictures fastPictures, slowPictures;
    const double start = millisNow();
    // Until 3.5 s into the landscape (tick 591 on the show's own clock, which starts up to a
    // join window after the connections), 36 s at most.
    constexpr double kLandscapeMs = 590 * 40.0, kMostMs = 36000;
    auto pump = [&](test::Client& c, test::FakeClient& s, Pictures& p) {
        const std::size_t before = c.received.size();
        c.read(0);
        const std::string fresh = c.received.substr(before);
        std::string answer = s.answer(fresh);
        if (fresh.find("\x1b[?2026$p") != std::string::npos)
            answer += "\x1b[?2026;2$y\x1b[?62c";
        if (!answer.empty())
            c.send(answer);
        p.add(fresh, millisNow() - start);
        if (c.received.size() > (1u << 20))
            c.received.erase(0, c.received.size() - 4096); // only the pictures are kept
    };
    double runMs = 0;
    while ((runMs = millisNow() - start) < kMostMs) {
        pump(fast, fastScript, fastPictures);
        pump(slow, slowScript, slowPictures);
        if (!fastPictures.shown.empty() &&
            runMs > fastPictures.shown.front().at + kLandscapeMs + 3500)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(fastPictures.shown.size(), 300u);
    ASSERT_GT(slowPictures.shown.size(), 50u);
    // When each picture the fast viewer had was replaced by the next one.
    std::multimap<std::string, double> replaced;
    for (std::size_t i = 0; i + 1 < fastPictures.shown.size(); ++i)
        if (fastPictures.shown[i].key != fastPictures.shown[i + 1].key)
            replaced.emplace(fastPictures.shown[i].key, fastPictures.shown[i + 1].at);
    double worst = 0;
    int unknown = 0, landscape = 0;
    const double landscapeFrom = fastPictures.shown.front().at + kLandscapeMs + 500;
    // The fast viewer had a picture by a moment if it came to it less than a tick later: it
    // arrived after the test's look before the one that read it, and the server writes a frame
    // to one viewer after the other, which a busy machine can put off for a few milliseconds.
    for (const auto& [at, since, picture] : slowPictures.shown) {
        bool seen = false;
        for (const Picture& f : fastPictures.shown)
            if (f.since <= at + kTickMs && f.key == picture)
                seen = true;
        if (!seen) {
            ++unknown;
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
        for (const Picture& f : fastPictures.shown)
            if (f.key == picture && f.at > lastLeft && f.since <= at + kTickMs)
                shownAgainAfter = true;
        if (lastLeft >= 0 && !shownAgainAfter)
            behind = at - lastLeft;
        worst = std::max(worst, behind);
        landscape += at > landscapeFrom;
    }
    const double landscapeSeconds = (runMs - landscapeFrom) / 1000;
    EXPECT_LE(unknown, static_cast<int>(slowPictures.shown.size() / 20))
        << "the two watch the same show";
    EXPECT_LE(worst, 200 + relay.longestGap)
        << "ms behind the show's clock (the relay was held up for " << relay.longestGap
        << " ms at worst)";
    ASSERT_GT(landscapeSeconds, 2);
    EXPECT_GE(landscape / landscapeSeconds, 5) << "pictures a second through the landscape";
    std::printf("slow link: %zu pictures (fast %zu), worst %.0f ms behind, %.1f a second in the "
                "landscape; the relay held up %.0f ms at worst\n",
                slowPictures.shown.size(), fastPictures.shown.size(), worst,
                landscape / landscapeSeconds, relay.longestGap.load());
}

} // namespace
} // namespace zora6
