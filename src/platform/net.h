// Sockets and the event loop's wait, for the broadcast server: TCP listeners on IPv4 and IPv6,
// non-blocking connections, one readiness poller for all of them, and the stop signals as
// an event. Results, never exceptions; an error is a message for the caller's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zora6::net {

// "ADDR:PORT" ("127.0.0.1:2323", "[::1]:2323", ":2323" for every IPv4 and IPv6 address) into
// its host (empty: any) and port; false when it is not one.
bool splitAddress(const std::string& text, std::string& host, int& port);

// Whether text is an IPv4 (dotted quad) or, with v6, an IPv6 address.
bool validAddress(const std::string& text, bool v6);
// The text of a 4-byte IPv4 or, with v6, 16-byte IPv6 address in network order (an IPv4
// address mapped into IPv6 as its dotted quad).
std::string addressText(const std::uint8_t* bytes, bool v6);

// A listening socket on text ("ADDR:PORT"), non-blocking, or -1 with why.
int listenOn(const std::string& text, std::string& why);

// The port a listening socket has (for port 0: the one the system chose), or -1.
int listeningPort(int fd);

// The next connection waiting on a listener, non-blocking, with its peer's address (no port;
// IPv4 as dotted quad, also when it came over an IPv6 socket); -1 when none is waiting.
int acceptConnection(int listener, std::string& peer);

// Asks the system to keep at most this many bytes unsent for a connection.
void limitSendBuffer(int fd, int bytes);

// Bytes read (> 0), 0 at the end of the stream, kWouldBlock, or kFailed.
constexpr long kWouldBlock = -1, kFailed = -2;
long receiveSome(int fd, void* buffer, std::size_t size);
long sendSome(int fd, const void* data, std::size_t size);

// Bytes written to a connection and not yet acknowledged by the peer (queued or in flight),
// or 0 when unknown.
long queuedBytes(int fd);

// No more sending: the peer reads the end of the stream after what was sent.
void endSending(int fd);
void closeSocket(int fd);

// Raises the open-file limit as far as the system allows; returns it.
long raiseFileLimit();

// Readiness of many descriptors (epoll): each added with a token handed back with its events.
class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    bool ok() const { return fd >= 0; }
    void add(int descriptor, std::uint64_t token, bool writable);
    void change(int descriptor, std::uint64_t token, bool writable);
    void remove(int descriptor);
    struct Event {
        std::uint64_t token;
        bool readable, writable, hangup;
    };
    // Waits up to timeoutMs (-1: without end) and fills events; returns how many (0 on a
    // timeout or an interrupted wait).
    int wait(Event* events, int capacity, int timeoutMs);

private:
    int fd = -1;
};

// SIGTERM and SIGINT delivered as a readable descriptor instead of ending the process (and
// SIGPIPE ignored: a closed connection is an error result); -1 when that fails.
int stopSignals();
// Reads the signals that arrived on stopSignals' descriptor; the last one's number, or 0.
int takeStopSignal(int fd);

// The process's CPU time (user + system) in microseconds, and its resident set size and peak
// in KiB (0 when unknown), for the status line and the load tool.
std::uint64_t processCpuMicros(int pid = 0);
long processRssKib(int pid = 0, bool peak = false);

} // namespace zora6::net
