// zora6-serve run as a child process on 127.0.0.1 (a port the system picks), its log read
// back, and a plain TCP client to talk to it. Only loopback addresses are ever used.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_pane.h"

namespace zora6::test {

inline std::uint64_t millisNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

class ServeProcess {
public:
    // Starts zora6-serve with the options given (--listen 127.0.0.1:0 is added when none is
    // given) and waits for its listening line.
    explicit ServeProcess(std::vector<std::string> args) {
        char name[] = "/tmp/zora6-serve-log-XXXXXX";
        const int fd = mkstemp(name);
        logPath = name;
        bool listens = false;
        for (const std::string& a : args)
            listens = listens || a == "--listen";
        if (!listens) {
            args.insert(args.begin(), "127.0.0.1:0");
            args.insert(args.begin(), "--listen");
        }
        pid = fork();
        if (pid == 0) {
            dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            std::string program = ZORA6_SERVE;
            argv.push_back(program.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fd);
        const std::uint64_t deadline = millisNow() + 30000;
        while (millisNow() < deadline && port == 0 && running()) {
            const std::string text = log();
            const std::size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos)
                port = std::atoi(text.c_str() + at + 23);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ServeProcess() {
        if (pid > 0 && !waited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(logPath.c_str());
    }
    std::string log() const {
        std::ifstream in(logPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Whether it still runs; an exit found here is kept for stop().
    bool running() const {
        if (pid <= 0 || waited)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return true;
        waited = true;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // Sends a signal and waits up to seconds for the exit; the exit status, or -1.
    int stop(int signal, double seconds = 10) {
        if (!running())
            return exitStatus;
        kill(pid, signal);
        const std::uint64_t deadline = millisNow() + static_cast<std::uint64_t>(seconds * 1000);
        int status = 0;
        while (millisNow() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                waited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    int port = 0;
    pid_t pid = -1;

private:
    std::string logPath;
    mutable bool waited = false;
    mutable int exitStatus = -1;
};

// A TCP client of the server: sends bytes, collects what comes back.
class Client {
public:
    // from: the loopback address to connect from (127.0.0.x, for the per-address limit).
    explicit Client(int port, const char* from = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads what arrives for up to ms (less once the server closes); false once it closed.
    bool read(int ms) {
        const std::uint64_t deadline = millisNow() + static_cast<std::uint64_t>(ms);
        while (!ended) { // at least one look, also for ms 0
            const std::uint64_t now = millisNow();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, now >= deadline ? 0 : static_cast<int>(deadline - now)) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return !ended;
    }
    // Reads until the text has arrived (true) or ms passed or the server closed.
    bool readUntil(const std::string& text, int ms) {
        const std::uint64_t deadline = millisNow() + static_cast<std::uint64_t>(ms);
        while (received.find(text) == std::string::npos && !ended && millisNow() < deadline)
            read(50);
        return received.find(text) != std::string::npos;
    }
    // Reads until the server closes (true) or ms passed.
    bool readToEnd(int ms) {
        const std::uint64_t deadline = millisNow() + static_cast<std::uint64_t>(ms);
        while (!ended && millisNow() < deadline)
            read(50);
        return ended;
    }
    int fd = -1;
    bool connected = false, ended = false;
    std::string received;
};

// Waits until the server's log holds text.
inline bool waitForLog(const ServeProcess& server, const std::string& text, double seconds = 10) {
    return waitFor([&] { return server.log().find(text) != std::string::npos; }, seconds);
}

// The SSH port the server's log gives (started with --ssh), once it is there; 0 if it never is.
inline int sshPort(const ServeProcess& server) {
    if (!waitForLog(server, "ssh on "))
        return 0;
    const std::string log = server.log();
    return std::atoi(log.c_str() + log.find("(port ") + 6);
}

// The last line of a capture that is not empty, without trailing spaces.
inline std::string trimmedLast(const std::string& screen) {
    std::string last;
    std::size_t from = 0;
    while (from < screen.size()) {
        std::size_t end = screen.find('\n', from);
        if (end == std::string::npos)
            end = screen.size();
        std::string line = screen.substr(from, end - from);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            last = line;
        from = end + 1;
    }
    return last;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace zora6::test
