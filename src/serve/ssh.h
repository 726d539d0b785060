// The SSH side of a viewer's connection, with libssh's server API driven from the server's own
// event loop (non-blocking: each readiness of the socket is one step). A public show: the one
// user name given is let in with any method (none, a password, a key), others are refused; one
// session channel; pty-req gives the terminal's name and size, window-change a new size, env
// COLORTERM, LANG, LC_ALL and LC_CTYPE (nothing else), shell starts the show. exec, subsystems,
// X11 and agent forwarding, port forwarding and further channels are refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "serve/telnet.h"

namespace zora6 {

// The server's host key and the settings every connection shares.
class SshHost {
public:
    // Loads the host key from stateDir (made there on the first start, mode 0600); false with
    // why when the folder or the key cannot be made or read.
    bool open(const std::string& stateDir, const std::string& user, std::string& why);
    SshHost();
    ~SshHost();
    struct State;
    std::unique_ptr<State> state;
};

// One connection. What the client told lands in told (as a telnet client's would), its keys in
// data.
class SshViewer {
public:
    SshViewer(SshHost& host, int fd);
    ~SshViewer();
    SshViewer(const SshViewer&) = delete;
    SshViewer& operator=(const SshViewer&) = delete;

    // Runs the protocol as far as the bytes that arrived allow. False once the connection is
    // over (why says how).
    bool step(std::string& data, std::string& why);
    bool shellStarted() const;
    bool sizeChanged(); // since the last call
    // The client asked for a pty: its terminal is raw, so answers come back as keys do.
    bool hasPty() const;
    const TelnetTold& told() const;
    // Bytes taken (all or some of length), 0 when the connection cannot take more now (its
    // window is closed or libssh still has bytes to send), -1 when it failed.
    long send(const char* bytes, std::size_t length);
    // libssh still has bytes of its own to send (the socket will be writable).
    bool sending() const;
    // Sends what libssh holds, as far as the socket takes it; false when the connection failed.
    bool flushOut();
    // The channel closed after what was sent.
    void finish();
    int fd() const;

    struct State;
    std::unique_ptr<State> state;
};

} // namespace zora6
