// A scripted telnet client: it reads the server's requests and answers the ones it is told to
// (agreeing), refuses or ignores the others, and tells a size, its terminal names and its
// environment when asked. The same script drives the parser in-process and the server over
// a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serve/telnet.h"

namespace zora6::test {

// The server's six requests, one bit each.
enum Request : int {
    kOurEcho = 1,     // WILL ECHO  -> DO ECHO
    kOurSga = 2,      // WILL SGA   -> DO SGA
    kHisSga = 4,      // DO SGA     -> WILL SGA
    kHisNaws = 8,     // DO NAWS    -> WILL NAWS, then the size
    kHisTtype = 16,   // DO TTYPE   -> WILL TTYPE, then names when asked
    kHisEnviron = 32, // DO NEW-ENVIRON -> WILL NEW-ENVIRON, then the variables when asked
    kAllRequests = 63
};

struct FakeClient {
    int agree = kAllRequests; // requests answered yes
    bool refuseOthers = true; // the others answered no (else not at all)
    int columns = 100, rows = 30;
    std::vector<std::string> names = {"XTERM-256COLOR", "XTERM", "ANSI"};
    std::string environment = std::string("\x03") + "COLORTERM" + "\x01" + "truecolor" + "\x03" +
                              "LANG" + "\x01" + "en_GB.UTF-8";
    std::size_t nameIndex = 0;

    // What the client sends after reading server bytes (whole commands expected).
    std::string answer(const std::string& server) {
        using namespace telnet;
        std::string out;
        for (std::size_t i = 0; i + 2 < server.size() + 1; ++i) {
            if (static_cast<std::uint8_t>(server[i]) != kIac || i + 1 >= server.size())
                continue;
            const std::uint8_t verb = static_cast<std::uint8_t>(server[i + 1]);
            if ((verb == kWill || verb == kDo) && i + 2 < server.size()) {
                respond(verb, static_cast<std::uint8_t>(server[i + 2]), out);
                i += 2;
            } else if (verb == kSb && i + 3 < server.size()) {
                const std::uint8_t option = static_cast<std::uint8_t>(server[i + 2]);
                const std::size_t end = server.find(std::string{char(kIac), char(kSe)}, i);
                if (option == kTtype)
                    out += sub(kTtype, std::string(1, char(kIs)) +
                                           names[std::min(nameIndex++, names.size() - 1)]);
                if (option == kNewEnviron)
                    out += sub(kNewEnviron, std::string(1, char(kIs)) + environment);
                i = end == std::string::npos ? server.size() : end + 1;
            }
        }
        return out;
    }

    static std::string command(std::uint8_t verb, std::uint8_t option) {
        return std::string{char(telnet::kIac), char(verb), char(option)};
    }
    static std::string sub(std::uint8_t option, const std::string& body) {
        std::string s{char(telnet::kIac), char(telnet::kSb), char(option)};
        for (char c : body) {
            s += c;
            if (static_cast<std::uint8_t>(c) == telnet::kIac)
                s += c;
        }
        s += char(telnet::kIac);
        s += char(telnet::kSe);
        return s;
    }
    static std::string size(int columns, int rows) {
        return sub(telnet::kNaws, std::string{char(columns >> 8), char(columns & 255),
                                              char(rows >> 8), char(rows & 255)});
    }

private:
    void respond(std::uint8_t verb, std::uint8_t option, std::string& out) {
        using namespace telnet;
        int request = 0;
        if (verb == kWill && option == kEcho)
            request = kOurEcho;
        if (verb == kWill && option == kSga)
            request = kOurSga;
        if (verb == kDo && option == kSga)
            request = kHisSga;
        if (verb == kDo && option == kNaws)
            request = kHisNaws;
        if (verb == kDo && option == kTtype)
            request = kHisTtype;
        if (verb == kDo && option == kNewEnviron)
            request = kHisEnviron;
        if (request == 0)
            return;
        const bool yes = (agree & request) != 0;
        if (!yes && !refuseOthers)
            return;
        const std::uint8_t reply = verb == kWill ? (yes ? kDo : kDont) : (yes ? kWill : kWont);
        out += command(reply, option);
        if (yes && request == kHisNaws)
            out += size(columns, rows);
    }
};

} // namespace zora6::test
