// The kernel's count of the bytes a TCP socket has received. Its own file: the kernel's
// tcp_info (with tcpi_bytes_received) and glibc's <netinet/tcp.h> cannot be included together.
#include <linux/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace zora6 {

// Bytes received on fd (TCP payload: everything above TCP), or -1 when the kernel says none.
long long tcpBytesReceived(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return static_cast<long long>(info.tcpi_bytes_received);
}

} // namespace zora6
