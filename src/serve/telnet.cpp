#include "serve/telnet.h"

#include <cstring>

namespace zora6 {

namespace {

using namespace telnet;

// The options each side may have on: ours (we echo, we suppress go-ahead) and the client's.
bool weOffer(std::uint8_t option) { return option == kEcho || option == kSga; }
bool weAccept(std::uint8_t option) {
    return option == kSga || option == kNaws || option == kTtype || option == kNewEnviron;
}

void putCommand(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

void putSubnegotiation(std::string& out, std::uint8_t option, const std::string& body) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSb);
    out += static_cast<char>(option);
    appendTelnetData(body.data(), body.size(), out);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
}

void askNextName(std::string& out) {
    putSubnegotiation(out, kTtype, std::string(1, static_cast<char>(kSend)));
}

// The variables the show reads, asked for as user variables (they are not among RFC 1572's
// well-known ones); a client may answer them as either kind.
void askEnvironment(std::string& out) {
    std::string body(1, static_cast<char>(kSend));
    for (const char* name : {"COLORTERM", "LANG", "LC_ALL", "LC_CTYPE"}) {
        body += static_cast<char>(kUserVar);
        body += name;
    }
    putSubnegotiation(out, kNewEnviron, body);
}

// The client's side of an option turned on: ask for what it then tells.
void hisOptionOn(std::uint8_t option, std::string& out) {
    if (option == kTtype)
        askNextName(out);
    else if (option == kNewEnviron)
        askEnvironment(out);
}

// WILL/WONT (the client's side) and DO/DONT (ours), as RFC 1143's table has them (without its
// queue: we never ask for the opposite of a request still in flight).
void negotiate(TelnetSession& s, std::uint8_t verb, std::uint8_t option, std::string& out) {
    const bool his = verb == kWill || verb == kWont;
    const bool on = verb == kWill || verb == kDo;
    OptionState& state = his ? s.him[option] : s.us[option];
    const bool allowed = his ? weAccept(option) : weOffer(option);
    const std::uint8_t agree = his ? kDo : kWill, refuse = his ? kDont : kWont;
    if (on) {
        switch (state) {
        case OptionState::No:
            if (allowed) {
                state = OptionState::Yes;
                putCommand(out, agree, option);
                if (his)
                    hisOptionOn(option, out);
            } else {
                putCommand(out, refuse, option);
            }
            break;
        case OptionState::Yes: break;
        case OptionState::WantNo: state = OptionState::No; break; // it ignored our refusal
        case OptionState::WantYes:
            state = OptionState::Yes;
            if (his)
                hisOptionOn(option, out);
            break;
        }
    } else {
        switch (state) {
        case OptionState::No: break;
        case OptionState::Yes:
            state = OptionState::No;
            putCommand(out, refuse, option);
            break;
        case OptionState::WantNo:
        case OptionState::WantYes: state = OptionState::No; break;
        }
    }
}

// A name or value as kept: at most kMaxText bytes.
void keep(std::string& into, const std::string& text) {
    into = text.substr(0, TelnetTold::kMaxText);
}

void readSize(TelnetTold& told, const std::string& sub) {
    if (sub.size() != 5) // option, width (2 bytes), height (2 bytes)
        return;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sub[i]); };
    told.columns = byte(1) << 8 | byte(2);
    told.rows = byte(3) << 8 | byte(4);
    told.sizeTold = true;
    ++told.sizeChanges;
}

// IS name. The cycle ends when a name comes again (the last one repeated, or the first one
// again for clients that go round), or at kMaxNames.
bool readName(TelnetTold& told, const std::string& sub, std::string& out) {
    if (sub.size() < 2 || static_cast<unsigned char>(sub[1]) != kIs || told.namesDone)
        return false;
    const std::string name = sub.substr(2, TelnetTold::kMaxText);
    for (int i = 0; i < told.nameCount; ++i)
        if (told.names[i] == name)
            told.namesDone = true;
    if (!told.namesDone)
        told.names[told.nameCount++] = name;
    if (told.nameCount == TelnetTold::kMaxNames || name.empty())
        told.namesDone = true;
    if (!told.namesDone)
        askNextName(out);
    return true;
}

// IS or INFO, then (VAR|USERVAR name [VALUE value])*, ESC quoting the next byte.
void readEnvironment(TelnetTold& told, const std::string& sub) {
    if (sub.size() < 2)
        return;
    const unsigned char kind = static_cast<unsigned char>(sub[1]);
    if (kind != kIs && kind != kInfo)
        return;
    told.environmentTold = told.environmentTold || kind == kIs;
    std::string name, value;
    bool inValue = false, any = false;
    const auto finish = [&] {
        if (!any)
            return;
        if (name == "COLORTERM")
            keep(told.colorTerm, value);
        else if (name == "LANG")
            keep(told.lang, value);
        else if (name == "LC_ALL")
            keep(told.lcAll, value);
        else if (name == "LC_CTYPE")
            keep(told.lcCtype, value);
        name.clear();
        value.clear();
        inValue = false;
        any = false;
    };
    for (std::size_t i = 2; i < sub.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(sub[i]);
        if (c == kVar || c == kUserVar) {
            finish();
            any = true;
            continue;
        }
        if (c == kValue && any) {
            inValue = true;
            continue;
        }
        if (c == kEsc && i + 1 < sub.size())
            c = static_cast<unsigned char>(sub[++i]);
        if (!any)
            continue; // bytes before the first name mean nothing
        (inValue ? value : name) += static_cast<char>(c);
    }
    finish();
}

