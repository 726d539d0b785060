// zora6-serve's SSH side with the real OpenSSH client, on 127.0.0.1: what it refuses (a
// command, port forwarding either way, another user name), the host key kept across a restart
// in a file only its owner reads, and a state folder that cannot be used.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "serve/serve_process.h"
#include "support/loopback_port.h"

namespace zora6 {
namespace {

using test::ServeProcess;
using test::sshPort;

bool haveSsh() {
    return std::system(
               "command -v ssh >/dev/null 2>&1 && command -v ssh-keyscan >/dev/null 2>&1") == 0;
}
bool dataBuilt() { return std::ifstream(ZORA6_BINARY_DIR "/zora6.cfl").good(); }

// ssh with the options every run here needs; its status and what it wrote on stderr.
int ssh(int port, const std::string& arguments, std::string& said) {
    char name[] = "/tmp/zora6-ssh-err-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    const std::string command =
        "timeout 20 ssh -p " + std::to_string(port) +
        " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
        "-o ConnectTimeout=10 " +
        arguments + " </dev/null >/dev/null 2>" + name;
    const int status = std::system(command.c_str());
    said = test::readFile(name);
    unlink(name);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Ssh : public testing::Test {
protected:
    void SetUp() override {
        if (!haveSsh())
            GTEST_SKIP() << "ssh (openssh-client) is not installed";
        if (!dataBuilt())
            GTEST_SKIP() << "the show's data (zora6.cfl) is not built";
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override { std::system((std::string("rm -rf ") + dir).c_str()); }
    std::string state() const { return std::string(dir) + "/state"; }
    char dir[32] = "/tmp/zora6-ssh-XXXXXX";
};

TEST_F(Ssh, CommandsForwardingAndOtherUsersAreRefused) {
    ServeProcess server({"--ssh", "127.0.0.1:0", "--state", state(), "--negotiation-ms", "300"});
    const int port = sshPort(server);
    ASSERT_GT(port, 0) << server.log();
    std::string said;
    EXPECT_NE(ssh(port, "show@127.0.0.1 ls", said), 0);
    EXPECT_NE(said.find("exec request failed"), std::string::npos) << said;
    EXPECT_EQ(ssh(port, "nobody@127.0.0.1", said), 255);
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
    EXPECT_NE(
        ssh(port, "-N -o ExitOnForwardFailure=yes -R 127.0.0.1:0:127.0.0.1:9 show@127.0.0.1", said),
        0);
    EXPECT_NE(said.find("forwarding failed"), std::string::npos) << said;
    // -L: the client listens itself; what is refused is the channel it opens on a connection.
    const int local = test::freeLoopbackPort();
    char name[] = "/tmp/zora6-ssh-l-XXXXXX";
    close(mkstemp(name));
    const std::string forward =
        "timeout 8 ssh -p " + std::to_string(port) +
        " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -N "
        "-L 127.0.0.1:" +
        std::to_string(local) + ":127.0.0.1:9 show@127.0.0.1 2>" + name + " &";
    std::system(forward.c_str());
    ASSERT_TRUE(test::waitFor([&] { return test::Client(local, "127.0.0.3").connected; }, 8))
        << test::readFile(name);
    test::Client through(local, "127.0.0.3");
    through.readToEnd(3000);
    EXPECT_TRUE(through.received.empty()) << "nothing comes through";
    EXPECT_TRUE(test::waitFor(
        [&] { return test::readFile(name).find("open failed") != std::string::npos; }, 5))
        << test::readFile(name);
    unlink(name);
}

TEST_F(Ssh, TheHostKeyIsMadeOnceOwnerOnlyAndKeptAcrossARestart) {
    std::string first, second;
    for (std::string* key : {&first, &second}) {
        ServeProcess server({"--ssh", "127.0.0.1:0", "--state", state()});
        const int port = sshPort(server);
        ASSERT_GT(port, 0) << server.log();
        *key = test::run("ssh-keyscan -t ed25519 -p " + std::to_string(port) + " 127.0.0.1");
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
    EXPECT_NE(first.find("ssh-ed25519 "), std::string::npos) << first;
    const std::string key = first.substr(first.find("ssh-ed25519 "));
    EXPECT_EQ(second.substr(second.find("ssh-ed25519 ")), key) << "the same key after the restart";
    struct stat info {};
    ASSERT_EQ(stat((state() + "/ssh_host_ed25519_key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ssh -T asks for no pty: the viewer's own terminal stays in line mode, echoing whatever comes
// in. An answer to a question would stand on its screen, and stay on its main screen after the
// show; so such a viewer is asked nothing and simply given the show.
TEST_F(Ssh, AViewerWithoutAPtyIsAskedNothing) {
    ServeProcess server({"--ssh", "127.0.0.1:0", "--state", state(), "--negotiation-ms", "300",
                         "--join-window-ms", "100"});
    const int port = sshPort(server);
    ASSERT_GT(port, 0) << server.log();
    const std::string out = std::string(dir) + "/shown";
    // Input held open for 3 s (an ended input would be the viewer leaving at once).
    std::system(("sleep 3 | timeout 20 ssh -T -p " + std::to_string(port) +
                 " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                 " show@127.0.0.1 >" +
                 out + " 2>/dev/null")
                    .c_str());
    const std::string shown = test::readFile(out);
    const std::size_t taken = shown.find("\x1b[?1049h");
    ASSERT_NE(taken, std::string::npos) << "the show was sent: " << shown.size() << " bytes";
    const std::string before = shown.substr(0, taken);
    EXPECT_EQ(before.find("\x1b[c"), std::string::npos) << "no device attributes asked";
    EXPECT_EQ(before.find("$p"), std::string::npos) << "no mode asked";
}

TEST_F(Ssh, AStateFolderThatCannotBeMadeIsOneLineAndStatusOne) {
    ServeProcess server({"--ssh", "127.0.0.1:0", "--state", "/dev/null/state"});
    EXPECT_EQ(server.stop(SIGTERM), 1);
    const std::string log = server.log();
    EXPECT_NE(log.find("zora6-serve: --state /dev/null/state: "), std::string::npos) << log;
    EXPECT_EQ(test::countOf(log, "\n"), 2u) << "the listening line, then the one line" << log;
}

} // namespace
} // namespace zora6
