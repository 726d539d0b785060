// zora6-load: many telnet viewers of zora6-serve on loopback, to measure what the server
// costs. It starts the server itself (pinned to one CPU), opens the viewers with a mix of
// sizes and colour modes from many 127.x.y.z addresses (most read at full speed, some slowly,
// some never after the negotiation, some leave mid-show), and reports per viewer the frames
// it got, how late they were and the bytes, and the server's CPU and RSS. Optionally it runs
// N zora6 processes in pseudo-terminals beside it, for the cost of one zora6 per viewer.
//
// Fast viewers check every byte against the stream the show's engine gives for their format
// (composed and encoded here, the same code as the server's), so a frame counts only when it
// is the right frame; lateness is each frame's arrival against the viewer's own show clock.
//
// Everything is bounded: at most --viewers connections, for --seconds, on 127.0.0.0/8 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/cell_encoder.h"
#include "display/colour_converter.h"
#include "display/terminal_sequences.h"
#include "platform/net.h"
#include "platform/posix/terminal_info.h"
#include "serve/telnet.h"
#include "serve/viewer_terminal.h"
#include "support/loopback_port.h"
#include "support/ssh_shell.h"

namespace zora6 {

long long tcpBytesReceived(int fd); // tcp_bytes.cpp

namespace {

constexpr char kUsage[] =
    "usage: zora6-load --serve PROGRAM [--viewers N] [--slow N] [--stalled N] [--leaving N]\n"
    "                  [--seconds S] [--server-cpu C] [--threads T] [--zora6 PROGRAM --copies N]\n"
    "                  [--spin] [--haproxy N [--extra E]] [--ssh-viewers N [--compress]]\n"
    "                  [--data DIR]\n"
    "Starts PROGRAM (zora6-serve) on 127.0.0.1, pinned to CPU C, and watches it with N fast\n"
    "viewers plus the slow, stalled and leaving ones, for S seconds (default 1000 fast, 0 slow,\n"
    "100 stalled, 50 leaving, 90 s, CPU 0, 4 threads). With --zora6, N copies of zora6 play in\n"
    "pseudo-terminals for the same time after it, for the cost of one zora6 per viewer.\n"
    "--haproxy N: N servers (on CPUs C, C+1, ...) with --proxy-protocol behind HAProxy, which\n"
    "the viewers connect to; --extra E more viewers from the first address, past its limit.\n"
    "--ssh-viewers N: N viewers over SSH instead (libssh's client: pty 80x50 xterm-256color,\n"
    "shell), their frames counted; the server's CPU over S seconds once all are in.\n"
    "--server-cpu C-D: the SSH run's server on CPUs C to D.\n"
    "--compress: the SSH viewers ask for zlib (as ssh -C does); either way the bytes on the\n"
    "wire are given against the channel's payload.\n"
    "--spin: the viewers' threads poll without sleeping, so that the server is not charged for\n"
    "waking them (on loopback the receiving side's wake-ups run in the sender's system time;\n"
    "over a network they are the viewers' machines' own).\n";

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}
double millisNow() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// --- the streams a viewer of each format should get -------------------------------------------

struct Look {
    const char* name; // TTYPE
    const char *colorTerm, *lang;
    TerminalFormat format;
};

// The mix: sizes from a small window to a large one, every colour mode, both charsets.
std::vector<Look> looks() {
    auto f = [](ColourMode mode, Charset charset, int columns, int rows) {
        TerminalFormat format;
        format.colour = mode;
        format.charset = charset;
        format.columns = columns;
        format.rows = rows;
        format.synchronized = true; // the viewers answer the query
        return format;
    };
    return {
        {"XTERM-256COLOR", "", "en_GB.UTF-8", f(ColourMode::Colour256, Charset::Utf8, 80, 50)},
        {"XTERM", "", "en_US.UTF-8", f(ColourMode::Palette16, Charset::Utf8, 80, 24)},
        {"XTERM-256COLOR", "truecolor", "C.UTF-8",
         f(ColourMode::TrueColour, Charset::Utf8, 120, 40)},
        {"XTERM-256COLOR", "", "C", f(ColourMode::Colour256, Charset::Ascii, 100, 30)},
        {"LINUX", "", "en_US.UTF-8", f(ColourMode::Colour8, Charset::Utf8, 80, 50)},
        {"XTERM", "", "de_DE.UTF-8", f(ColourMode::Palette16, Charset::Utf8, 132, 43)},
    };
}

// The whole format the server decides for a look (its glyphs and shapes too), by the
// server's own rules from what the look tells; synchronized as the look answers.
TerminalFormat decidedFormat(const Look& look) {
    TelnetTold told;
    told.names[0] = look.name;
    told.nameCount = 1;
    told.namesDone = true;
    told.colorTerm = look.colorTerm;
    told.lang = look.lang;
    told.environmentTold = true;
    told.columns = look.format.columns;
    told.rows = look.format.rows;
    told.sizeTold = true;
    TerminalFormat format = decideViewerTerminal(told, terminfoFacts).format;
    applyToldSize(told, format);
    format.synchronized = look.format.synchronized;
    return format;
}

struct Stream {
    std::string bytes;                 // every frame of the show, in order
    std::vector<std::size_t> frameEnd; // where each sent frame ends in bytes
    std::vector<int> frameTick;        // its tick
};

// Ticks 1..ticks as a show's group sends them to the formats.
std::vector<Stream> expectedStreams(const std::vector<Look>& mix, int ticks,
                                    const std::string& dataDir) {
    HeadlessHost host(dataDir);
    std::string why;
    if (!checkShowData(host, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::exit(1);
    }
    static ShadeConverter converter;
    startShow(host, converter);
    std::vector<Stream> streams(mix.size());
    std::vector<std::unique_ptr<ShownScreen>> shown;
    for (std::size_t i = 0; i < mix.size(); ++i)
        shown.push_back(std::make_unique<ShownScreen>());
    static FrameBuffer frame, saved;
    CellBuffer cells;
    LoopState state;
    std::string out;
    for (int k = 1; k <= ticks; ++k) {
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, frame, saved);
        converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth,
                             0, 0, cells.cells);
        for (std::size_t i = 0; i < mix.size(); ++i) {
            encodeFrameUpdate(&frame, cells, mix[i].format, *shown[i], out);
            if (out.empty())
                continue;
            streams[i].bytes += out;
            streams[i].frameEnd.push_back(streams[i].bytes.size());
            streams[i].frameTick.push_back(k);
        }
    }
    return streams;
}

