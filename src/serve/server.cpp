#include "serve/server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/terminal_sequences.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/posix/terminal_info.h"
#include "platform/time.h"
#include "serve/broadcast.h"
#include "serve/proxy_protocol.h"
#include "serve/ssh.h"
#include "serve/telnet.h"
#include "serve/viewer_terminal.h"

namespace zora6 {

namespace {

constexpr char kFullLine[] = "the show is full, try again later\r\n";
constexpr char kNoProxyLine[] = "PROXY headers are not taken here\r\n";
// For a client that never answered the telnet requests (netcat): its terminal showed them on
// the cursor's line (IAC DO NEW-ENVIRON ends in a printable ', byte 39). That line is cleared
// before anything else is shown, so the terminal is taken, and given back, on a clean line.
constexpr char kEraseRequests[] = "\r\x1b[K";
constexpr int kAnswerWaitMs = 500;  // for the terminal's answers to the synchronized-output query
constexpr int kGoodbyeMs = 2000;    // to send the last bytes and see the client close
constexpr int kStopMs = 3000;       // for every viewer to be given back its terminal on a stop
constexpr int kHousekeepingMs = 10; // deadlines are looked at this often, at most
constexpr std::size_t kReadBytes = 4096; // read from one viewer per readiness
constexpr std::size_t kMaxRefusedLingering = 256;
// A slow link: what a viewer's connection has not yet delivered is kept under what it delivers
// in kQueueSeconds, so that the frame it is sent next is shown within about 200 ms (its own
// time on the link, plus this); frames in between are skipped and their changes merged into
// the next. The delivery rate is measured every kRateSampleMs from the bytes acknowledged.
constexpr double kQueueSeconds = 0.05;
constexpr long kSmallQueue = 4096; // bytes: below this nothing waits
constexpr int kRateSampleMs = 200;

// The token of the listeners and the signal descriptor in the poller; viewers have their id.
constexpr std::uint64_t kSignalToken = 1;
constexpr std::uint64_t kStatusToken = 2;
constexpr std::uint64_t kListenerToken = 1ull << 62;    // + the listener's index
constexpr std::uint64_t kSshListenerToken = 1ull << 61; // + the SSH listener's index
constexpr int kSshNegotiationMs = 10000; // key exchange, authentication, pty and shell
constexpr std::uint64_t kFirstViewerId = 16;

std::uint64_t msToMicros(int ms) { return static_cast<std::uint64_t>(ms) * 1000u; }

enum class Stage {
    Proxied,     // the load balancer's PROXY header awaited (--proxy-protocol)
    Negotiating, // telnet options asked, answers awaited until settled or the deadline
    Querying,    // the terminal asked whether it has synchronized output
    Watching,    // in a show
    Closing      // last bytes out, then the end of the stream, then closed
};

struct Viewer {
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer;
    bool counted = true;         // against the limits (a refused one is not)
    bool addressCounted = false; // against its address's limit (once the address is known)
    Stage stage = Stage::Negotiating;
    std::uint64_t connected = 0, deadline = 0;
    TelnetSession telnet;
    std::unique_ptr<SshViewer> ssh; // an SSH viewer's session (else telnet)
    std::string answers;            // the terminal's answers to the query, as they come
    ViewerTerminal terminal;
    bool decided = false; // terminal is what was decided for it
    // The show watched, its group, and the show's frame the viewer's terminal shows once what
    // is pending is sent.
    Show* show = nullptr;
    ShowGroup* group = nullptr;
    std::uint64_t serial = 0;
    bool repaint = false; // the next frame is a whole one, screen cleared (a new size)
    // Pending bytes: own ones first (from ownSent on), then the shared frame's from sharedSent.
    std::string own;
    std::size_t ownSent = 0;
    SharedBytes shared;
    std::size_t sharedSent = 0;
    bool pollingWrites = false;
    std::uint64_t lastProgress = 0; // when a byte last went out, or nothing was pending
    double inputAllowance = kInputBurstBytes;
    std::uint64_t inputCheck = 0;
    std::uint64_t bytesOut = 0;
    // The link: bytes acknowledged at the last sample and when, what was queued then, the
    // delivery rate (bytes a second; 0 until measured), whether it is slow (queues build up)
    // and whether a frame is being held back for it.
    std::uint64_t ackedAtSample = 0, sampledAt = 0;
    long queuedAtSample = 0;
    double deliveryRate = 0;
    bool slowLink = false, held = false;
    std::string ended;                   // how it ended, for the log
    std::size_t ownLimit = kMaxOwnBytes; // own bytes pending at most (more with a repaint)
    bool closed = false;   // its socket is closed; forgotten at the end of the loop's turn
    bool released = false; // no longer counted against the limits
    bool pending() const { return ownSent < own.size() || (shared && sharedSent < shared->size()); }
};

// The title the show sets at its start, for the viewers' windows.
class ServeStartup final : public StartupHost {
public:
    explicit ServeStartup(std::string dir) : dataDir(std::move(dir)) {}
    std::string dataPath(const char* name) override { return findDataFile(name, dataDir); }
    void setTitle(const char* text) override { title = text; }
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}
    std::string title;

private:
    std::string dataDir;
};

// Terminfo entries looked up once per name: setupterm reads a file.
TerminalFacts cachedTerminfo(const std::string& term) {
    static std::map<std::string, TerminalFacts> known;
    constexpr std::size_t kMaxKnown = 256; // names are the client's to choose
    const auto found = known.find(term);
    if (found != known.end())
        return found->second;
    const TerminalFacts facts = terminfoFacts(term);
    if (known.size() < kMaxKnown)
        known.emplace(term, facts);
    return facts;
}

const char* charsetName(Charset charset) { return charset == Charset::Ascii ? "ascii" : "utf8"; }

class Server {
public:
    explicit Server(const ServerOptions& o) : options(o) {}
    int run();

private:
    bool start();
    void acceptViewers(std::size_t listener, bool ssh);
    void sshInput(Viewer& viewer);
    void viewerInput(Viewer& viewer, const std::string& keys, bool sizeChanged);
    long transportSend(Viewer& viewer, const char* bytes, std::size_t length);
    const TelnetTold& told(const Viewer& viewer) const;
    void addConnection(int fd, const std::string& peer, bool ssh);
    void readFrom(Viewer& viewer);
    void negotiationInput(Viewer& viewer, const std::string& data);
    void beginQuery(Viewer& viewer);
    void beginWatching(Viewer& viewer);
    void resized(Viewer& viewer);
    void feed(Viewer& viewer);
    bool linkBehind(Viewer& viewer);
    void sampleLink(Viewer& viewer);
    void flush(Viewer& viewer);
    void addOwn(Viewer& viewer, const std::string& bytes);
    void end(Viewer& viewer, const std::string& why, const char* line = nullptr);
    void leaveShow(Viewer& viewer);
    void startNegotiation(Viewer& viewer);
    void proxyInput(Viewer& viewer, const std::uint8_t* bytes, std::size_t length);
    void telnetInput(Viewer& viewer, const std::uint8_t* bytes, std::size_t length);
    void release(Viewer& viewer);
    void drop(Viewer& viewer, const std::string& why);
    void housekeeping(std::uint64_t now);
    void afterFrames();
    void stop(int signal);
    void logEnd(const Viewer& viewer);
    void answerStatus();
    std::string statusLine() const;

