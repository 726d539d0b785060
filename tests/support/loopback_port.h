// A TCP port on 127.0.0.1 that nothing listened on a moment ago, for a client that must be
// told where to listen (ssh -L, HAProxy's front end).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zora6::test {

// The port the system gave a socket bound to port 0, closed again; 0 where it gave none.
inline int freeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    close(probe);
    return ntohs(a.sin_port);
}

} // namespace zora6::test