// --- viewers -----------------------------------------------------------------------------------

// Extra: beyond the per-address limit (from the first viewers' address), to be refused.
enum class Kind { Fast, Slow, Stalled, Leaving, Extra };

struct Viewer {
    Kind kind = Kind::Fast;
    int look = 0;
    int fd = -1;
    bool open = false, started = false, diverged = false, refused = false;
    std::size_t parsed = 0; // of pre, the requests answered
    bool queryAnswered = false;
    std::string pre;            // bytes before the show's first frame
    std::size_t offset = 0;     // into the expected stream
    std::size_t nextFrame = 0;  // the next frame to end in it
    std::vector<float> arrival; // ms of each matched frame's arrival, from the run's start
    std::uint64_t bytes = 0;
    std::uint64_t endMarks = 0; // frames ended (all kinds, counted by their end)
    std::string tail;           // the last bytes, for an end mark cut by a read
    double leaveAt = 0;         // ms; Leaving only
    double slowCredit = 0;      // bytes it may read now; Slow only
};

constexpr char kFrameEndMark[] = "\x1b[?2026l";
constexpr double kSlowBytesPerSecond = 16 * 1024;

// Answers the server's telnet requests in pre from v.parsed on, as a character-mode client of
// the viewer's look would; a request cut off by the read waits for the rest.
void answerTelnet(Viewer& v, const Look& look, std::string& out) {
    using namespace telnet;
    auto command = [&](std::uint8_t verb, std::uint8_t option) {
        out += static_cast<char>(kIac);
        out += static_cast<char>(verb);
        out += static_cast<char>(option);
    };
    auto sub = [&](std::uint8_t option, const std::string& body) {
        out += static_cast<char>(kIac);
        out += static_cast<char>(kSb);
        out += static_cast<char>(option);
        appendTelnetData(body.data(), body.size(), out);
        out += static_cast<char>(kIac);
        out += static_cast<char>(kSe);
    };
    const std::string& in = v.pre;
    while (v.parsed < in.size()) {
        if (static_cast<std::uint8_t>(in[v.parsed]) != kIac) {
            ++v.parsed;
            continue;
        }
        if (v.parsed + 2 >= in.size())
            break;
        const std::uint8_t verb = static_cast<std::uint8_t>(in[v.parsed + 1]);
        const std::uint8_t option = static_cast<std::uint8_t>(in[v.parsed + 2]);
        if (verb == kSb) {
            const std::size_t end = in.find(std::string{char(kIac), char(kSe)}, v.parsed + 2);
            if (end == std::string::npos)
                break;
            if (option == kTtype) {
                sub(kTtype, std::string(1, char(kIs)) + look.name); // the same again ends the cycle
            } else if (option == kNewEnviron) {
                std::string body(1, char(kIs));
                body += std::string(1, char(kUserVar)) + "LANG" + char(kValue) + look.lang;
                if (*look.colorTerm)
                    body += std::string(1, char(kUserVar)) + "COLORTERM" + char(kValue) +
                            look.colorTerm;
                sub(kNewEnviron, body);
            }
            v.parsed = end + 2;
            continue;
        }
        if (verb == kWill)
            command(kDo, option);
        if (verb == kDo) {
            command(kWill, option);
            if (option == kNaws) {
                const int c = look.format.columns, r = look.format.rows;
                sub(kNaws, std::string{char(c >> 8), char(c & 255), char(r >> 8), char(r & 255)});
            }
        }
        v.parsed += 3;
    }
    if (!v.queryAnswered && in.find(kSynchronizedQuery) != std::string::npos) {
        out += "\x1b[?2026;2$y\x1b[?62;22c"; // the terminal's answer: mode 2026 known
        v.queryAnswered = true;
    }
}

struct Run {
    std::vector<Look> mix;
    std::vector<Stream> streams;
    int port = 0;
    double startMs = 0, endMs = 0;
};

