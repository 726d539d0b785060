// The telnet side of a viewer's connection: option negotiation (RFC 854/855) for the options a
// show needs, and what the client tells through them. Pure: bytes in, replies and facts out,
// so the parser is tested and fuzzed without a socket.
//
// The server asks for: SGA both ways and ECHO from itself (the client's character mode, so one
// key press arrives at once), NAWS (RFC 1073, the window size, any time), TTYPE (RFC 1091, the
// terminal's names, cycled until one repeats) and NEW-ENVIRON (RFC 1572, COLORTERM and the
// locale). Each option is tracked on each side by itself (the states of RFC 1143: no loops
// however the client answers), so any subset of answers, in any order, works; an option whose
// answer never comes is settled by the caller's deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zora6 {

// Commands and option codes.
namespace telnet {
constexpr std::uint8_t kSe = 240, kNop = 241, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                       kDont = 254, kIac = 255;
constexpr std::uint8_t kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kNewEnviron = 39;
// TTYPE and NEW-ENVIRON subnegotiation words.
constexpr std::uint8_t kIs = 0, kSend = 1, kInfo = 2;
constexpr std::uint8_t kVar = 0, kValue = 1, kEsc = 2, kUserVar = 3;
} // namespace telnet

// One side of one option (RFC 1143): No and Yes are settled, the Want states wait for the
// other side's answer to a request.
enum class OptionState : std::uint8_t { No, Yes, WantNo, WantYes };

// What the client has told so far. Names and values are kept short (a terminal name or a
// locale is a few dozen bytes); longer ones are cut.
struct TelnetTold {
    static constexpr int kMaxNames = 8;         // TTYPE names kept (the cycle stops there)
    static constexpr std::size_t kMaxText = 64; // bytes of a name or value kept
    int columns = 0, rows = 0;                  // NAWS; 0 where the client said 0 (unknown)
    bool sizeTold = false;
    int sizeChanges = 0;          // NAWS reports received
    std::string names[kMaxNames]; // TTYPE, in the order sent
    int nameCount = 0;
    bool namesDone = false; // the cycle ended (a name repeated, or kMaxNames)
    std::string colorTerm, lang, lcAll, lcCtype;
    bool environmentTold = false; // a NEW-ENVIRON IS arrived
};

struct TelnetSession {
    static constexpr std::size_t kMaxSubnegotiation = 512; // longer: the client is closed
    // Our side (WILL/WONT) and the client's (DO/DONT) of every option; only the five above
    // are ever Yes.
    OptionState us[256] = {};
    OptionState him[256] = {};
    TelnetTold told;
    // Parser: where in a command the last byte left it.
    enum class Parse : std::uint8_t { Data, Iac, Option, Sub, SubIac } parse = Parse::Data;
    std::uint8_t verb = 0; // WILL/WONT/DO/DONT waiting for its option
    std::string sub;       // the subnegotiation being read (option code first)
    bool subTooLong = false;
    std::uint64_t bytesIn = 0;
};

// The requests a session starts with, appended to out.
void startTelnet(TelnetSession& session, std::string& out);

// What one piece of input held besides negotiation.
struct TelnetInput {
    std::size_t dataBytes = 0; // bytes of data (keys, terminal answers) appended to data
    bool sizeChanged = false;  // a NAWS report arrived
    bool failed = false;       // a subnegotiation over the cap: the client is to be closed
};

// Reads bytes from the client: replies to its commands are appended to out, its data bytes to
// data (IAC IAC is one 255; CR NUL a CR), what it told into session.told.
TelnetInput readTelnet(TelnetSession& session, const std::uint8_t* bytes, std::size_t length,
                       std::string& out, std::string& data);

// Every option asked for has been answered, and every agreed one has told what it tells (a
// size, the names' cycle, the environment): nothing is worth waiting for.
bool telnetSettled(const TelnetSession& session);

// The client agreed to character mode: we echo and neither side sends go-aheads, so keys
// arrive one at a time and are not echoed by the client.
bool telnetCharacterMode(const TelnetSession& session);

// The requests went out and the client has sent nothing since: no telnet client (netcat, say),
// so its terminal showed them as text on the line its cursor was on.
bool telnetUnanswered(const TelnetSession& session);

// Data for the client with every 255 doubled (IAC IAC), appended to out.
void appendTelnetData(const char* bytes, std::size_t length, std::string& out);

} // namespace zora6