// A whole subnegotiation (option code first); one for an option not agreed is ignored, as is
// one of an option we do not read.
void subnegotiation(TelnetSession& s, std::string& out, TelnetInput& input) {
    if (s.sub.empty())
        return;
    const std::uint8_t option = static_cast<std::uint8_t>(s.sub[0]);
    if (s.him[option] != OptionState::Yes)
        return;
    if (option == kNaws) {
        readSize(s.told, s.sub);
        input.sizeChanged = input.sizeChanged || s.told.sizeTold;
    } else if (option == kTtype) {
        readName(s.told, s.sub, out);
    } else if (option == kNewEnviron) {
        readEnvironment(s.told, s.sub);
    }
}

bool settledOption(OptionState state) {
    return state == OptionState::Yes || state == OptionState::No;
}

} // namespace

void startTelnet(TelnetSession& session, std::string& out) {
    for (const std::uint8_t option : {kEcho, kSga}) {
        session.us[option] = OptionState::WantYes;
        putCommand(out, kWill, option);
    }
    for (const std::uint8_t option : {kSga, kNaws, kTtype, kNewEnviron}) {
        session.him[option] = OptionState::WantYes;
        putCommand(out, kDo, option);
    }
}

TelnetInput readTelnet(TelnetSession& s, const std::uint8_t* bytes, std::size_t length,
                       std::string& out, std::string& data) {
    TelnetInput input;
    s.bytesIn += length;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = bytes[i];
        switch (s.parse) {
        case TelnetSession::Parse::Data:
            if (c == kIac) {
                s.parse = TelnetSession::Parse::Iac;
            } else if (!(c == 0 && !data.empty() && data.back() == '\r')) { // CR NUL is CR
                data += static_cast<char>(c);
                ++input.dataBytes;
            }
            break;
        case TelnetSession::Parse::Iac:
            s.parse = TelnetSession::Parse::Data;
            if (c == kIac) {
                data += static_cast<char>(c);
                ++input.dataBytes;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                s.verb = c;
                s.parse = TelnetSession::Parse::Option;
            } else if (c == kSb) {
                s.sub.clear();
                s.parse = TelnetSession::Parse::Sub;
            } // other commands (NOP, GA, AYT, a stray SE, ...) change nothing here
            break;
        case TelnetSession::Parse::Option:
            negotiate(s, s.verb, c, out);
            s.parse = TelnetSession::Parse::Data;
            break;
        case TelnetSession::Parse::Sub:
            if (c == kIac) {
                s.parse = TelnetSession::Parse::SubIac;
                break;
            }
            if (s.sub.size() >= TelnetSession::kMaxSubnegotiation) {
                s.subTooLong = true;
                input.failed = true;
                return input;
            }
            s.sub += static_cast<char>(c);
            break;
        case TelnetSession::Parse::SubIac:
            if (c == kSe) {
                subnegotiation(s, out, input);
                s.sub.clear();
                s.parse = TelnetSession::Parse::Data;
            } else if (c == kIac) {
                if (s.sub.size() >= TelnetSession::kMaxSubnegotiation) {
                    s.subTooLong = true;
                    input.failed = true;
                    return input;
                }
                s.sub += static_cast<char>(c);
                s.parse = TelnetSession::Parse::Sub;
            } else {
                // IAC and anything but SE or IAC inside a subnegotiation: the client broke it
                // off (RFC 855 allows no other command there). It is dropped, and the byte
                // read as the command it is.
                s.sub.clear();
                s.parse = TelnetSession::Parse::Iac;
                --i;
            }
            break;
        }
    }
    return input;
}

bool telnetSettled(const TelnetSession& s) {
    for (const std::uint8_t option : {kEcho, kSga})
        if (!settledOption(s.us[option]))
            return false;
    for (const std::uint8_t option : {kSga, kNaws, kTtype, kNewEnviron})
        if (!settledOption(s.him[option]))
            return false;
    const TelnetTold& told = s.told;
    if (s.him[kNaws] == OptionState::Yes && !told.sizeTold)
        return false;
    if (s.him[kTtype] == OptionState::Yes && !told.namesDone)
        return false;
    if (s.him[kNewEnviron] == OptionState::Yes && !told.environmentTold)
        return false;
    return true;
}

bool telnetCharacterMode(const TelnetSession& s) {
    return s.us[kEcho] == OptionState::Yes && s.us[kSga] == OptionState::Yes;
}

bool telnetUnanswered(const TelnetSession& s) {
    return s.us[kEcho] == OptionState::WantYes && s.bytesIn == 0; // asked at the start
}

void appendTelnetData(const char* bytes, std::size_t length, std::string& out) {
    const char* end = bytes + length;
    while (bytes < end) {
        const void* at = std::memchr(bytes, kIac, static_cast<std::size_t>(end - bytes));
        const char* stop = at ? static_cast<const char*>(at) + 1 : end;
        out.append(bytes, static_cast<std::size_t>(stop - bytes));
        if (at)
            out += static_cast<char>(kIac);
        bytes = stop;
    }
}

} // namespace zora6
