// The PROXY protocol header (versions 1 and 2) a load balancer such as HAProxy puts before a
// connection's own bytes, telling the client's real address. Pure: bytes in, the address out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zora6 {

enum class ProxyStatus {
    NeedMore, // not a whole header yet (and nothing wrong so far)
    Done,     // a whole header: consumed bytes, and the address unless it told none
    Invalid   // not a PROXY header, or a malformed or oversized one
};

struct ProxyHeader {
    ProxyStatus status = ProxyStatus::NeedMore;
    std::size_t consumed = 0; // bytes of the header
    std::string address;      // the client's address (dotted quad or IPv6 text); empty for
                              // LOCAL, UNKNOWN or another family: the connection's own stands
};

// Version 1 lines are at most 107 bytes; version 2 headers are taken up to this length.
constexpr std::size_t kMaxProxyHeader = 16 + 512;

// Reads a header from the start of bytes[0, length).
ProxyHeader parseProxyHeader(const std::uint8_t* bytes, std::size_t length);

// Whether bytes start with a whole PROXY signature of either version ("PROXY ", or version 2's
// 12 bytes): a client that sends one to a server that does not expect it is refused rather
// than shown the show.
bool looksLikeProxyHeader(const std::uint8_t* bytes, std::size_t length);

} // namespace zora6