    ServerOptions options;
    net::Poller poller;
    std::vector<int> listeners, sshListeners;
    SshHost sshHost;
    int signals = -1;
    int statusListener = -1;
    std::uint64_t started = 0;
    std::uint64_t catchUps = 0;  // frames a viewer behind was brought past
    std::uint64_t bytesSent = 0; // by viewers already gone
    Broadcast broadcast;
    // The table in large-page memory where there is some, as zora6 has it.
    ShadeConverter converter{TableMemory{allocateTableMemory, releaseTableMemory}};
    std::string title;
    std::unordered_map<std::uint64_t, std::unique_ptr<Viewer>> viewers;
    std::map<std::string, int> perAddress;
    int counted = 0;
    std::size_t refusedLingering = 0;
    std::uint64_t nextId = kFirstViewerId;
    std::uint64_t now = 0, lastHousekeeping = 0;
    bool stopping = false;
    std::uint64_t stopDeadline = 0;
    std::vector<std::uint64_t> closedIds;
    std::string replies, data, scratch;
};

bool Server::start() {
    ServeStartup startup(options.dataDir);
    std::string why;
    if (!checkShowData(startup, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    startShow(startup, converter);
    title = startup.title;
    broadcast.converter = &converter;
    broadcast.joinWindowMicros = msToMicros(std::max(options.joinWindowMs, 1));

    if (!poller.ok()) {
        std::fprintf(stderr, "zora6-serve: epoll: cannot be made\n");
        return false;
    }
    signals = net::stopSignals();
    if (signals >= 0)
        poller.add(signals, kSignalToken, false);
    const long files = net::raiseFileLimit();
    const std::vector<std::string> addresses =
        options.listen.empty() ? std::vector<std::string>{kDefaultListen} : options.listen;
    for (const std::string& address : addresses) {
        const int fd = net::listenOn(address, why);
        if (fd < 0) {
            std::fprintf(stderr, "zora6-serve: %s: %s\n", address.c_str(), why.c_str());
            return false;
        }
        poller.add(fd, kListenerToken + listeners.size(), false);
        listeners.push_back(fd);
        std::string host;
        int port = 0;
        net::splitAddress(address, host, port);
        std::fprintf(stderr, "zora6-serve: listening on %s%s%s:%d\n",
                     host.find(':') != std::string::npos ? "[" : "", host.c_str(),
                     host.find(':') != std::string::npos ? "]" : "", net::listeningPort(fd));
    }
    if (!options.ssh.empty() && !sshHost.open(options.stateDir, options.sshUser, why)) {
        std::fprintf(stderr, "zora6-serve: --state %s: %s\n", options.stateDir.c_str(),
                     why.c_str());
        return false;
    }
    for (const std::string& address : options.ssh) {
        const int fd = net::listenOn(address, why);
        if (fd < 0) {
            std::fprintf(stderr, "zora6-serve: --ssh %s: %s\n", address.c_str(), why.c_str());
            return false;
        }
        poller.add(fd, kSshListenerToken + sshListeners.size(), false);
        sshListeners.push_back(fd);
        std::fprintf(stderr, "zora6-serve: ssh on %s (port %d)\n", address.c_str(),
                     net::listeningPort(fd));
    }
    if (!options.status.empty()) {
        // A bare :PORT is loopback's: the status is for the balancer's check and an operator.
        const std::string address =
            options.status[0] == ':' ? "127.0.0.1" + options.status : options.status;
        statusListener = net::listenOn(address, why);
        if (statusListener < 0) {
            std::fprintf(stderr, "zora6-serve: --status %s: %s\n", address.c_str(), why.c_str());
            return false;
        }
        poller.add(statusListener, kStatusToken, false);
        std::fprintf(stderr, "zora6-serve: status on %s (port %d)\n", address.c_str(),
                     net::listeningPort(statusListener));
    }
    started = monotonicMicros();
    if (files > 0 && files < options.maxViewers + 64L)
        std::fprintf(
            stderr,
            "zora6-serve: at most %ld open files: fewer viewers than --max-viewers %d fit\n", files,
            options.maxViewers);
    return true;
}

void Server::acceptViewers(std::size_t listener, bool ssh) {
    for (int i = 0; i < 64; ++i) { // then the others get their turn
        std::string peer;
        const int fd = net::acceptConnection((ssh ? sshListeners : listeners)[listener], peer);
        if (fd < 0)
            return;
        addConnection(fd, peer, ssh);
    }
}

void Server::addConnection(int fd, const std::string& peer, bool ssh) {
    auto viewer = std::make_unique<Viewer>();
    Viewer& v = *viewer;
    v.id = nextId++;
    v.fd = fd;
    v.peer = peer;
    v.connected = v.lastProgress = v.inputCheck = now;
    // Behind a balancer the address is known from the header: its limit is applied then.
    const bool proxied = options.proxyProtocol && !ssh; // the SSH port takes no header
    const bool full = stopping || counted >= options.maxViewers ||
                      (!proxied && perAddress[peer] >= options.perAddress);
    if (full && ssh) {
        net::closeSocket(fd); // before the SSH version exchange there is no way to say why
        return;
    }
    if (full) {
        if (refusedLingering >= kMaxRefusedLingering) { // a flood: no goodbye for the rest
            net::sendSome(fd, kFullLine, sizeof kFullLine - 1);
            net::closeSocket(fd);
            return;
        }
        v.counted = false;
        ++refusedLingering;
    } else {
        ++counted;
    }
    net::limitSendBuffer(fd, kSendBufferBytes);
    poller.add(fd, v.id, false);
    viewers.emplace(v.id, std::move(viewer));
    if (full) {
        end(v, "refused: full", kFullLine);
        return;
    }
    v.deadline = now + msToMicros(options.negotiationMs);
    if (ssh) {
        v.ssh = std::make_unique<SshViewer>(sshHost, fd);
        v.deadline = now + msToMicros(std::max(options.negotiationMs, kSshNegotiationMs));
        ++perAddress[v.peer];
        v.addressCounted = true;
        v.stage = Stage::Negotiating;
        sshInput(v); // the server speaks first (its version)
        return;
    }
    if (proxied) {
        v.stage = Stage::Proxied;
        return;
    }
    startNegotiation(v);
}

const TelnetTold& Server::told(const Viewer& v) const {
    return v.ssh ? v.ssh->told() : v.telnet.told;
}

// One step of the SSH protocol, then what it brought: the shell, keys, a new size.
void Server::sshInput(Viewer& v) {
    data.clear();
    std::string why;
    if (!v.ssh->step(data, why)) {
        drop(v, v.stage == Stage::Closing ? "" : why);
        return;
    }
    if (v.stage == Stage::Closing)
        return;
    if (v.stage == Stage::Negotiating) {
        if (!data.empty()) {
            end(v, "key");
            return;
        }
        if (v.ssh->shellStarted())
            beginQuery(v);
        flush(v);
        return;
    }
    viewerInput(v, data, v.ssh->sizeChanged());
}

void Server::startNegotiation(Viewer& v) {
    ++perAddress[v.peer];
    v.addressCounted = true;
    v.stage = Stage::Negotiating;
    replies.clear();
    startTelnet(v.telnet, replies);
    addOwn(v, replies);
    flush(v);
}

// The header, then the viewer's own bytes (which may have come with it) to telnet.
void Server::proxyInput(Viewer& v, const std::uint8_t* bytes, std::size_t length) {
    const std::size_t room = kMaxProxyHeader - std::min(kMaxProxyHeader, v.answers.size());
    const std::size_t taken = std::min(length, room);
    v.answers.append(reinterpret_cast<const char*>(bytes), taken);
    const ProxyHeader header =
        parseProxyHeader(reinterpret_cast<const std::uint8_t*>(v.answers.data()), v.answers.size());
    if (header.status == ProxyStatus::NeedMore && v.answers.size() < kMaxProxyHeader)
        return;
    if (header.status != ProxyStatus::Done) {
        end(v, "no PROXY header");
        return;
    }
    if (!header.address.empty())
        v.peer = header.address;
    const std::string rest =
        v.answers.substr(header.consumed) +
        std::string(reinterpret_cast<const char*>(bytes) + taken, length - taken);
    v.answers.clear();
    if (perAddress[v.peer] >= options.perAddress) {
        end(v, "refused: full", kFullLine);
        return;
    }
    startNegotiation(v);
    if (!rest.empty() && !v.closed)
        telnetInput(v, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
}

void Server::readFrom(Viewer& v) {
    if (v.closed)
        return;
    if (v.ssh) {
        sshInput(v);
        return;
    }
    std::uint8_t buffer[kReadBytes];
    const long n = net::receiveSome(v.fd, buffer, sizeof buffer);
    if (n == net::kWouldBlock)
        return;
    if (n == 0 || n == net::kFailed) {
        if (v.stage == Stage::Closing)
            drop(v, "");
        else
            drop(v, n == 0 ? "closed by the viewer" : "connection failed");
        return;
    }
    if (v.stage == Stage::Closing)
        return; // only waiting for the end of the stream
    // The allowance refills with time; a client past it is sending for sending's sake.
    v.inputAllowance = std::min(kInputBurstBytes, v.inputAllowance + (now - v.inputCheck) / 1e6 *
                                                                         kInputBytesPerSecond);
    v.inputCheck = now;
    v.inputAllowance -= static_cast<double>(n);
    if (v.inputAllowance < 0) {
        end(v, "sent too much");
        return;
    }
    if (v.stage == Stage::Proxied) {
        proxyInput(v, buffer, static_cast<std::size_t>(n));
        return;
    }
    telnetInput(v, buffer, static_cast<std::size_t>(n));
}

void Server::telnetInput(Viewer& v, const std::uint8_t* bytes, std::size_t length) {
    // A header from the client itself where no balancer stands in front: a spoofed address.
    if (v.telnet.bytesIn == 0 && !options.proxyProtocol && looksLikeProxyHeader(bytes, length)) {
        end(v, "refused: a PROXY header without --proxy-protocol", kNoProxyLine);
        return;
    }
    replies.clear();
    data.clear();
    const TelnetInput input = readTelnet(v.telnet, bytes, length, replies, data);
    if (input.failed) {
        end(v,
            "subnegotiation over " + std::to_string(TelnetSession::kMaxSubnegotiation) + " bytes");
        return;
    }
    addOwn(v, replies);
    if (v.closed)
        return;
    if (v.stage == Stage::Negotiating) {
        negotiationInput(v, data);
        if (!v.closed && v.stage != Stage::Closing)
            flush(v);
        return;
    }
    viewerInput(v, data, input.sizeChanged);
}

// Keys and a new size once the terminal is decided: the query's answers, then the show.
void Server::viewerInput(Viewer& v, const std::string& keys, bool sizeChanged) {
    switch (v.stage) {
    case Stage::Proxied:
    case Stage::Negotiating: break;
    case Stage::Querying: {
        v.answers += keys;
        const TerminalAnswers answers = parseTerminalAnswers(v.answers.data(), v.answers.size());
        v.terminal.format.synchronized =
            v.terminal.format.synchronized || answers.synchronizedOutput;
        v.answers.erase(0, answers.consumed);
        if (answers.otherInput) {
            end(v, "key");
            return;
        }
        if (answers.finished || v.answers.size() > 256)
            beginWatching(v);
        break;
    }
    case Stage::Watching:
        if (!keys.empty()) {
            end(v, "key");
            return;
        }
        if (sizeChanged)
            resized(v);
        break;
    case Stage::Closing: break;
    }
    if (!v.closed && v.stage != Stage::Closing)
        flush(v);
}

void Server::negotiationInput(Viewer& v, const std::string& keys) {
    if (!keys.empty()) {
        end(v, "key");
        return;
    }
    if (telnetSettled(v.telnet))
        beginQuery(v);
}

// Only a client in character mode is asked: its terminal's answer comes back as keys do, one
// at a time and not echoed. In line mode (netcat, a telnet that refused, ssh -T without a
// pty) the answer would stand on the viewer's screen until Enter, and on it after the show.
void Server::beginQuery(Viewer& v) {
    v.terminal = decideViewerTerminal(told(v), cachedTerminfo);
    v.decided = true;
    if (v.ssh ? !v.ssh->hasPty() : !telnetCharacterMode(v.telnet)) {
        beginWatching(v);
        return;
    }
    v.stage = Stage::Querying;
    v.deadline = now + msToMicros(kAnswerWaitMs);
    addOwn(v, kSynchronizedQuery);
}

void Server::beginWatching(Viewer& v) {
    v.stage = Stage::Watching;
    v.answers.clear();
    v.answers.shrink_to_fit();
    std::string start = telnetUnanswered(v.telnet) ? kEraseRequests : "";
    start += kTakeTerminal;
    start += titleSequence(title.c_str(), v.terminal.format.charset);
    addOwn(v, start);
    v.show = &showToJoin(broadcast, now);
    ++v.show->viewers;
    v.group = &groupFor(*v.show, v.terminal.format);
    ++v.group->viewers;
    v.serial = 0;
    v.repaint = false;
}

void Server::resized(Viewer& v) {
    TerminalFormat format = v.terminal.format;
    applyToldSize(told(v), format);
    if (format == v.terminal.format)
        return;
    v.terminal.format = format;
    --v.group->viewers;
    v.group = &groupFor(*v.show, format);
    ++v.group->viewers;
    v.repaint = true;
    feed(v);
}

// The link still holds more than it delivers in kQueueSeconds. Asked of the kernel only for a
// link already seen slow, so a fast viewer's frame costs no extra call.
bool Server::linkBehind(Viewer& v) {
    if (!v.slowLink)
        return false;
    const long queued = net::queuedBytes(v.fd);
    if (queued <= kSmallQueue)
        return false;
    return v.deliveryRate <= 0 || static_cast<double>(queued) > v.deliveryRate * kQueueSeconds;
}

// Delivery since the last sample: while bytes waited all along, the link's own rate.
void Server::sampleLink(Viewer& v) {
    if (now - v.sampledAt < msToMicros(kRateSampleMs))
        return;
    const long queued = net::queuedBytes(v.fd);
    const std::uint64_t acked = v.bytesOut - static_cast<std::uint64_t>(std::max(queued, 0L));
    const double seconds = static_cast<double>(now - v.sampledAt) / 1e6;
    const double rate = static_cast<double>(acked - std::min(acked, v.ackedAtSample)) / seconds;
    if (v.sampledAt > 0) {
        if (v.queuedAtSample > kSmallQueue)
            v.deliveryRate = v.deliveryRate > 0 ? 0.6 * v.deliveryRate + 0.4 * rate : rate;
        else
            v.deliveryRate = std::max(v.deliveryRate, rate); // it did at least this
    }
    v.slowLink = v.slowLink || queued > kSmallQueue;
    v.ackedAtSample = acked;
    v.queuedAtSample = queued;
    v.sampledAt = now;
}

// Gives a viewer with nothing pending what brings it to its group's latest frame.
void Server::feed(Viewer& v) {
    if (v.closed || v.stage != Stage::Watching || v.pending() || !v.group)
        return;
    if (v.serial == v.group->serial && !v.repaint)
        return;
    if (v.repaint && v.group->serial == 0)
        return; // the show has not started: its first frame is a whole one
    if (linkBehind(v)) {
        v.held = true; // housekeeping sends it the latest once the link has caught up
        return;
    }
    v.held = false;
    if (!v.repaint && v.serial + 1 < v.group->serial)
        ++catchUps;
    SharedBytes bytes = bytesFor(broadcast, *v.show, *v.group, v.serial, v.repaint, scratch);
    v.serial = v.group->serial;
    v.repaint = false;
    v.shared.reset();
    v.sharedSent = 0;
    // No frame holds a 255 (UTF-8 and ASCII have none); one would be doubled for telnet here.
    if (bytes && (v.ssh || std::memchr(bytes->data(), telnet::kIac, bytes->size()) == nullptr)) {
        v.shared = std::move(bytes);
    } else {
        const std::string& plain = bytes ? *bytes : scratch;
        std::string safe;
        if (v.ssh)
            safe = plain;
        else
            appendTelnetData(plain.data(), plain.size(), safe);
        addOwn(v, safe);
        v.ownLimit = kMaxOwnBytes + safe.size();
    }
    flush(v);
}

void Server::addOwn(Viewer& v, const std::string& bytes) {
    if (bytes.empty())
        return;
    if (v.ownSent == v.own.size()) {
        v.own.clear();
        v.ownSent = 0;
    }
    v.own += bytes;
}

void Server::flush(Viewer& v) {
    if (v.closed)
        return;
    if (v.ssh && v.ssh->sending() && !v.ssh->flushOut()) {
        drop(v, "connection failed");
        return;
    }
    while (v.pending()) {
        const bool ownFirst = v.ownSent < v.own.size();
        const char* bytes = ownFirst ? v.own.data() + v.ownSent : v.shared->data() + v.sharedSent;
        const std::size_t length =
            ownFirst ? v.own.size() - v.ownSent : v.shared->size() - v.sharedSent;
        const long n = transportSend(v, bytes, length);
        if (n == net::kWouldBlock)
            break;
        if (n == net::kFailed) {
            drop(v, "connection failed");
            return;
        }
        (ownFirst ? v.ownSent : v.sharedSent) += static_cast<std::size_t>(n);
        v.bytesOut += static_cast<std::uint64_t>(n);
        v.lastProgress = now;
    }
    if (v.ownSent == v.own.size() && !v.own.empty()) {
        v.own.clear();
        v.ownSent = 0;
        v.ownLimit = kMaxOwnBytes;
        if (v.own.capacity() > kMaxOwnBytes)
            v.own.shrink_to_fit(); // a repaint's room is not kept
    }
    if (v.shared && v.sharedSent == v.shared->size()) {
        v.shared.reset();
        v.sharedSent = 0;
    }
    const bool waiting = v.pending() || (v.ssh && v.ssh->sending());
    if (waiting != v.pollingWrites) {
        v.pollingWrites = waiting;
        poller.change(v.fd, v.id, waiting);
    }
    if (waiting) {
        if (v.own.size() - v.ownSent > v.ownLimit && !v.closed)
            drop(v, "too much to send");
        return;
    }
    v.lastProgress = now;
    if (v.stage == Stage::Closing) {
        if (v.ssh)
            v.ssh->finish();
        else
            net::endSending(v.fd);
        return;
    }
    feed(v);
}

long Server::transportSend(Viewer& v, const char* bytes, std::size_t length) {
    if (!v.ssh)
        return net::sendSome(v.fd, bytes, length);
    const long n = v.ssh->send(bytes, length);
    return n < 0 ? net::kFailed : n == 0 ? net::kWouldBlock : n;
}

// The viewer's show ends: whatever frame is on its way is finished, then its terminal is given
// back, with a line when there is one to say.
void Server::end(Viewer& v, const std::string& why, const char* line) {
    if (v.closed || v.stage == Stage::Closing)
        return;
    const bool tookTerminal = v.stage == Stage::Watching;
    leaveShow(v);
    if (v.counted)
        release(v); // a refused one stays among the lingering refusals it is capped by
    v.stage = Stage::Closing;
    v.ended = why;
    v.deadline = now + msToMicros(kGoodbyeMs);
    // The frame on its way goes first, whole: the give-back must not land inside a sequence.
    std::string last;
    if (v.shared && v.sharedSent < v.shared->size())
        last.assign(*v.shared, v.sharedSent);
    v.shared.reset();
    v.sharedSent = 0;
    if (tookTerminal)
        last += kGiveTerminalBack;
    else if (line && telnetUnanswered(v.telnet))
        last += kEraseRequests;
    if (line)
        last += line;
    v.ownLimit = kMaxOwnBytes + last.size();
    addOwn(v, last);
    flush(v);
}

void Server::leaveShow(Viewer& v) {
    if (v.group)
        --v.group->viewers;
    if (v.show)
        --v.show->viewers;
    v.group = nullptr;
    v.show = nullptr;
}

// A viewer whose show has ended no longer counts against the limits, while its last bytes go.
void Server::release(Viewer& v) {
    if (v.released)
        return;
    v.released = true;
    if (v.counted) {
        --counted;
        if (v.addressCounted && --perAddress[v.peer] == 0)
            perAddress.erase(v.peer);
    } else {
        --refusedLingering;
    }
}

void Server::drop(Viewer& v, const std::string& why) {
    if (v.closed)
        return;
    if (v.ended.empty())
        v.ended = why;
    leaveShow(v);
    release(v);
    logEnd(v);
    bytesSent += v.bytesOut;
    poller.remove(v.fd);
    if (v.ssh)
        v.ssh.reset(); // libssh closes its socket
    else
        net::closeSocket(v.fd);
    v.fd = -1;
    v.closed = true;
    v.own.clear();
    v.shared.reset();
    closedIds.push_back(v.id);
}

// address term size colours charset: how it ended after how long, bytes sent ("-" for what a
// viewer that never got as far as watching was not decided on).
void Server::logEnd(const Viewer& v) {
    const TerminalFormat& f = v.terminal.format;
    const double seconds = static_cast<double>(now - v.connected) / 1e6;
    const bool decided = v.decided;
    const std::string size =
        decided ? std::to_string(f.columns) + "x" + std::to_string(f.rows) : "-";
    std::fprintf(stderr, "zora6-serve: %s %s %s %s %s: %s after %.1f s, %llu bytes\n",
                 v.peer.c_str(), v.terminal.term.empty() ? "-" : v.terminal.term.c_str(),
                 size.c_str(), decided ? colourModeName(f.colour) : "-",
                 decided ? charsetName(f.charset) : "-", v.ended.c_str(), seconds,
                 static_cast<unsigned long long>(v.bytesOut));
}

void Server::housekeeping(std::uint64_t time) {
    for (auto& [id, viewer] : viewers) {
        Viewer& v = *viewer;
        if (v.closed)
            continue;
        if (v.stage == Stage::Watching) {
            sampleLink(v);
            if (v.held && !v.pending())
                feed(v);
        }
        if (v.pending() && time - v.lastProgress > msToMicros(options.stallSeconds * 1000)) {
            drop(v, "stalled");
        } else if (v.stage != Stage::Watching && time >= v.deadline) {
            if (v.stage == Stage::Closing) {
                drop(v, "");
            } else if (v.stage == Stage::Proxied) {
                end(v, "no PROXY header in time");
            } else if (v.stage == Stage::Negotiating) {
                beginQuery(v); // the deadline: defaults for what was not told
                flush(v);
            } else {
                beginWatching(v); // no answer: no synchronized output
                flush(v);
            }
        }
    }
}

void Server::afterFrames() {
    for (auto& [id, viewer] : viewers) {
        Viewer& v = *viewer;
        if (v.closed || v.stage != Stage::Watching)
            continue;
        if (options.loops > 0 && v.show && v.show->restarts >= options.loops)
            end(v, "the show is over", "the show is over; thank you for watching\r\n");
        else
            feed(v);
    }
}

// {"viewers":N,"watching":N,"protocols":{"telnet":N,"ssh":N},"shows":N,"groups":[{"size":"80x50","colours":"256
// colours","charset":"utf8","viewers":N},...],"catchUps":N,"bytesOut":N,"uptimeSeconds":N}
std::string Server::statusLine() const {
    int watching = 0, telnetViewers = 0, sshViewers = 0;
    std::uint64_t bytes = bytesSent;
    for (const auto& [id, viewer] : viewers) {
        watching += viewer->stage == Stage::Watching;
        bytes += viewer->bytesOut;
        if (viewer->counted && !viewer->released && !viewer->closed)
            ++(viewer->ssh ? sshViewers : telnetViewers);
    }
    std::string groups;
    for (const std::unique_ptr<Show>& show : broadcast.shows) {
        for (const std::unique_ptr<ShowGroup>& group : show->groups) {
            const TerminalFormat& f = group->format;
            char entry[160];
            std::snprintf(
                entry, sizeof entry,
                "%s{\"size\":\"%dx%d\",\"colours\":\"%s\",\"charset\":\"%s\",\"viewers\":%d}",
                groups.empty() ? "" : ",", f.columns, f.rows, colourModeName(f.colour),
                charsetName(f.charset), group->viewers);
            groups += entry;
        }
    }
    char line[256];
    std::snprintf(
        line, sizeof line,
        "{\"viewers\":%d,\"watching\":%d,\"protocols\":{\"telnet\":%d,\"ssh\":%d},\"shows\":%zu,"
        "\"groups\":[",
        counted, watching, telnetViewers, sshViewers, broadcast.shows.size());
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "],\"catchUps\":%llu,\"bytesOut\":%llu,\"uptimeSeconds\":%.0f}\n",
                  static_cast<unsigned long long>(catchUps), static_cast<unsigned long long>(bytes),
                  static_cast<double>(now - started) / 1e6);
    return line + groups + tail;
}

// One line to whoever connects to the status port, then the end: it reads nothing.
void Server::answerStatus() {
    for (int i = 0; i < 16; ++i) {
        std::string peer;
        const int fd = net::acceptConnection(statusListener, peer);
        if (fd < 0)
            return;
        const std::string line = statusLine();
        net::sendSome(fd, line.data(), line.size()); // a new socket's buffer holds it
        net::endSending(fd);
        net::closeSocket(fd);
    }
}

void Server::stop(int signal) {
    if (stopping)
        return;
    stopping = true;
    stopDeadline = now + msToMicros(kStopMs);
    std::fprintf(stderr, "zora6-serve: %s: giving every viewer its terminal back\n",
                 signal == 2 ? "SIGINT" : "SIGTERM");
    for (int fd : listeners) {
        poller.remove(fd);
        net::closeSocket(fd);
    }
    listeners.clear();
    for (int fd : sshListeners) {
        poller.remove(fd);
        net::closeSocket(fd);
    }
    sshListeners.clear();
    if (statusListener >= 0) {
        poller.remove(statusListener);
        net::closeSocket(statusListener);
        statusListener = -1;
    }
    for (auto& [id, viewer] : viewers)
        end(*viewer, "server stopped", "the show is over: the server is stopping\r\n");
}

int Server::run() {
    if (!start())
        return 1;
    constexpr int kEvents = 256;
    net::Poller::Event events[kEvents];
    for (;;) {
        now = monotonicMicros();
        if (runShows(broadcast, now))
            afterFrames();
        dropEmpty(broadcast);
        if (stopping && (viewers.empty() || now >= stopDeadline))
            break;
        int timeout = msUntilNextPass(broadcast, now);
        if (!viewers.empty())
            timeout = std::min(timeout, kHousekeepingMs);
        const int n = poller.wait(events, kEvents, timeout);
        now = monotonicMicros();
        for (int i = 0; i < n; ++i) {
            const net::Poller::Event& e = events[i];
            if (e.token == kSignalToken) {
                stop(net::takeStopSignal(signals));
                continue;
            }
            if (e.token == kStatusToken) {
                answerStatus();
                continue;
            }
            if (e.token >= kSshListenerToken && e.token < kListenerToken) {
                if (!stopping && e.token - kSshListenerToken < sshListeners.size())
                    acceptViewers(static_cast<std::size_t>(e.token - kSshListenerToken), true);
                continue;
            }
            if (e.token >= kListenerToken) {
                if (!stopping && e.token - kListenerToken < listeners.size())
                    acceptViewers(static_cast<std::size_t>(e.token - kListenerToken), false);
                continue;
            }
            auto found = viewers.find(e.token);
            if (found == viewers.end())
                continue;
            Viewer& v = *found->second;
            if (e.writable)
                flush(v);
            if (e.readable || e.hangup)
                readFrom(v);
        }
        if (now - lastHousekeeping >= msToMicros(kHousekeepingMs)) {
            lastHousekeeping = now;
            housekeeping(now);
        }
        for (const std::uint64_t id : closedIds)
            viewers.erase(id);
        closedIds.clear();
    }
    for (auto& [id, viewer] : viewers)
        drop(*viewer, "server stopped");
    return 0;
}

} // namespace

int runServer(const ServerOptions& options) {
    Server server(options);
    return server.run();
}

} // namespace zora6
