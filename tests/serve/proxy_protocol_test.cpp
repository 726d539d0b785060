// The PROXY header parser: both versions, the families, partial headers and malformed ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serve/proxy_protocol.h"

namespace zora6 {
namespace {

// Feeds byte strings to the header parser and checks the status, the bytes consumed and the source
// address it reports. The version 2 inputs are assembled here from a version and command byte, a
// family byte and a body, while version 1 inputs are plain text. A table covers complete, partial
// and malformed headers, and a second test covers the quick check that decides whether input
// resembles a header at all.
std::string v2(int versionCommand, int family, const std::string& body) {
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(versionCommand);
    h += static_cast<char>(family);
    // The length goes high byte first: a body of 600 bytes is written as 02 58.
    h += static_cast<char>(body.size() >> 8);
    h += static_cast<char>(body.size() & 255);
    return h + body;
}

const std::string kV4Body("\x7f\x09\x09\x09\x7f\x00\x00\x01\x30\x39\x09\x13", 12);
// Two 16-byte ::1 addresses and two ports make 36 bytes, so the whole header is 16 + 36 = 52.
const std::string kV6Body =
    std::string(15, '\0') + "\x01" + std::string(15, '\0') + "\x01" + "\x30\x39\x09\x13";

TEST(ProxyHeader, ATableOfHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
        ProxyStatus status;
        std::size_t consumed;
        std::string address;
    };
    const std::string v1 = "PROXY TCP4 127.9.9.9 127.0.0.1 56324 2323\r\n";
    // Trailing "rest" must not be counted as consumed, since it belongs to the client's own data.
    // Extra TLV bytes are counted: 16 + 12 + 5 = 33. NeedMore is for input that more bytes could
    // complete; a declared length of 8 for TCP4 is Invalid at once, because waiting cannot supply
    // the missing addresses. The NUL case keeps its explicit length of 27, and would pass as ::1
    // if the address were read as a C string.
    const Case cases[] = {
        {"v1 TCP4", v1 + "rest", ProxyStatus::Done, v1.size(), "127.9.9.9"},
        {"v1 TCP6", "PROXY TCP6 ::1 ::1 1 2\r\n", ProxyStatus::Done, 24, "::1"},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ProxyStatus::Done, 15, ""},
        {"v1 UNKNOWN with addresses", "PROXY UNKNOWN x y 1 2\r\n", ProxyStatus::Done, 23, ""},
        {"v1 cut short", "PROXY TCP4 127.9", ProxyStatus::NeedMore, 0, ""},
        {"v1 the first bytes", "PRO", ProxyStatus::NeedMore, 0, ""},
        {"v1 without CR", "PROXY TCP4 127.9.9.9 127.0.0.1 1 2\n", ProxyStatus::Invalid, 0, ""},
        {"v1 a bad address", "PROXY TCP4 127.9.9.999 127.0.0.1 1 2\r\n", ProxyStatus::Invalid, 0,
         ""},
        {"v1 an IPv6 address as TCP4", "PROXY TCP4 ::1 127.0.0.1 1 2\r\n", ProxyStatus::Invalid, 0,
         ""},
        {"v1 a bad port", "PROXY TCP4 127.9.9.9 127.0.0.1 1 65536\r\n", ProxyStatus::Invalid, 0,
         ""},
        {"v1 a field too many", "PROXY TCP4 127.9.9.9 127.0.0.1 1 2 3\r\n", ProxyStatus::Invalid, 0,
         ""},
        {"v1 no end in 107 bytes", "PROXY TCP4 " + std::string(120, '1'), ProxyStatus::Invalid, 0,
         ""},
        {"not a header", "\xff\xfd\x1f", ProxyStatus::Invalid, 0, ""},
        {"v1 a NUL inside an address", std::string("PROXY TCP6 ::1\0\0x ::1 1 2\r\n", 27),
         ProxyStatus::Invalid, 0, ""},
        {"v2 TCP4", v2(0x21, 0x11, kV4Body) + "rest", ProxyStatus::Done, 28, "127.9.9.9"},
        {"v2 TCP6", v2(0x21, 0x21, kV6Body), ProxyStatus::Done, 52, "::1"},
        {"v2 with TLVs", v2(0x21, 0x11, kV4Body + std::string("\x04\x00\x02xy", 5)),
         ProxyStatus::Done, 33, "127.9.9.9"},
        {"v2 LOCAL", v2(0x20, 0x00, ""), ProxyStatus::Done, 16, ""},
        {"v2 UDP", v2(0x21, 0x12, kV4Body), ProxyStatus::Done, 28, ""},
        {"v2 cut short", v2(0x21, 0x11, kV4Body).substr(0, 20), ProxyStatus::NeedMore, 0, ""},
        {"v2 the signature only", v2(0x21, 0x11, kV4Body).substr(0, 12), ProxyStatus::NeedMore, 0,
         ""},
        {"v2 version 1", v2(0x11, 0x11, kV4Body), ProxyStatus::Invalid, 0, ""},
        {"v2 command 2", v2(0x22, 0x11, kV4Body), ProxyStatus::Invalid, 0, ""},
        {"v2 addresses short of the family", v2(0x21, 0x11, kV4Body.substr(0, 8)),
         ProxyStatus::Invalid, 0, ""},
        {"v2 longer than taken", v2(0x21, 0x11, std::string(600, 'x')), ProxyStatus::Invalid, 0,
         ""},
    };
    for (const Case& c : cases) {
        const ProxyHeader h =
            parseProxyHeader(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(h.status, c.status) << c.what;
        // The 0 and "" in the other rows are fillers: consumed and address are compared only for a
        // finished header.
        if (c.status == ProxyStatus::Done) {
            EXPECT_EQ(h.consumed, c.consumed) << c.what;
            EXPECT_EQ(h.address, c.address) << c.what;
        }
    }
}

TEST(ProxyHeader, WhatLooksLikeOne) {
    for (const char* text : {"PROXY ", "PROXY TCP4 1"})
        EXPECT_TRUE(
            looksLikeProxyHeader(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)))
            << text;
    // The 12 signature bytes and one more; the explicit size is needed because the fifth byte is
    // NUL.
    const std::string signature("\r\n\r\n\0\r\nQUIT\n\x21", 13);
    EXPECT_TRUE(looksLikeProxyHeader(reinterpret_cast<const std::uint8_t*>(signature.data()),
                                     signature.size()));
    // Prefixes of a real header are among these: "PROXY" lacks its space and "\r\n\r\n" is only
    // the first 4 signature bytes. This check answers false for them, whereas parseProxyHeader
    // answers NeedMore for "PRO".
    for (const char* text : {"x", "P", "PROXY", "PROXX ", "\xff\xfb\x01", "\r\n", "\r\n\r\n"})
        EXPECT_FALSE(
            looksLikeProxyHeader(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)))
            << text;
}

} // namespace
} // namespace zora6