// The show's bytes, matched against the viewer's stream (fast viewers).
void matchShow(Viewer& v, const Run& run, const char* data, std::size_t length, double nowMs) {
    if (v.diverged || v.kind != Kind::Fast || length == 0)
        return;
    const Stream& s = run.streams[static_cast<std::size_t>(v.look)];
    if (v.offset + length > s.bytes.size() ||
        std::memcmp(s.bytes.data() + v.offset, data, length) != 0) {
        v.diverged = true; // not the next frames: skipped or repainted
        return;
    }
    v.offset += length;
    while (v.nextFrame < s.frameEnd.size() && s.frameEnd[v.nextFrame] <= v.offset) {
        v.arrival.push_back(static_cast<float>(nowMs - run.startMs));
        ++v.nextFrame;
    }
}

// Bytes read from a viewer: its negotiation answered, then the show from the frame after the
// take-over and title.
void received(Viewer& v, const Run& run, const char* data, std::size_t length, double nowMs) {
    v.bytes += length;
    const std::string joined = v.tail + std::string(data, length); // frame ends cut by a read
    for (std::size_t at = joined.find(kFrameEndMark); at != std::string::npos;
         at = joined.find(kFrameEndMark, at + 1))
        ++v.endMarks;
    v.tail = joined.substr(joined.size() > 7 ? joined.size() - 7 : 0);
    if (v.started) {
        matchShow(v, run, data, length, nowMs);
        return;
    }
    v.pre.append(data, length);
    std::string answer;
    answerTelnet(v, run.mix[static_cast<std::size_t>(v.look)], answer);
    if (!answer.empty())
        send(v.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    const std::size_t take = v.pre.find(kTakeTerminal);
    const std::size_t titleEnd = take == std::string::npos ? take : v.pre.find('\a', take);
    if (titleEnd == std::string::npos)
        return;
    v.started = true;
    const std::string rest = v.pre.substr(titleEnd + 1);
    v.pre.clear();
    v.pre.shrink_to_fit();
    matchShow(v, run, rest.data(), rest.size(), nowMs);
}

int connectFrom(int index, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // 8 viewers per address, from 127.1.0.1 on: within the server's default per-address limit.
    const int address = 1 + index / 8;
    local.sin_addr.s_addr =
        htonl((127u << 24) | (1u << 16) | static_cast<unsigned>((address / 250) << 8) |
              static_cast<unsigned>(address % 250 + 1));
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    return fd;
}

// One thread's share of the viewers, until the run's end.
void watch(std::vector<Viewer>* viewers, const Run* run, std::atomic<int>* connected, bool spin) {
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < viewers->size(); ++i) {
        Viewer& v = (*viewers)[i];
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, v.fd, &e);
        v.open = true;
        ++*connected;
    }
    std::vector<char> buffer(1 << 18);
    epoll_event events[256];
    double lastSlow = millisNow();
    while (millisNow() < run->endMs) {
        const int n = epoll_wait(poller, events, 256, spin ? 0 : 5);
        const double now = millisNow();
        for (int k = 0; k < n; ++k) {
            Viewer& v = (*viewers)[events[k].data.u64];
            if (!v.open)
                continue;
            const ssize_t got = recv(v.fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    v.open = false;
                    v.refused = !v.started;
                    epoll_ctl(poller, EPOLL_CTL_DEL, v.fd, nullptr);
                }
                continue;
            }
            received(v, *run, buffer.data(), static_cast<std::size_t>(got), now);
            // Once the show is on, a stalled viewer reads no more, a slow one only below.
            if ((v.kind == Kind::Stalled || v.kind == Kind::Slow) && v.started)
                epoll_ctl(poller, EPOLL_CTL_DEL, v.fd, nullptr);
        }
        // Slow readers read what their allowance gives; leaving ones go.
        const double elapsed = now - lastSlow;
        lastSlow = now;
        for (Viewer& v : *viewers) {
            if (v.kind == Kind::Slow && v.open && v.started) {
                v.slowCredit =
                    std::min(v.slowCredit + elapsed / 1000 * kSlowBytesPerSecond, 64.0 * 1024);
                if (v.slowCredit >= 1024) {
                    const ssize_t got =
                        recv(v.fd, buffer.data(), static_cast<std::size_t>(v.slowCredit), 0);
                    if (got > 0) {
                        v.slowCredit -= static_cast<double>(got);
                        received(v, *run, buffer.data(), static_cast<std::size_t>(got), now);
                    } else if (got == 0) {
                        v.open = false;
                    }
                }
            }
            if (v.kind == Kind::Leaving && v.open && now - run->startMs >= v.leaveAt) {
                epoll_ctl(poller, EPOLL_CTL_DEL, v.fd, nullptr);
                close(v.fd);
                v.fd = -1;
                v.open = false;
            }
        }
    }
    for (Viewer& v : *viewers)
        if (v.fd >= 0)
            close(v.fd);
    close(poller);
}

// --- the server and zora6 as child processes -----------------------------------------------------

