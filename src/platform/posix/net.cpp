/*
 * Opens listening TCP sockets, moves bytes over non-blocking connections and reports which
 * descriptors are ready, using Linux calls. A descriptor from listenOn goes to acceptConnection,
 * and the ones that returns go to receiveSome and sendSome, which answer kWouldBlock instead of
 * waiting. Poller ties descriptors to the caller's tokens and hands the tokens back when something
 * happens. Stop signals also arrive through a descriptor, so one wait can cover them too. The rest
 * raises the file limit and reads a process's CPU time and memory from /proc.
 */
#include "platform/net.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zora6::net {

// Splits at the last colon, since an IPv6 host has colons of its own: "[::]:8080" gives "::" and
// 8080, ":8080" an empty host. The outputs may already be changed when this returns false.
bool splitAddress(const std::string& text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    // At most five digits keeps stoi from overflowing: 99999 still converts and is then refused by
    // the range test.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

bool validAddress(const std::string& text, bool v6) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), buffer) == 1;
}

// Takes 4 bytes, or 16 with v6, in network order. An IPv4 address mapped into IPv6 is printed as
// plain IPv4 from its last four bytes, at offset 12.
std::string addressText(const std::uint8_t* bytes, bool v6) {
    char text[INET6_ADDRSTRLEN] = "?";
    in6_addr a{};
    if (v6) {
        std::memcpy(&a, bytes, sizeof a);
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    } else {
        inet_ntop(AF_INET, bytes, text, sizeof text);
    }
    return text;
}

// Returns a descriptor the caller must close, or -1 with the reason in why. Port 0 is accepted:
// the system picks one, which listeningPort then tells.
int listenOn(const std::string& text, std::string& why) {
    std::string host;
    int port = 0;
    if (!splitAddress(text, host, port)) {
        why = "not ADDR:PORT";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric host and service only, so no name lookup can hold the caller up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty host: every address, IPv6 and IPv4 on one socket.
    const int error =
        getaddrinfo(host.empty() ? "::" : host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        why = gai_strerror(error);
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        freeaddrinfo(found);
        return -1;
    }
    // SO_REUSEADDR lets a restarted program bind while old connections on the port are still in
    // TIME_WAIT. With V6ONLY off, IPv4 peers show up as mapped IPv6 addresses, which
    // acceptConnection turns back.
    const int one = 1, zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (found->ai_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, host.empty() ? &zero : &one, sizeof one);
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
        // Read before close, which may overwrite errno.
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

int listeningPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// Returns -1 also when no connection is waiting, and leaves peer alone then. The flags are given
// again because Linux does not pass them on from the listener.
int acceptConnection(int listener, std::string& peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    peer = text;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // a frame goes out when written
    return fd;
}

// Linux doubles the value given, to leave room for its own bookkeeping.
void limitSendBuffer(int fd, int bytes) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// 0 means the peer has finished sending; kWouldBlock means nothing has arrived yet.
long receiveSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

// May take fewer bytes than offered, so the caller keeps the rest. MSG_NOSIGNAL makes a closed
// connection come back as kFailed instead of raising SIGPIPE.
long sendSome(int fd, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

// Counts bytes the peer has not acknowledged yet, sent or not; 0 also when the query fails.
long queuedBytes(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The peer sees the end after the queued data, while receiving still works; the descriptor still
// needs closeSocket.
void endSending(int fd) { shutdown(fd, SHUT_WR); }

void closeSocket(int fd) {
    if (fd >= 0)
        ::close(fd);
}

long raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back, so the result is the limit in force even if raising it failed.
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

Poller::Poller() : fd(epoll_create1(EPOLL_CLOEXEC)) {}
Poller::~Poller() {
    if (fd >= 0)
        ::close(fd);
}

namespace {
epoll_event eventFor(std::uint64_t token, bool writable) {
    epoll_event event{};
    // EPOLLOUT only on request: a socket with room to send is nearly always writable and would end
    // each wait at once.
    event.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
    event.data.u64 = token;
    return event;
}
} // namespace

void Poller::add(int descriptor, std::uint64_t token, bool writable) {
    epoll_event event = eventFor(token, writable);
    epoll_ctl(fd, EPOLL_CTL_ADD, descriptor, &event);
}

// The new event replaces the old one whole, so the token must be passed again.
void Poller::change(int descriptor, std::uint64_t token, bool writable) {
    epoll_event event = eventFor(token, writable);
    epoll_ctl(fd, EPOLL_CTL_MOD, descriptor, &event);
}

void Poller::remove(int descriptor) { epoll_ctl(fd, EPOLL_CTL_DEL, descriptor, nullptr); }

// A timeout, an interruption and an error all give 0. Events are level-triggered, so unread data,
// or descriptors beyond the batch of 256, are reported by a later call.
int Poller::wait(Event* events, int capacity, int timeoutMs) {
    constexpr int kBatch = 256;
    epoll_event ready[kBatch];
    const int n = epoll_wait(fd, ready, capacity < kBatch ? capacity : kBatch, timeoutMs);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        events[i].token = ready[i].data.u64;
        // A peer that stopped sending counts as readable, so that the next receive finds the end.
        events[i].readable = (ready[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
        events[i].writable = (ready[i].events & EPOLLOUT) != 0;
        events[i].hangup = (ready[i].events & (EPOLLHUP | EPOLLERR)) != 0;
    }
    return n;
}

// Call before starting threads: they inherit the blocked mask, and a thread without it would take
// the signal the default way.
int stopSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Empties the non-blocking descriptor and returns the last signal read, or 0 if none was pending.
int takeStopSignal(int fd) {
    int last = 0;
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        last = static_cast<int>(info.ssi_signo);
    return last;
}

namespace {
std::string procFile(int pid, const char* name) {
    return "/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/" + name;
}
} // namespace

std::uint64_t processCpuMicros(int pid) {
    std::ifstream in(procFile(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command (in parentheses, which may hold spaces): utime is the 14th.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the space, so the first field read is number 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // Ticks to microseconds: 250 user and 50 system ticks at 100 a second give 3000000.
    return ticks > 0 ? (user + system) * 1000000ull / static_cast<unsigned long long>(ticks) : 0;
}

long processRssKib(int pid, bool peak) {
    std::ifstream in(procFile(pid, "status"));
    std::string line;
    const std::string key = peak ? "VmHWM:" : "VmRSS:";
    // stol skips the blanks after the key and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

} // namespace zora6::net
