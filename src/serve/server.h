// zora6-serve's event loop: the listeners, every viewer's connection from the first byte to
// the last, the limits, and the shows they watch. One thread, one poller, no process or
// thread per viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zora6 {

constexpr char kDefaultListen[] = ":2323";
constexpr char kDefaultState[] = "/var/lib/zora6-serve";

struct ServerOptions {
    std::vector<std::string> listen;      // ADDR:PORT each; none: kDefaultListen
    int maxViewers = 2000;                // connections watching or getting ready
    int perAddress = 10;                  // of them from one client address
    int negotiationMs = 1000;             // then the viewer gets the defaults for what is not told
    int joinWindowMs = 500;               // shows start at multiples of this
    int loops = 1;                        // whole shows a viewer is shown; 0: until a key
    int stallSeconds = 30;                // a viewer that takes no byte for this long is dropped
    std::string dataDir;                  // where zora6.cfl is looked for first
    bool proxyProtocol = false;           // every connection starts with a PROXY header (v1 or v2)
    std::string status;                   // ADDR:PORT of the status listener, or empty for none
    std::vector<std::string> ssh;         // ADDR:PORT each for SSH viewers; none: no SSH
    std::string stateDir = kDefaultState; // the SSH host key is kept here
    std::string sshUser = "show";         // the one user name let in
};

// Per viewer, what the server holds at most besides the kernel's send buffer (kSendBufferBytes,
// which it asks for): one frame in the viewer's format (a shared one it is part way through,
// or a repaint of its own) and its own small bytes (kMaxOwnBytes: negotiation answers, the
// terminal's take-over and give-back). A viewer whose own bytes would grow past that is closed.
constexpr int kSendBufferBytes = 64 * 1024;
constexpr std::size_t kMaxOwnBytes = 16 * 1024;
// Input a viewer may send: a burst of this many bytes, then this many a second (negotiation
// takes a few hundred; a resize 9). More: the viewer is closed.
constexpr double kInputBurstBytes = 64 * 1024, kInputBytesPerSecond = 4 * 1024;

// Runs the server until SIGTERM or SIGINT: every viewer's terminal given back with a line
// saying why, then 0. A listener or the data that cannot be opened: one line on stderr, 1.
int runServer(const ServerOptions& options);

} // namespace zora6
