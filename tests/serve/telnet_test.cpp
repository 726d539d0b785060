// The telnet negotiation, in-process: every subset of answers, answers byte by byte, malformed
// and oversized input, the names' cycle, and what the viewer's terminal is then taken to be.
#include <gtest/gtest.h>

#include <string>

#include "serve/fake_client.h"
#include "serve/telnet.h"
#include "serve/viewer_terminal.h"

namespace zora6 {
namespace {

using test::FakeClient;
using namespace telnet;

// A terminfo with two entries, so the tests do not depend on the machine's.
TerminalFacts fakeTerminfo(const std::string& term) {
    TerminalFacts facts;
    facts.termSet = true;
    facts.term = term;
    if (term == "xterm-256color") {
        facts.terminfoFound = true;
        facts.terminfoColours = 256;
    } else if (term == "xterm" || term == "linux") {
        facts.terminfoFound = true;
        facts.terminfoColours = term == "linux" ? 8 : 8;
    }
    return facts;
}

// Values come in as ints because the telnet command codes lie above 127 and a zero byte may stand
// among them, where a plain literal read as a C string would end.
std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Plays the session against the client until neither has more to say (or bytes one at a time).
TelnetSession converse(FakeClient& client, bool byteByByte = false) {
    TelnetSession session;
    std::string fromServer, data;
    startTelnet(session, fromServer);
    // startTelnet's opening requests get the loop going, and it ends once a round leaves
    // fromServer empty. The 20-round cap is there for a negotiation that never goes quiet: the
    // test then goes on to its checks instead of hanging.
    for (int round = 0; round < 20 && !fromServer.empty(); ++round) {
        const std::string answer = client.answer(fromServer);
        // Emptied before the answer is read, since the replies to it gather here. Left in place,
        // the old requests would be answered again each round and the loop would run to its cap.
        fromServer.clear();
        if (byteByByte) {
            // Each byte is its own readTelnet call, so a command split anywhere has to survive in
            // the session between calls.
            for (char c : answer) {
                const std::uint8_t b = static_cast<std::uint8_t>(c);
                readTelnet(session, &b, 1, fromServer, data);
            }
        } else {
            readTelnet(session, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(),
                       fromServer, data);
        }
    }
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works only
    // in a void function.
    EXPECT_TRUE(data.empty()) << "negotiation is no data";
    return session;
}

struct Subset {
    // A bit mask of the test::kOur... and kHis... requests the client agrees to. refuseOthers
    // decides whether the remaining ones get a refusal or no answer at all.
    int agree;
    bool refuseOthers;
    bool byteByByte;
};

class EverySubset : public testing::TestWithParam<Subset> {};

TEST_P(EverySubset, SettlesWithWhatWasToldAndDefaultsForTheRest) {
    const Subset& c = GetParam();
    FakeClient client;
    client.agree = c.agree;
    client.refuseOthers = c.refuseOthers;
    const TelnetSession session = converse(client, c.byteByByte);

    // Settled means that no request is still waiting for an answer. A refusal counts as one, so
    // agree 0 with refusals settles, while agree 0 with a silent client does not; with silence
    // only the full mask does.
    EXPECT_EQ(telnetSettled(session), c.refuseOthers || c.agree == test::kAllRequests);
    // Both bits are needed: echo alone or suppress-go-ahead alone leaves character mode off.
    EXPECT_EQ(telnetCharacterMode(session),
              (c.agree & (test::kOurEcho | test::kOurSga)) == (test::kOurEcho | test::kOurSga));
    const TelnetTold& told = session.told;
    EXPECT_EQ(told.sizeTold, (c.agree & test::kHisNaws) != 0);
    if (c.agree & test::kHisTtype) {
        // Fatal, so that the names below are not looked at when fewer than three were kept. The
        // repeat that ends the client's cycle is not counted.
        ASSERT_EQ(told.nameCount, 3);
        EXPECT_TRUE(told.namesDone);
        EXPECT_EQ(told.names[0], "XTERM-256COLOR");
        EXPECT_EQ(told.names[2], "ANSI");
    } else {
        EXPECT_EQ(told.nameCount, 0);
    }
    EXPECT_EQ(told.environmentTold, (c.agree & test::kHisEnviron) != 0);

    const ViewerTerminal viewer = decideViewerTerminal(told, fakeTerminfo);
    const bool naws = c.agree & test::kHisNaws, ttype = c.agree & test::kHisTtype,
               env = c.agree & test::kHisEnviron;
    EXPECT_EQ(viewer.format.columns, naws ? 100 : kDefaultColumns);
    EXPECT_EQ(viewer.format.rows, naws ? 30 : kDefaultRows);
    // The strongest evidence wins: a told environment gives true colour even when a name was told
    // too, a name alone gives the 256 colours of its fakeTerminfo entry, and with neither the
    // 16-colour palette remains.
    const ColourMode mode = env     ? ColourMode::TrueColour
                            : ttype ? ColourMode::Colour256
                                    : ColourMode::Palette16;
    EXPECT_EQ(viewer.format.colour, mode);
    // UTF-8 is expected in every subset, so a client that tells no environment gets it as well.
    EXPECT_EQ(viewer.format.charset, Charset::Utf8);
    EXPECT_EQ(viewer.term, ttype ? "xterm-256color" : "");
}

std::vector<Subset> everySubset() {
    std::vector<Subset> cases;
    // Counting from 0 to the full mask passes through each combination of bits. Multiples of 7 (0,
    // 7, 14 and so on) are fed byte by byte, which mixes that path in without doubling the number
    // of cases.
    for (int agree = 0; agree <= test::kAllRequests; ++agree)
        for (const bool refuse : {true, false})
            cases.push_back({agree, refuse, agree % 7 == 0});
    return cases;
}

// googletest wants unique names of letters, digits and underscores. The mask and the refusal flag
// already tell the cases apart: mask 7 with refusals is agree7_refuse_bytes.
INSTANTIATE_TEST_SUITE_P(Answers, EverySubset, testing::ValuesIn(everySubset()),
                         [](const testing::TestParamInfo<Subset>& p) {
                             return "agree" + std::to_string(p.param.agree) +
                                    (p.param.refuseOthers ? "_refuse" : "_silent") +
                                    (p.param.byteByByte ? "_bytes" : "");
                         });

// Feeds bytes to a session that has agreed to everything.
struct Agreed {
    TelnetSession session;
    std::string out, data;
    Agreed() {
        FakeClient client;
        session = converse(client);
        out.clear();
    }
    // Replies and data add up in out and data over several calls, so a test that wants only the
    // latest replies clears out first.
    TelnetInput feed(const std::string& bytes) {
        return readTelnet(session, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size(), out, data);
    }
};

TEST(TelnetInput, MalformedAndOddCommandsChangeOnlyWhatTheyShould) {
    struct Case {
        const char* what;
        std::string bytes;
        int columns, rows; // the size afterwards (100 x 30 was told)
        std::string data;  // data bytes passed on
    };
    // A window size is four bytes, two per side with the high one first, so 3 or 5 bytes must
    // leave 100 x 30 standing. Strings holding zero bytes are given their length, as they would
    // otherwise stop at the first one. In the broken-off case the half-read size is dropped and
    // the k after the command is ordinary data again.
    const Case cases[] = {
        {"NAWS of 3 bytes", FakeClient::sub(kNaws, std::string("\x00\x50\x00", 3)), 100, 30, ""},
        {"NAWS of 5 bytes", FakeClient::sub(kNaws, std::string("\x00\x50\x00\x18\x00", 5)), 100, 30,
         ""},
        {"a new size", FakeClient::size(132, 43), 132, 43, ""},
        {"a size with 255 doubled", FakeClient::size(255, 255), 255, 255, ""},
        {"a subnegotiation broken off by a command",
         bytesOf({kIac, kSb, kNaws, 0, 90, kIac, kNop}) + "k", 100, 30, "k"},
        {"a stray SE", bytesOf({kIac, kSe}), 100, 30, ""},
        {"unknown commands", bytesOf({kIac, 200, kIac, 249, kIac, kNop}), 100, 30, ""},
        {"an empty subnegotiation", bytesOf({kIac, kSb, kIac, kSe}), 100, 30, ""},
        {"a subnegotiation of an option never agreed", FakeClient::sub(44, "xyz"), 100, 30, ""},
        {"IAC IAC is a data byte", bytesOf({kIac, kIac}), 100, 30, "\xff"},
        {"CR NUL is CR", std::string("a\r\0b", 4), 100, 30, "a\rb"},
    };
    for (const Case& c : cases) {
        // A new session for each case, so that a size or parser state left by one cannot hide a
        // failure in the next.
        Agreed a;
        const TelnetInput input = a.feed(c.bytes);
        EXPECT_FALSE(input.failed) << c.what;
        EXPECT_EQ(a.session.told.columns, c.columns) << c.what;
        EXPECT_EQ(a.session.told.rows, c.rows) << c.what;
        EXPECT_EQ(a.data, c.data) << c.what;
        EXPECT_EQ(a.session.parse, TelnetSession::Parse::Data)
            << c.what << ": the parser is back at data";
    }
}

TEST(TelnetInput, ASizeBeforeTheOptionIsAgreedIsIgnored) {
    TelnetSession session;
    std::string out, data;
    // The requests go out but no agreement is fed back, so the well-formed 120 x 40 that follows
    // has to be dropped.
    startTelnet(session, out);
    const std::string early = FakeClient::size(120, 40);
    readTelnet(session, reinterpret_cast<const std::uint8_t*>(early.data()), early.size(), out,
               data);
    EXPECT_FALSE(session.told.sizeTold);
}

TEST(TelnetInput, ASubnegotiationPastTheCapFailsAndOneAtTheCapDoesNot) {
    for (const std::size_t length : {TelnetSession::kMaxSubnegotiation - 1,
                                     TelnetSession::kMaxSubnegotiation, std::size_t{1} << 20}) {
        Agreed a;
        // Option code first: the cap counts it.
        const TelnetInput input =
            a.feed(FakeClient::sub(kNewEnviron, std::string(length - 1, 'x')));
        // The option code plus length - 1 filler bytes make exactly length, which puts the three
        // runs one below the cap, on it and far beyond it. Only the last may fail.
        EXPECT_EQ(input.failed, length > TelnetSession::kMaxSubnegotiation) << length;
    }
    Agreed doubled; // 255s count once each, as they arrive doubled
    EXPECT_FALSE(doubled
                     .feed(FakeClient::sub(
                         kNewEnviron, std::string(TelnetSession::kMaxSubnegotiation - 1, '\xff')))
                     .failed);
}

TEST(TelnetInput, TheNamesCycleEndsWhereANameComesAgainOrAtTheLimit) {
    struct Case {
        std::vector<std::string> names;
        int kept;
    };
    // The client in these cases stops offering new names in different ways, and the session must
    // see the end in each: a return to the first name, a repeat of the last, or more names than
    // are kept. A, B, B therefore keeps two.
    const Case cases[] = {
        {{"A", "B", "C", "A"}, 3}, // round again to the first
        {{"A", "B", "B"}, 2},      // the last repeated
        {{"ONLY"}, 1},             // one name, repeated
        {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, TelnetTold::kMaxNames},
        {{std::string(300, 'N')}, 1}, // kept cut to kMaxText
    };
    for (const Case& c : cases) {
        FakeClient client;
        client.names = c.names;
        const TelnetSession session = converse(client);
        EXPECT_TRUE(session.told.namesDone);
        EXPECT_EQ(session.told.nameCount, c.kept) << c.names[0];
        EXPECT_LE(session.told.names[0].size(), TelnetTold::kMaxText);
    }
}

TEST(TelnetInput, EnvironmentValuesWithQuotedBytesAndBothKindsOfVariable) {
    FakeClient client;
    // Here 0 and 3 open a variable of either kind, 1 opens its value and 2 quotes the next byte.
    // The pieces are joined with + because a hex escape swallows any hex digits after it: \x01
    // written directly before C would be the single byte 0x1C.
    client.environment = std::string("\x00", 1) + "LC_ALL" + "\x01" + "C" + "\x03" + "COLORTERM" +
                         "\x01" + "24" + "\x02\x02" + "bit" + "\x03" + "LANG";
    const TelnetSession session = converse(client);
    EXPECT_EQ(session.told.lcAll, "C");
    // The doubled 2 is one quoted byte, so a single 2 stays in the value.
    EXPECT_EQ(session.told.colorTerm, std::string("24\x02") + "bit");
    // LANG was sent as a name with no value part, which reads as empty.
    EXPECT_EQ(session.told.lang, "");
    // With LANG empty, it is the C in LC_ALL that turns the charset from the default UTF-8 to
    // ASCII.
    EXPECT_EQ(decideViewerTerminal(session.told, fakeTerminfo).format.charset, Charset::Ascii);
}

TEST(TelnetNegotiation, AClientThatChangesItsMindIsAnsweredOnceAndNotLooped) {
    Agreed a;
    a.feed(FakeClient::command(kWont, kNaws));
    EXPECT_EQ(a.out, FakeClient::command(kDont, kNaws));
    a.out.clear();
    // Three commands but one reply: the size option is already off, so its second refusal is no
    // change, and of the two echo refusals only the first is. Answering repeats could keep two
    // ends replying to each other forever.
    a.feed(FakeClient::command(kWont, kNaws) + FakeClient::command(kDont, kEcho) +
           FakeClient::command(kDont, kEcho));
    EXPECT_EQ(a.out, FakeClient::command(kWont, kEcho))
        << "one answer per change, none to a repeat";
    a.out.clear();
    a.feed(FakeClient::command(kDo, 0) + FakeClient::command(kWill, 0)); // binary: not offered
    EXPECT_EQ(a.out, FakeClient::command(kWont, 0) + FakeClient::command(kDont, 0));
}

TEST(TelnetToldSize, ZeroIsUnknownAndHugeIsCut) {
    struct Case {
        int columns, rows, wantColumns, wantRows;
    };
    // Each side is judged by itself: 0 x 40 takes the default width but keeps 40 rows. 65535 is
    // the most that two bytes can carry.
    for (const Case& c : {Case{0, 0, kDefaultColumns, kDefaultRows},
                          Case{65535, 65535, kMaxTerminalSide, kMaxTerminalSide},
                          Case{0, 40, kDefaultColumns, 40}, Case{120, 0, 120, kDefaultRows}}) {
        FakeClient client;
        client.columns = c.columns;
        client.rows = c.rows;
        const TelnetSession session = converse(client);
        // Even 0 x 0 counts as told; the replacing of zeros is left to applyToldSize.
        ASSERT_TRUE(session.told.sizeTold);
        TerminalFormat format;
        applyToldSize(session.told, format);
        EXPECT_EQ(format.columns, c.wantColumns);
        EXPECT_EQ(format.rows, c.wantRows);
    }
}

TEST(ViewerTerminal, TheFirstNameWithAnEntryDecidesAsZora6Would) {
    struct Case {
        std::vector<std::string> names;
        std::string colorTerm, lang;
        ColourMode mode;
        Charset charset;
        std::string term;
    };
    // Names are tried in order, in lower case, until one has an entry; with none, the name is
    // still reported, as nowhere shows. Linux and xterm both have 8 colours in fakeTerminfo yet
    // expect different modes, so the count alone does not decide. An empty language or one naming
    // UTF-8, with or without the hyphen, gives UTF-8; POSIX and ISO-8859-1 give ASCII.
    const Case cases[] = {
        {{"UNKNOWN-TERM", "XTERM-256COLOR"},
         "",
         "",
         ColourMode::Colour256,
         Charset::Utf8,
         "xterm-256color"},
        {{"LINUX"}, "", "en_US.UTF-8", ColourMode::Colour8, Charset::Utf8, "linux"},
        {{"NOWHERE"}, "", "", ColourMode::Palette16, Charset::Utf8, "nowhere"},
        {{"../../etc/x", "XTERM"}, "", "POSIX", ColourMode::Palette16, Charset::Ascii, "xterm"},
        {{}, "24bit", "de_DE.ISO-8859-1", ColourMode::TrueColour, Charset::Ascii, ""},
        {{}, "", "en_US.utf8", ColourMode::Palette16, Charset::Utf8, ""},
    };
    for (const Case& c : cases) {
        // Filled by hand and not through a negotiation, so these cases test the decision alone.
        TelnetTold told;
        for (const std::string& name : c.names)
            told.names[told.nameCount++] = name;
        told.colorTerm = c.colorTerm;
        told.lang = c.lang;
        const ViewerTerminal viewer = decideViewerTerminal(told, fakeTerminfo);
        EXPECT_EQ(viewer.format.colour, c.mode) << c.term;
        EXPECT_EQ(viewer.format.charset, c.charset) << c.term;
        EXPECT_EQ(viewer.term, c.term);
    }
}

TEST(TelnetOutput, Every255IsDoubled) {
    std::string out;
    // 255 opens a telnet command, so as data it has to be sent twice. Two neighbouring ones must
    // become four, not be taken for a pair already doubled. The b stands in its own literal
    // because the hex escape before it would take it as a digit.
    const std::string data = std::string("a\xff\xff", 3) + "b\xff";
    appendTelnetData(data.data(), data.size(), out);
    EXPECT_EQ(out, std::string("a\xff\xff\xff\xff", 5) + "b\xff\xff");
}

} // namespace
} // namespace zora6
