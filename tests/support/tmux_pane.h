// A private tmux server with one pane of a chosen size running a plain shell, for tests that run a
// program in a real terminal and read back what it shows.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

namespace zora6::test {

inline std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls until done() holds or the time is up (generous: CI machines can be slow).
inline bool waitFor(const std::function<bool()>& done, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// One private tmux server with one pane running a plain shell.
class TmuxPane {
public:
    TmuxPane(int columns, int rows) {
        static int count = 0;
        socket = "zora6-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        run(tmux() + "new-session -d -x " + std::to_string(columns) + " -y " +
            std::to_string(rows) + " -s e2e \"env PS1='zora6> ' ENV= sh\"");
    }
    ~TmuxPane() { run(tmux() + "kill-server"); }

    // -u: the panes are UTF-8 whatever the test's own locale (without it tmux shows what it
    // cannot decode in the client's locale as '_').
    std::string tmux() const { return "tmux -u -L " + socket + " -f /dev/null "; }
    std::string capture(bool colours) const {
        return run(tmux() + "capture-pane -p -N -t e2e" + (colours ? " -e" : ""));
    }
    std::string format(const std::string& f) const {
        return run(tmux() + "display -p -t e2e '" + f + "'");
    }
    void type(const std::string& text) const {
        std::string quoted = "'";
        for (char ch : text)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        run(tmux() + "send-keys -t e2e -l " + quoted + "'");
        run(tmux() + "send-keys -t e2e Enter");
    }
    void key(const std::string& name) const { run(tmux() + "send-keys -t e2e " + name); }
    void resize(int columns, int rows) const {
        run(tmux() + "resize-window -t e2e -x " + std::to_string(columns) + " -y " +
            std::to_string(rows));
    }

private:
    std::string socket;
};

// The shade characters (light, medium, dark, full) in a captured screen.
inline int countShadeCells(const std::string& screen) {
    int count = 0;
    for (const char* glyph : {"░", "▒", "▓", "█"})
        for (std::size_t at = screen.find(glyph); at != std::string::npos;
             at = screen.find(glyph, at + 1))
            ++count;
    return count;
}

} // namespace zora6::test
