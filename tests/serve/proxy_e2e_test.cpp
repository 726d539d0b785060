// zora6-serve past one machine: the PROXY header's address for limits and logs (and refused
// where not enabled), the status line, and two servers behind a real HAProxy, all on
// 127.0.0.0/8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "display/terminal_sequences.h"
#include "serve/serve_process.h"

namespace zora6 {
namespace {

using test::Client;
using test::countOf;
using test::millisNow;
using test::ServeProcess;

// Runs the real server as a child process and checks whose address it acts on when a PROXY header
// comes first. Each test starts its servers, connects clients that send headers by hand or through
// HAProxy, and compares what they received with what the server logged. A client that receives
// kTakeTerminal was let in; a refused one gets a line of text and is closed. The log is a file
// that the child keeps writing, so tests wait for a line before they rely on it. Tests skip when
// the show's data cannot be opened, since no viewer could then be served.
bool dataBuilt() { return std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good(); }

std::string v2Header(const char (&address)[5]) {
    std::string h("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    h.append(address, 4);
    h.append("\x7f\x00\x00\x01\x30\x39\x09\x13", 8);
    return h;
}

// Takes the number after the first "(port " in the log, six characters long; atoi stops at the
// first non-digit. Gives 0 when the text is absent, which the caller treats as a failure.
int statusPort(const ServeProcess& server) {
    const std::string log = server.log();
    const std::size_t at = log.find("(port ");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 6);
}

TEST(ServeProxy, TheHeadersAddressCountsAndIsLoggedAndTheStatusSaysSo) {
    if (!dataBuilt())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    ServeProcess server({"--proxy-protocol", "--per-address", "1", "--negotiation-ms", "100",
                         "--status", "127.0.0.1:0"});
    ASSERT_GT(server.port, 0) << server.log();
    Client first(server.port), again(server.port), other(server.port), none(server.port);
    // A balancer sends the header at once (the deadline is --negotiation-ms).
    first.send("PROXY TCP4 127.9.9.9 127.0.0.1 56324 2323\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    again.send(v2Header("\x7f\x09\x09\x09")); // the same client through version 2
    other.send(v2Header("\x7f\x09\x09\x0a"));
    none.send("\xff\xfd\x01"); // a client straight to the server: no header
    ASSERT_TRUE(first.readUntil(kTakeTerminal, 3000)) << server.log();
    EXPECT_TRUE(again.readToEnd(3000));
    EXPECT_EQ(again.received, "the show is full, try again later\r\n");
    EXPECT_TRUE(other.readUntil(kTakeTerminal, 3000)) << "another address behind the same balancer";
    EXPECT_TRUE(none.readToEnd(3000));
    EXPECT_EQ(none.received.find(kTakeTerminal), std::string::npos);

    // Read while the two admitted clients are still connected, hence two viewers. They may share a
    // show or have one each, so the pattern takes 1 or 2 shows.
    const int port = statusPort(server);
    ASSERT_GT(port, 0) << server.log();
    Client status(port);
    ASSERT_TRUE(status.readToEnd(3000));
    EXPECT_TRUE(std::regex_search(status.received,
                                  std::regex(R"(^\{"viewers":2,"watching":2,.*"shows":[12],)")))
        << status.received;
    EXPECT_NE(status.received.find(
                  R"("size":"80x24","colours":"16 colours","charset":"utf8","viewers":)"),
              std::string::npos)
        << status.received;
    EXPECT_EQ(countOf(status.received, "\n"), 1u);

    first.send("q");
    other.send("q");
    // Both endings must be in the log before the copy below is taken, since the server writes them
    // after the keys arrive.
    ASSERT_TRUE(test::waitFor([&] { return countOf(server.log(), ": key after") == 2; }, 10))
        << server.log();
    const std::string log = server.log();
    EXPECT_NE(log.find("zora6-serve: 127.9.9.9 - 80x24"), std::string::npos) << log;
    EXPECT_NE(log.find("zora6-serve: 127.9.9.10 - 80x24"), std::string::npos) << log;
    EXPECT_NE(log.find("no PROXY header"), std::string::npos) << log;
}

TEST(ServeProxy, AHeaderFromAClientIsRefusedWhereTheOptionIsOff) {
    if (!dataBuilt())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    ServeProcess server({"--negotiation-ms", "100"});
    ASSERT_GT(server.port, 0) << server.log();
    // Both header versions are tried, as the refusal must not depend on the format.
    for (const std::string& header :
         {std::string("PROXY TCP4 127.9.9.9 127.0.0.1 1 2\r\n"), v2Header("\x7f\x09\x09\x09")}) {
        Client spoof(server.port);
        spoof.send(header);
        EXPECT_TRUE(spoof.readToEnd(3000));
        EXPECT_NE(spoof.received.find("PROXY headers are not taken here\r\n"), std::string::npos);
        EXPECT_EQ(spoof.received.find(kTakeTerminal), std::string::npos);
    }
    EXPECT_TRUE(test::waitForLog(
        server, "127.0.0.1 - - - -: refused: a PROXY header without --proxy-protocol"))
        << server.log();
    // The refusal is logged under the socket's own address; the one claimed in the header must not
    // appear at all.
    EXPECT_EQ(server.log().find("127.9.9.9"), std::string::npos);
}

// A free loopback port for HAProxy to listen on.
int freePort() {
    // The probe's destructor kills and reaps the child before this function returns, so the port
    // is no longer held. The result is 0 if the probe never listened.
    ServeProcess probe({"--negotiation-ms", "100"});
    return probe.port; // closed with the probe; reused at once (SO_REUSEADDR on both)
}

TEST(ServeProxy, TwoServersBehindHaproxySeeTheRealAddresses) {
    if (std::system("command -v haproxy >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "haproxy is not installed";
    if (!dataBuilt())
        GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
    ServeProcess a({"--proxy-protocol", "--per-address", "1", "--negotiation-ms", "100"});
    ServeProcess b({"--proxy-protocol", "--per-address", "1", "--negotiation-ms", "100"});
    ASSERT_GT(a.port, 0);
    ASSERT_GT(b.port, 0);
    const int front = freePort();
    ASSERT_GT(front, 0);
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/zora6-haproxy-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string config = std::string(dir) + "/haproxy.cfg";
    {
        // The inner scope closes the stream, so the whole configuration is on disk before haproxy
        // reads it.
        std::ofstream out(config);
        // As packaging/haproxy/zora6-serve.cfg, on loopback: the source address picks the
        // server, so one client's connections meet its per-address limit on one server.
        out << "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 1h\n  timeout server "
               "1h\n"
            << "frontend show\n  bind 127.0.0.1:" << front << "\n  default_backend zora6\n"
            << "backend zora6\n  balance source\n"
            << "  server a 127.0.0.1:" << a.port << " send-proxy-v2\n"
            << "  server b 127.0.0.1:" << b.port << " send-proxy\n";
    }
    // With -db haproxy stays in the foreground, so this pid is the process to signal later. If
    // exec fails, _exit ends the child without running the test program's own exit handlers.
    const pid_t haproxy = fork();
    if (haproxy == 0) {
        execlp("haproxy", "haproxy", "-db", "-q", "-f", config.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(test::waitFor([&] { return Client(front, "127.0.0.99").connected; }, 10))
        << "haproxy did not listen";
    // Sixteen clients from eight addresses, two each.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> froms;
    for (int i = 0; i < 16; ++i) {
        froms.push_back("127.0.0." + std::to_string(20 + i / 2));
        clients.push_back(std::make_unique<Client>(front, froms.back().c_str()));
    }
    // Reads all clients in turn for a fixed four seconds, because the test needs the final outcome
    // of each and not just the first success.
    const std::uint64_t until = millisNow() + 4000;
    while (millisNow() < until)
        for (auto& c : clients)
            c->read(5);
    int watching = 0, full = 0;
    for (auto& c : clients) {
        watching += c->received.find(kTakeTerminal) != std::string::npos;
        full += c->received == "the show is full, try again later\r\n";
    }
    // If connections from one address were spread over both servers, each server would admit one
    // and this count would exceed 8.
    EXPECT_EQ(watching, 8) << "one per address";
    EXPECT_EQ(full, 8) << "the second of each address, on the server its first went to";
    // Closing the sockets ends the remaining sessions, which the servers then log.
    clients.clear();
    kill(haproxy, SIGTERM);
    waitpid(haproxy, nullptr, 0);
    ASSERT_TRUE(test::waitFor([&] { return countOf(a.log() + b.log(), " bytes\n") >= 16; }, 10))
        << a.log() << b.log();
    const std::string all = a.log() + b.log();
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(all.find("zora6-serve: 127.0.0." + std::to_string(20 + i) + " "),
                  std::string::npos)
            << all;
    EXPECT_EQ(all.find("zora6-serve: 127.0.0.1 "), std::string::npos)
        << "never the balancer's own address\n"
        << all;
    // Server a is sent version 2 headers and b version 1, so viewers on both exercise both formats
    // as a real balancer writes them.
    EXPECT_GT(countOf(a.log(), " bytes\n"), 0u) << "both servers take viewers";
    EXPECT_GT(countOf(b.log(), " bytes\n"), 0u);
    std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
} // namespace zora6
