#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "display/cell_encoder.h"
#include "platform/keyboard.h"

namespace zora6 {

namespace {

// --- the terminal -------------------------------------------------------------------------

// Title pushed, alternate screen cleared, autowrap off, cursor hidden, 80x50 asked for.
constexpr char kOpenSequence[] = "\x1b[22;0t\x1b[?1049h\x1b[H\x1b[2J\x1b[?7l\x1b[?25l\x1b[8;50;80t";
constexpr char kMaximiseSequence[] = "\x1b[9;1t";
// Any frame finished, colours reset, cursor shown, autowrap on, main screen, title popped.
// Kept ready so that a signal handler only has to write it.
constexpr char kRestoreSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l\x1b[23;0t";

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

volatile std::sig_atomic_t terminalTaken = 0;
volatile std::sig_atomic_t resizePending = 1;
int inputFd = -1;
bool inputFdOpened = false; // inputFd is our own /dev/tty descriptor
int modeFd = -1;            // the descriptor whose termios was changed
termios savedMode{};
bool atExitInstalled = false;

std::string frameBytes;
ColourMode colourMode = ColourMode::Palette16;
int terminalColumns = kCellColumns;
int terminalRows = kCellRows;

void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Async-signal-safe: write, tcsetattr and tcflush only.
void restoreFromSignal() {
    if (!terminalTaken)
        return;
    terminalTaken = 0;
    writeAll(STDOUT_FILENO, kRestoreSequence, sizeof kRestoreSequence - 1);
    if (modeFd >= 0) {
        tcsetattr(modeFd, TCSANOW, &savedMode);
        tcflush(modeFd, TCIFLUSH);
    }
}

void onExitSignal(int sig) {
    restoreFromSignal();
    // The handler was reset on entry (SA_RESETHAND), so this ends the process the way the
    // signal would have; a crash signal raised here is not blocked (SA_NODEFER).
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onResize(int) { resizePending = 1; }

void installSignals() {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onExitSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : kExitSignals)
        sigaction(sig, &action, nullptr);

    struct sigaction resize{};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
}

void uninstallSignals() {
    for (int sig : kExitSignals)
        std::signal(sig, SIG_DFL);
    std::signal(SIGWINCH, SIG_DFL);
}

void readTerminalSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        terminalColumns = size.ws_col;
        terminalRows = size.ws_row;
    } else {
        terminalColumns = kCellColumns;
        terminalRows = kCellRows;
    }
}

} // namespace

bool terminalAvailable() { return isatty(STDOUT_FILENO) == 1; }

bool openTerminal() {
    if (terminalTaken)
        return true;
    if (!terminalAvailable())
        return false;

    if (isatty(STDIN_FILENO) == 1) {
        inputFd = STDIN_FILENO;
    } else {
        inputFd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
        inputFdOpened = inputFd >= 0;
    }
    modeFd = inputFd >= 0 ? inputFd : STDOUT_FILENO;
    const bool haveMode = tcgetattr(modeFd, &savedMode) == 0;
    if (!haveMode)
        modeFd = -1;

    colourMode = colourModeFromEnvironment();
    resizePending = 1;
    if (!atExitInstalled) {
        std::atexit(restoreTerminal);
        atExitInstalled = true;
    }
    installSignals();
    terminalTaken = 1;

    writeAll(STDOUT_FILENO, kOpenSequence, sizeof kOpenSequence - 1);
    if (haveMode) {
        // Raw input: no echo, no line editing, no signal or flow-control keys.
        termios raw = savedMode;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 0; // a read never waits: it returns what has arrived, maybe nothing
        raw.c_cc[VTIME] = 0;
        tcsetattr(modeFd, TCSANOW, &raw);
    }
    return true;
}

void maximiseTerminal() {
    if (terminalTaken)
        writeAll(STDOUT_FILENO, kMaximiseSequence, sizeof kMaximiseSequence - 1);
}

void presentTerminal(const CellBuffer& cells) {
    if (!terminalTaken)
        return;
    bool clearScreen = false;
    if (resizePending) {
        resizePending = 0;
        const int oldColumns = terminalColumns, oldRows = terminalRows;
        readTerminalSize();
        clearScreen = terminalColumns != oldColumns || terminalRows != oldRows;
    }
    encodeCells(cells, colourMode, terminalColumns, terminalRows, frameBytes, clearScreen);
    writeAll(STDOUT_FILENO, frameBytes.data(), frameBytes.size());
}

void setTerminalTitle(const char* text) {
    if (!terminalTaken || !text)
        return;
    // OSC 0 ; title BEL. A control byte inside would end or break the sequence, so it is left out.
    std::string sequence = "\x1b]0;";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c < 0x20 || *c == 0x7F)
            continue;
        sequence += glyphUtf8(*c);
    }
    sequence += '\a';
    writeAll(STDOUT_FILENO, sequence.data(), sequence.size());
}

void restoreTerminal() {
    if (!terminalTaken)
        return;
    restoreFromSignal();
    uninstallSignals();
    if (inputFdOpened) {
        ::close(inputFd);
        inputFdOpened = false;
    }
    inputFd = -1;
    modeFd = -1;
}

int terminalInputFd() { return terminalTaken ? inputFd : -1; }

bool terminalKeyWaiting() { return keyWaiting(terminalInputFd()); }

bool terminalWaitForKey(int timeoutMs) { return waitForKey(terminalInputFd(), timeoutMs); }

} // namespace zora6