// The port the server's log gives after marker, looked for every 10 ms up to tries times; 0
// where it never came.
int portInLog(const std::string& logPath, const char* marker, int tries) {
    for (int i = 0; i < tries; ++i) {
        std::ifstream in(logPath);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::size_t at = text.find(marker);
        if (at != std::string::npos)
            return std::atoi(text.c_str() + at + std::strlen(marker));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

pid_t startServer(const std::string& program, int cpu, int maxViewers, int& port,
                  const std::string& logPath, bool proxied, const std::string& sshState = "",
                  int cpus = 1) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> args = {program,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--max-viewers",
                                     std::to_string(maxViewers),
                                     "--loops",
                                     "0",
                                     "--join-window-ms",
                                     "500"};
    if (proxied)
        args.push_back("--proxy-protocol");
    if (!sshState.empty())
        for (const char* a : {"--ssh", "127.0.0.1:0", "--state"})
            args.push_back(a);
    if (!sshState.empty()) {
        args.push_back(sshState);
        args.push_back("--per-address"); // every SSH viewer here comes from 127.0.0.1
        args.push_back(std::to_string(maxViewers));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the tool
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = cpu; c < cpu + cpus; ++c)
            CPU_SET(c, &set);
        sched_setaffinity(0, sizeof set, &set);
        dup2(log, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(log);
    port = portInLog(logPath, "listening on 127.0.0.1:", 3000);
    return pid;
}

// HAProxy on 127.0.0.1 in front of the servers (balance source, PROXY v2), as
// packaging/haproxy/zora6-serve.cfg has it; its port, or 0.
pid_t startHaproxy(const std::vector<int>& ports, int& port, const std::string& configPath) {
    const int front = test::freeLoopbackPort();
    {
        std::ofstream out(configPath);
        out << "global\n  maxconn 9000\ndefaults\n  mode tcp\n  timeout connect 5s\n"
            << "  timeout client 1h\n  timeout server 1h\nfrontend show\n  bind 127.0.0.1:" << front
            << "\n  default_backend zora6\nbackend zora6\n  balance source\n";
        for (std::size_t i = 0; i < ports.size(); ++i)
            out << "  server s" << i << " 127.0.0.1:" << ports[i] << " send-proxy-v2\n";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execlp("haproxy", "haproxy", "-db", "-q", "-f", configPath.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(front));
    for (int i = 0; i < 500 && port == 0; ++i) {
        // From 127.2.0.1, so that the servers' logs tell this look from the balancer's own.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (2u << 16) | 1u);
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            port = front;
        close(fd);
        if (port == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// N zora6 processes in 80 x 50 pseudo-terminals for seconds; their CPU time in total (us).
std::uint64_t runZora6(const std::string& program, int copies, double seconds,
                       const std::string& dataDir) {
    std::vector<pid_t> pids;
    std::vector<int> masters;
    for (int i = 0; i < copies; ++i) {
        int master = -1;
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 50;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execl(program.c_str(), program.c_str(), "--no-sound", "--data", dataDir.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            break;
        fcntl(master, F_SETFL, O_NONBLOCK);
        pids.push_back(pid);
        masters.push_back(master);
    }
    // The terminal's side: answers nothing (zora6 waits 100 ms for that), reads everything.
    std::vector<std::uint64_t> before(pids.size(), 0);
    const auto start = Clock::now();
    bool measured = false;
    std::vector<char> buffer(1 << 16);
    while (secondsSince(start) < seconds + 2) {
        if (!measured && secondsSince(start) >= 2) { // past the start-up
            for (std::size_t i = 0; i < pids.size(); ++i)
                before[i] = net::processCpuMicros(pids[i]);
            measured = true;
        }
        std::vector<pollfd> fds;
        for (int m : masters)
            fds.push_back({m, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        for (int m : masters)
            while (read(m, buffer.data(), buffer.size()) > 0) {
            }
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pids.size(); ++i)
        total += net::processCpuMicros(pids[i]) - before[i];
    for (std::size_t i = 0; i < pids.size(); ++i) {
        kill(pids[i], SIGTERM);
        waitpid(pids[i], nullptr, 0);
        close(masters[i]);
    }
    return total;
}

// --- SSH viewers
// ----------------------------------------------------------------------------------

// The frames of any kind N SSH viewers (80 x 50, xterm-256color, OpenSSH's way: pty, shell) got
// from the server at port over seconds, counted by the cursor hiding each frame starts with;
// their sessions made and read in threads of their own.
struct SshRun {
    std::atomic<long> sessions{0}, failed{0};
    std::atomic<long long> frames{0}, bytes{0};
    // Over whole sessions, summed as each closes: TCP bytes received (the kernel's count, so
    // SSH's framing, MAC and any compression in it) and the channel's payload.
    std::atomic<long long> wireBytes{0}, payloadBytes{0};
    std::atomic<bool> stop{false};
    bool compress = false;     // zlib asked of the server, as ssh -C does
    const Run* show = nullptr; // the expected stream is its last look's
};

// Each session's bytes are also matched against the engine's stream for its terminal, as a
// fast telnet viewer's are (viewers, one per session, handed back).
void watchOverSsh(int port, int count, SshRun* run, std::vector<Viewer>* viewers) {
    struct Session {
        ssh_session session;
        ssh_channel channel;
        std::string tail;
        std::size_t viewer;
        long long payload = 0;
    };
    std::vector<Session> sessions;
    // One read of every session made so far; false when nothing came.
    std::vector<char> buffer(1 << 16);
    auto readAll = [&] {
        bool any = false;
        for (Session& s : sessions) {
            const int n = ssh_channel_read_nonblocking(s.channel, buffer.data(),
                                                       static_cast<uint32_t>(buffer.size()), 0);
            if (n <= 0)
                continue;
            any = true;
            run->bytes += n;
            s.payload += n;
            received((*viewers)[s.viewer], *run->show, buffer.data(), static_cast<std::size_t>(n),
                     millisNow());
            const std::string joined =
                s.tail + std::string(buffer.data(), static_cast<std::size_t>(n));
            for (std::size_t at = joined.find("\x1b[?25l"); at != std::string::npos;
                 at = joined.find("\x1b[?25l", at + 1))
                ++run->frames;
            s.tail = joined.substr(joined.size() > 5 ? joined.size() - 5 : 0);
        }
        return any;
    };
    for (int i = 0; i < count; ++i) {
        const test::SshShell shell = test::openSshShell(port, run->compress);
        if (!shell.channel) {
            ++run->failed;
            continue;
        }
        ++run->sessions;
        Viewer v;
        v.look = static_cast<int>(run->show->mix.size()) - 1;
        viewers->push_back(std::move(v));
        sessions.push_back({shell.session, shell.channel, {}, viewers->size() - 1});
        readAll(); // the ones made so far are read while the rest are made
    }
    while (!run->stop) {
        if (!readAll())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Session& s : sessions) {
        run->wireBytes += std::max(0LL, tcpBytesReceived(ssh_get_fd(s.session)));
        run->payloadBytes += s.payload;
        ssh_channel_close(s.channel);
        ssh_channel_free(s.channel);
        ssh_disconnect(s.session);
        ssh_free(s.session);
    }
}

double percentile(std::vector<float> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

int runSsh(const std::string& serve, int cpu, int cpus, int threads, int count, double seconds,
           bool compress, const Run& r) {
    const std::string logPath = "/tmp/zora6-load-server-" + std::to_string(getpid()) + "-ssh.log";
    const std::string state = "/tmp/zora6-load-state-" + std::to_string(getpid());
    int port = 0;
    const pid_t server = startServer(serve, cpu, count + 16, port, logPath, false, state, cpus);
    const int sshPort = port > 0 ? portInLog(logPath, "(port ", 500) : 0;
    if (sshPort == 0) {
        std::fprintf(stderr, "zora6-load: %s did not start with --ssh; see %s\n", serve.c_str(),
                     logPath.c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    SshRun run;
    run.compress = compress;
    Run show = r;
    show.startMs = millisNow();
    run.show = &show;
    std::vector<std::thread> workers;
    std::vector<std::vector<Viewer>> shares(static_cast<std::size_t>(threads));
    const double connectSeconds = 60;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(watchOverSsh, sshPort, count / threads + (t < count % threads), &run,
                             &shares[static_cast<std::size_t>(t)]);
    const auto began = Clock::now();
    while (run.sessions + run.failed < count && secondsSince(began) < connectSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double connecting = secondsSince(began);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // every show started
    const std::uint64_t cpuA = net::processCpuMicros(server);
    const long long framesA = run.frames, bytesA = run.bytes;
    const auto a = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double measured = secondsSince(a);
    const std::uint64_t cpuB = net::processCpuMicros(server);
    const long long framesB = run.frames, bytesB = run.bytes;
    const long rss = net::processRssKib(server, true);
    const double endMs = millisNow() - show.startMs;
    run.stop = true;
    for (std::thread& t : workers)
        t.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    // Matched frames per viewer in the measured stretch (from fromMs, when all were in, to the
    // end): those due in it (40 ms a tick after the viewer's own tick 1) against those that came.
    // Frames before it are left out: a thread reads its sessions only once it has made them all.
    const Stream& sshStream = r.streams.back();
    const double fromMs =
        std::chrono::duration<double, std::milli>(a.time_since_epoch()).count() - show.startMs;
    int full = 0, repainted = 0, none = 0;
    double worstShare = 1;
    std::vector<float> lateness;
    for (const auto& share : shares) {
        for (const Viewer& v : share) {
            repainted += v.diverged;
            double anchor = 1e18;
            std::size_t got = 0;
            for (std::size_t f = 0; f < v.arrival.size(); ++f) {
                if (v.arrival[f] < fromMs)
                    continue;
                anchor = std::min(anchor, v.arrival[f] - 40.0 * (sshStream.frameTick[f] - 1));
                ++got;
            }
            if (got == 0) {
                ++none;
                worstShare = 0;
                continue;
            }
            std::size_t due = 0;
            for (const int tick : sshStream.frameTick) {
                const double at = anchor + 40.0 * (tick - 1);
                due += at >= fromMs && at <= endMs - 250;
            }
            const double fraction = due ? std::min(1.0, static_cast<double>(got) / due) : 1;
            worstShare = std::min(worstShare, fraction);
            full += fraction >= 0.99;
            for (std::size_t f = 0; f < v.arrival.size(); ++f)
                if (v.arrival[f] >= fromMs)
                    lateness.push_back(static_cast<float>(
                        v.arrival[f] - 40.0 * (sshStream.frameTick[f] - 1) - anchor));
        }
    }
    std::system(("rm -rf " + state).c_str());
    const Stream& s = r.streams[0];
    std::size_t made = 0;
    while (made < s.frameTick.size() && s.frameTick[made] <= static_cast<int>(seconds * 25))
        ++made;
    const double cpuShare = static_cast<double>(cpuB - cpuA) / 1e6 / measured;
    const long sessions = run.sessions;
    std::printf("zora6-load: %ld SSH viewers (of %d; %ld failed) in %.1f s, then %.0f s measured; "
                "server on CPUs %d-%d\n",
                sessions, count, static_cast<long>(run.failed), connecting, measured, cpu,
                cpu + cpus - 1);
    std::printf("  frames: %.1f a second per viewer (the show makes %.1f a second for 80x50 256 "
                "colours over its "
                "first %.0f s)\n",
                sessions ? (framesB - framesA) / measured / sessions : 0, made / seconds, seconds);
    std::printf(
        "  viewers with >= 99 %% of their frames, each byte matched: %d (worst %.2f %%; %d got a "
        "repaint, %d no frame)\n",
        full, worstShare * 100, repainted, none);
    std::printf("  lateness against each viewer's show clock: median %.1f ms, 99th %.1f ms, 99.9th "
                "%.1f ms, "
                "worst %.1f ms\n",
                percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 0.999),
                percentile(lateness, 1.0));
    std::printf("  bytes: %.2f Mbit/s per viewer\n",
                sessions ? (bytesB - bytesA) * 8.0 / 1e6 / measured / sessions : 0);
    std::printf("  server: CPU %.1f %% of a core, %.1f us a second per viewer; RSS peak %.1f MB\n",
                cpuShare * 100, sessions ? cpuShare * 1e6 / sessions : 0, rss / 1024.0);
    const double wire = static_cast<double>(run.wireBytes),
                 payload = static_cast<double>(run.payloadBytes);
    std::printf("  on the wire (whole sessions, %s): %.1f MB received against %.1f MB of channel "
                "payload (%.1f %%)\n",
                compress ? "zlib asked" : "no compression", wire / 1e6, payload / 1e6,
                payload > 0 ? 100 * wire / payload : 0);
    std::printf("  server log: %s\n", logPath.c_str());
    return 0;
}

int run(int argc, char** argv) {
    std::string serve, zora6Program, dataDir;
    int fast = 1000, slow = 0, stalled = 100, leaving = 50, cpu = 0, threads = 4, copies = 0;
    int balanced = 0, extra = 0, sshViewers = 0;
    double seconds = 90;
    bool spin = false, compress = false;
    int cpus = 1; // the SSH run's server: on CPUs cpu .. cpu + cpus - 1
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--serve" && more)
            serve = argv[++i];
        else if (a == "--viewers" && more)
            fast = std::atoi(argv[++i]);
        else if (a == "--slow" && more)
            slow = std::atoi(argv[++i]);
        else if (a == "--stalled" && more)
            stalled = std::atoi(argv[++i]);
        else if (a == "--leaving" && more)
            leaving = std::atoi(argv[++i]);
        else if (a == "--seconds" && more)
            seconds = std::atof(argv[++i]);
        else if (a == "--server-cpu" && more) { // C, or C-D for the SSH run
            const std::string range = argv[++i];
            cpu = std::atoi(range.c_str());
            const std::size_t dash = range.find('-');
            if (dash != std::string::npos)
                cpus = std::clamp(std::atoi(range.c_str() + dash + 1) - cpu + 1, 1, 64);
        } else if (a == "--threads" && more)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--zora6" && more)
            zora6Program = argv[++i];
        else if (a == "--copies" && more)
            copies = std::atoi(argv[++i]);
        else if (a == "--data" && more)
            dataDir = argv[++i];
        else if (a == "--haproxy" && more)
            balanced = std::clamp(std::atoi(argv[++i]), 0, 8);
        else if (a == "--extra" && more)
            extra = std::clamp(std::atoi(argv[++i]), 0, 100);
        else if (a == "--ssh-viewers" && more)
            sshViewers = std::clamp(std::atoi(argv[++i]), 0, 5000);
        else if (a == "--spin")
            spin = true;
        else if (a == "--compress")
            compress = true;
        else {
            std::fputs(kUsage, a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    // Bounded whatever is asked: 20000 viewers, ten minutes.
    fast = std::clamp(fast, 0, 20000);
    slow = std::clamp(slow, 0, 20000);
    stalled = std::clamp(stalled, 0, 20000);
    leaving = std::clamp(leaving, 0, 20000);
    seconds = std::clamp(seconds, 5.0, 600.0);
    copies = std::clamp(copies, 0, 200);
    if (serve.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    net::raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);

    Run r;
    r.mix = looks();
    for (Look& look : r.mix)
        look.format = decidedFormat(look);
    if (sshViewers > 0) { // what an OpenSSH-like client of 80x50 xterm-256color is sent
        Look ssh = r.mix[0];
        ssh.format.synchronized = false; // it answers no query
        r.mix.push_back(ssh);
    }
    // SSH viewers start across their key exchanges (up to a minute) before the measured time.
    const int ticks = static_cast<int>((seconds + (sshViewers > 0 ? 75 : 0)) * 25) + 50;
    std::fprintf(stderr, "zora6-load: the streams of %zu formats over %d ticks\n", r.mix.size(),
                 ticks);
    r.streams = expectedStreams(r.mix, ticks, dataDir);

    if (sshViewers > 0)
        return runSsh(serve, cpu, cpus, threads, sshViewers, seconds, compress, r);
    const int total = fast + slow + stalled + leaving + extra;
    // One server, or several behind HAProxy, each pinned to a CPU of its own.
    std::vector<pid_t> servers;
    std::vector<int> ports;
    std::vector<std::string> logPaths;
    for (int i = 0; i < std::max(1, balanced); ++i) {
        logPaths.push_back("/tmp/zora6-load-server-" + std::to_string(getpid()) + "-" +
                           std::to_string(i) + ".log");
        int port = 0;
        servers.push_back(
            startServer(serve, cpu + i, total + 16, port, logPaths.back(), balanced > 0));
        ports.push_back(port);
        if (port == 0) {
            std::fprintf(stderr, "zora6-load: %s did not start; see %s\n", serve.c_str(),
                         logPaths.back().c_str());
            for (const pid_t pid : servers) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            return 1;
        }
    }
    pid_t haproxy = -1;
    if (balanced > 0) {
        haproxy = startHaproxy(ports, r.port,
                               "/tmp/zora6-load-haproxy-" + std::to_string(getpid()) + ".cfg");
        if (r.port == 0) {
            std::fprintf(stderr, "zora6-load: haproxy did not start\n");
            for (const pid_t pid : servers) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            return 1;
        }
    } else {
        r.port = ports[0];
    }
    std::vector<std::vector<Viewer>> shares(static_cast<std::size_t>(threads));
    std::srand(6);
    for (int i = 0; i < total; ++i) {
        Viewer v;
        v.kind = i < fast                              ? Kind::Fast
                 : i < fast + slow                     ? Kind::Slow
                 : i < fast + slow + stalled           ? Kind::Stalled
                 : i < fast + slow + stalled + leaving ? Kind::Leaving
                                                       : Kind::Extra;
        v.look = i % static_cast<int>(r.mix.size());
        v.leaveAt = 5000 + std::rand() % static_cast<int>((seconds - 5) * 1000);
        v.fd = connectFrom(v.kind == Kind::Extra ? 0 : i, r.port); // extras: the first address
        if (v.kind == Kind::Extra)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // after the first ones
        shares[static_cast<std::size_t>(i % threads)].push_back(std::move(v));
        if (i % 100 == 99)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the accept queue drains
    }
    auto cpuOfServers = [&] {
        std::uint64_t sum = 0;
        for (const pid_t pid : servers)
            sum += net::processCpuMicros(pid);
        return sum;
    };
    r.startMs = millisNow();
    r.endMs = r.startMs + seconds * 1000;
    std::atomic<int> connected{0};
    std::vector<std::thread> workers;
    for (auto& share : shares)
        workers.emplace_back(watch, &share, &r, &connected, spin);
    // The server's CPU and memory over the run: from a few seconds in (everyone connected and
    // watching) to the end.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::uint64_t cpuAt3 = cpuOfServers();
    const std::uint64_t haproxyAt3 = haproxy > 0 ? net::processCpuMicros(haproxy) : 0;
    const auto wallAt3 = Clock::now();
    long rssMax = 0;
    while (millisNow() < r.endMs - 200) {
        for (const pid_t pid : servers)
            rssMax = std::max(rssMax, net::processRssKib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::uint64_t cpuEnd = cpuOfServers();
    const std::uint64_t haproxyEnd = haproxy > 0 ? net::processCpuMicros(haproxy) : 0;
    const double wallEnd = secondsSince(wallAt3);
    long rssPeak = 0;
    for (const pid_t pid : servers)
        rssPeak = std::max(rssPeak, net::processRssKib(pid, true));
    for (std::thread& t : workers)
        t.join();
    if (haproxy > 0) {
        kill(haproxy, SIGTERM);
        waitpid(haproxy, nullptr, 0);
    }
    for (const pid_t pid : servers) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    // Per viewer: frames matched against what was due by the end (a frame is due 40 ms per tick
    // after the viewer's own tick 1), lateness against the viewer's show clock.
    std::vector<float> lateness;
    int fastCounted = 0, fastFull = 0, diverged = 0, refused = 0, notStarted = 0, extrasRefused = 0;
    double worstShare = 1, worstLate = 0;
    std::uint64_t bytesFast = 0, bytesSlow = 0, framesSlow = 0;
    double framesGot = 0, framesMade = 0; // every frame end, against the stream's frames

    for (auto& share : shares) {
        for (Viewer& v : share) {
            refused += v.refused;
            extrasRefused += v.kind == Kind::Extra && v.refused;
            if (v.kind == Kind::Slow) {
                bytesSlow += v.bytes;
                framesSlow += v.endMarks;
            }
            if (v.kind != Kind::Fast)
                continue;
            ++fastCounted;
            bytesFast += v.bytes;
            {
                const Stream& st = r.streams[static_cast<std::size_t>(v.look)];
                std::size_t made = 0;
                while (made < st.frameTick.size() &&
                       40.0 * (st.frameTick[made] - 1) <= seconds * 1000 - 1000)
                    ++made;
                framesGot += static_cast<double>(v.endMarks);
                framesMade += static_cast<double>(made);
            }
            diverged += v.diverged;
            if (v.arrival.empty()) {
                ++notStarted;
                worstShare = 0;
                continue;
            }
            const Stream& s = r.streams[static_cast<std::size_t>(v.look)];
            double anchor = 1e18;
            for (std::size_t f = 0; f < v.arrival.size(); ++f)
                anchor = std::min(anchor, v.arrival[f] - 40.0 * (s.frameTick[f] - 1));
            std::size_t due = 0;
            while (due < s.frameTick.size() &&
                   anchor + 40.0 * (s.frameTick[due] - 1) <= seconds * 1000 - 250)
                ++due;
            const double share_ =
                due ? static_cast<double>(std::min(v.arrival.size(), due)) / due : 1;
            worstShare = std::min(worstShare, share_);
            fastFull += share_ >= 0.99;
            for (std::size_t f = 0; f < v.arrival.size(); ++f) {
                const float late =
                    static_cast<float>(v.arrival[f] - 40.0 * (s.frameTick[f] - 1) - anchor);
                lateness.push_back(late);
                worstLate = std::max(worstLate, static_cast<double>(late));
            }
        }
    }
    const double cpuShare = static_cast<double>(cpuEnd - cpuAt3) / 1e6 / wallEnd;
    std::printf("zora6-load: %d fast, %d slow, %d stalled, %d leaving viewers for %.0f s; server "
                "on CPU %d\n",
                fast, slow, stalled, leaving, seconds, cpu);
    std::printf("  fast viewers with >= 99%% of their frames: %d of %d (worst %.2f %%; %d got a "
                "repaint, %d no "
                "frame)\n",
                fastFull, fastCounted, worstShare * 100, diverged, notStarted);
    std::printf("  lateness against each viewer's show clock: median %.1f ms, 99th %.1f ms, 99.9th "
                "%.1f ms, worst "
                "%.1f ms\n",
                percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 0.999),
                worstLate);
    std::printf("  bytes: %.1f Mbit/s per fast viewer on average; slow viewers %.0f kbit/s, %.1f "
                "frames/s\n",
                fastCounted ? bytesFast * 8.0 / 1e6 / seconds / fastCounted : 0,
                slow ? bytesSlow * 8.0 / 1e3 / seconds / slow : 0,
                slow ? framesSlow / seconds / slow : 0);
    std::printf("  frames of any kind (whole, changes, catch-ups) fast viewers got: %.1f %% of "
                "those the show "
                "made for them\n",
                framesMade > 0 ? 100 * framesGot / framesMade : 0);
    std::printf("  refused: %d (of the %d extra viewers from the first address: %d)\n", refused,
                extra, extrasRefused);
    if (balanced > 0) {
        std::printf("  %d servers behind HAProxy: CPU %.1f %% of a core in all, HAProxy %.1f %%\n",
                    balanced, cpuShare * 100,
                    static_cast<double>(haproxyEnd - haproxyAt3) / 1e4 / wallEnd);
        for (std::size_t i = 0; i < logPaths.size(); ++i) {
            std::ifstream in(logPaths[i]);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            std::size_t lines = 0, balancer = 0, full = 0;
            for (std::size_t at = text.find("\nzora6-serve: 127."); at != std::string::npos;
                 at = text.find("\nzora6-serve: 127.", at + 1)) {
                ++lines;
                balancer += text.compare(at + 14, 10, "127.0.0.1 ") == 0;
            }
            for (std::size_t at = text.find("refused: full"); at != std::string::npos;
                 at = text.find("refused: full", at + 1))
                ++full;
            std::printf("  server %zu: %zu connections logged, %zu from the balancer's own "
                        "address, %zu refused "
                        "as full\n",
                        i, lines, balancer, full);
        }
    }
    std::printf(
        "  server: CPU %.1f %% of a core, RSS %.1f MB at most while watched (peak %.1f MB)\n",
        cpuShare * 100, rssMax / 1024.0, rssPeak / 1024.0);
    const int watching = fast + slow + stalled + leaving / 2;
    std::printf("  server CPU per viewer: %.1f us a second (%.4f %% of a core)\n",
                cpuShare * 1e6 / watching, cpuShare * 100 / watching);
    if (!zora6Program.empty() && copies > 0) {
        const double zSeconds = seconds; // the same part of the show as the viewers saw
        const std::uint64_t z =
            runZora6(zora6Program, copies, zSeconds, dataDir.empty() ? "." : dataDir);
        const double perCopy = static_cast<double>(z) / copies / zSeconds;
        std::printf("  zora6 in a pseudo-terminal (80x50, 256 colours), %d copies for %.0f s: %.1f "
                    "us a second "
                    "each (%.3f %% of a core)\n",
                    copies, zSeconds, perCopy, perCopy / 1e4);
        std::printf("  a viewer of zora6-serve costs 1/%.0f of a zora6 per viewer\n",
                    perCopy / (cpuShare * 1e6 / watching));
    }
    std::printf("  server log: %s\n", logPaths[0].c_str());
    return 0;
}

} // namespace
} // namespace zora6

int main(int argc, char** argv) { return zora6::run(argc, argv); }
