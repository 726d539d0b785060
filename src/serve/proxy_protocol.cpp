/*
 * Parses the PROXY header that a balancer puts before a client's own bytes, as text (version 1) or
 * binary (version 2). parseProxyHeader picks the form from the first bytes. Nothing is kept
 * between calls, so after NeedMore the caller passes all the bytes again from the connection's
 * start, with more added. On Done, consumed tells how many bytes to skip, and address is filled
 * only if the header gives a usable one.
 */
#include "serve/proxy_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/net.h"

namespace zora6 {

namespace {

constexpr char kV1Start[] = "PROXY ";
constexpr std::size_t kV1Max = 107; // "PROXY TCP6" with the longest addresses and ports, CRLF
constexpr std::uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                           0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// Compares only as many bytes as both have, so a header still arriving matches: "PRO" passes for
// "PROXY ". Zero bytes match any prefix, which callers rule out first.
bool startsWith(const std::uint8_t* bytes, std::size_t length, const void* prefix,
                std::size_t prefixLength) {
    return std::memcmp(bytes, prefix, std::min(length, prefixLength)) == 0;
}

bool isPort(const std::string& text) {
    // Five digits at most keep stoi from throwing; 99999 gets through here and fails the range
    // test.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(text) <= 65535;
}

// "PROXY TCP4 src dst sport dport\r\n", "PROXY TCP6 ...", or "PROXY UNKNOWN[ ...]\r\n".
ProxyHeader parseV1(const std::uint8_t* bytes, std::size_t length) {
    ProxyHeader header;
    const std::size_t limit = std::min(length, kV1Max);
    const std::uint8_t* end = static_cast<const std::uint8_t*>(std::memchr(bytes, '\n', limit));
    if (!end) {
        // A line has to end within kV1Max bytes, so a sender without a newline cannot keep the
        // caller waiting for more.
        header.status = length >= kV1Max ? ProxyStatus::Invalid : ProxyStatus::NeedMore;
        return header;
    }
    const std::size_t lineLength = static_cast<std::size_t>(end - bytes) + 1;
    header.status = ProxyStatus::Invalid;
    if (lineLength < 2 || bytes[lineLength - 2] != '\r')
        return header;
    const std::string line(reinterpret_cast<const char*>(bytes), lineLength - 2);
    // Printable ASCII only: inet_pton stops at a NUL, and what followed it would be kept.
    for (const char c : line)
        if (c < 0x20 || c > 0x7E)
            return header;
    // A seventh field is counted but not stored, which is enough for the count test to refuse it.
    // Double or trailing spaces make empty fields and count too.
    std::string fields[6];
    int count = 0;
    for (std::size_t from = 0; from <= line.size() && count < 7;) {
        std::size_t space = line.find(' ', from);
        if (space == std::string::npos)
            space = line.size();
        if (count < 6)
            fields[count] = line.substr(from, space - from);
        ++count;
        from = space + 1;
    }
    // Whatever follows UNKNOWN is skipped unchecked, and address stays unset.
    if (count >= 2 && fields[1] == "UNKNOWN") {
        header.status = ProxyStatus::Done;
        header.consumed = lineLength;
        return header;
    }
    if (count != 6 || (fields[1] != "TCP4" && fields[1] != "TCP6"))
        return header;
    const bool v6 = fields[1] == "TCP6";
    // The destination and ports are checked too, though only the source address is kept.
    if (!net::validAddress(fields[2], v6) || !net::validAddress(fields[3], v6) ||
        !isPort(fields[4]) || !isPort(fields[5]))
        return header;
    header.status = ProxyStatus::Done;
    header.consumed = lineLength;
    header.address = fields[2];
    return header;
}

// The signature, version and command, family, length, addresses (then TLVs, not read).
ProxyHeader parseV2(const std::uint8_t* bytes, std::size_t length) {
    ProxyHeader header;
    if (length < 16)
        return header;
    // High byte first: 0x00 0x0C is a body of 12, so 28 bytes in all.
    const std::size_t body = static_cast<std::size_t>(bytes[14]) << 8 | bytes[15];
    header.status = ProxyStatus::Invalid;
    const int version = bytes[12] >> 4, command = bytes[12] & 0x0F;
    // An oversized length is refused from the first 16 bytes, without waiting for the body.
    if (version != 2 || command > 1 || 16 + body > kMaxProxyHeader)
        return header;
    if (length < 16 + body) {
        header.status = ProxyStatus::NeedMore;
        return header;
    }
    const int family = bytes[13] >> 4, transport = bytes[13] & 0x0F;
    // Covers the whole body, so trailing TLVs are skipped with it.
    header.consumed = 16 + body;
    header.status = ProxyStatus::Done;
    if (command == 0 || transport != 1)
        return header; // LOCAL (the balancer's own check), or not a stream: its own address
    const std::uint8_t* a = bytes + 16;
    if (family == 1) {
        // Two 4-byte addresses and two 2-byte ports make 12; with 16-byte addresses it is 36.
        // consumed is already set here, so status has to be read first.
        if (body < 12) {
            header.status = ProxyStatus::Invalid;
            return header;
        }
        header.address = net::addressText(a, false);
    } else if (family == 2) {
        if (body < 36) {
            header.status = ProxyStatus::Invalid;
            return header;
        }
        header.address = net::addressText(a, true);
    }
    return header;
}

} // namespace

bool looksLikeProxyHeader(const std::uint8_t* bytes, std::size_t length) {
    // Whole signatures only: a key (Enter is CR LF, the start of version 2's) is no header.
    return (length >= sizeof kV1Start - 1 &&
            startsWith(bytes, length, kV1Start, sizeof kV1Start - 1)) ||
           (length >= sizeof kV2Signature &&
            startsWith(bytes, length, kV2Signature, sizeof kV2Signature));
}

ProxyHeader parseProxyHeader(const std::uint8_t* bytes, std::size_t length) {
    ProxyHeader header;
    if (length == 0)
        return header;
    if (startsWith(bytes, length, kV2Signature, sizeof kV2Signature))
        return parseV2(bytes, length);
    // A partial "PROXY " is not yet parsed; bytes that fit neither form are Invalid at once.
    if (startsWith(bytes, length, kV1Start, sizeof kV1Start - 1))
        return length < sizeof kV1Start - 1 ? header : parseV1(bytes, length);
    header.status = ProxyStatus::Invalid;
    return header;
}

} // namespace zora6
