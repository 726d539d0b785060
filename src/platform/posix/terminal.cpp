#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "display/cell_encoder.h"
#include "display/terminal_choice.h"
#include "display/terminal_sequences.h"
#include "platform/keyboard.h"
#include "platform/posix/show_signals.h"
#include "platform/posix/terminal_info.h"
#include "platform/time.h"

namespace zora6 {

namespace {

// --- the terminal -------------------------------------------------------------------------

// Ends a synchronized frame cut short by a signal (sent only then: terminals without the
// mode log it, and those with it log an end without a start).
constexpr char kSyncEnd[] = "\x1b[?2026l";
// A Linux or BSD console is asked only about mode 2026 (DECRQM) and its device attributes: it
// would show the other questions as text.
constexpr char kConsoleQuestions[] = "\x1b[?2026$p\x1b[c";
// After a request to grow: the size the terminal now gives its text area, and the attributes
// that end the answer.
constexpr char kSizeQuestions[] = "\x1b[18t\x1b[c";

volatile std::sig_atomic_t terminalTaken = 0;
// Set on SIGTSTP when the terminal was put back for the stop; cleared when it is taken again.
volatile std::sig_atomic_t terminalReleased = 0;
volatile std::sig_atomic_t resizePending = 1;
// Where the frames go: standard output when it is a terminal, else the controlling terminal
// (standard output sent to a file by nohup, say), opened once and kept.
int outputFd = -1;
int inputFd = -1;
bool inputFdOpened = false; // inputFd is our own /dev/tty descriptor
int modeFd = -1;            // the descriptor whose termios was changed
termios savedMode{};
bool atExitInstalled = false;

std::string frameBytes;
TerminalFormat format;
ShownScreen shown;         // what the terminal shows: frames send only what changed
std::string note;          // how the colour mode was guessed
bool titleAllowed = false; // the title pushed: one set can be put back
PaletteEntry shownPalette[16];
bool paletteNews = false; // the terminal's own colours became known: terminalPaletteChanged

// What the open found and was told, for the decisions the answers make again.
TerminalOptions chosen;
TerminalFacts found;
bool sizeKnown = false;
int foundColumns = kCellColumns, foundRows = kCellRows;

// The questions asked and the answers read so far; what the round's answers are for.
AnswerRound round;
enum class RoundFor { Open, SizeCheck } roundFor = RoundFor::Open;

// Written by the signal handlers, so built with the show signals blocked. The longest: the
// restore sequence, the 16 colours set back (at most 29 bytes each), the title and the size.
char restoreBytes[sizeof kGiveScreenBack + 16 * 29 + 64];
std::size_t restoreLength = 0;
// Written again when the terminal is taken again after a stop: the console colours where the
// show set them, and the title where one was set.
char paletteBytes[16 * 29 + 1];
std::size_t paletteLength = 0;
char titleBytes[512];
std::size_t titleLength = 0;
volatile std::sig_atomic_t synchronizedFrameOpen =
    0; // a frame inside CSI ? 2026 h is being written
volatile std::sig_atomic_t frameBeingWritten = 0;
// The window size asked for at the open (empty when none), asked again after a stop.
char growBytes[32];
std::size_t growLength = 0;
// Why the terminal can no longer be used (a failed write, the terminal gone), or empty.
std::string failure;

// False, with errno set, when a write failed for good. A descriptor made non-blocking by
// someone else waits in poll until the terminal takes more. Async-signal-safe.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd entry{fd, POLLOUT, 0};
                if (poll(&entry, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void noteFailure(const char* what, int error) {
    if (failure.empty())
        failure = std::string(what) + ": " + std::strerror(error);
}

// Answers still on their way when the show ends would be echoed on the shell's screen: they
// are waited for (the fence, up to kAnswerWaitMicros after the questions) and dropped with the
// rest of the input. Async-signal-safe: poll, read and clock_gettime only.
void awaitAnswers() {
    if (!round.reading || inputFd < 0)
        return;
    int state = 0;
    if (findAnswerFence(round.bytes, std::min(round.length, sizeof round.bytes), state))
        return;
    const std::uint64_t deadline = round.askedAt + kAnswerWaitMicros;
    for (std::uint64_t now = monotonicMicros(); now < deadline; now = monotonicMicros()) {
        pollfd entry{inputFd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>((deadline - now + 999u) / 1000u));
        if (ready < 0 && errno == EINTR)
            continue;
        char bytes[256];
        const ssize_t n = ready > 0 ? ::read(inputFd, bytes, sizeof bytes) : 0;
        if (n <= 0 || findAnswerFence(bytes, static_cast<std::size_t>(n), state))
            return;
    }
}

// Async-signal-safe: write, tcsetattr, tcflush and pthread_sigmask only (and awaitAnswers).
// SIGTTOU is blocked meanwhile: from a background process group (timeout without --foreground
// starts one) the terminal would otherwise stop the process at the first of these for good, a
// stop that nothing continues once the process is ending; blocked, the calls go through (a
// write with TOSTOP set fails instead).
void putTerminalBack() {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    awaitAnswers();
    if (synchronizedFrameOpen)
        writeAll(outputFd, kSyncEnd, sizeof kSyncEnd - 1);
    synchronizedFrameOpen = 0;
    writeAll(outputFd, restoreBytes, restoreLength);
    if (modeFd >= 0) {
        tcsetattr(modeFd, TCSANOW, &savedMode);
        tcflush(modeFd, TCIFLUSH);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void restoreFromSignal() {
    if (!terminalTaken)
        return;
    terminalTaken = 0;
    if (!terminalReleased)
        putTerminalBack();
    terminalReleased = 0;
}

// Before a stop: the shell gets its terminal back while the show waits.
void releaseFromSignal() {
    if (!terminalTaken || terminalReleased)
        return;
    putTerminalBack();
    terminalReleased = 1;
}

// Raw input: no echo, no line editing, no signal or flow-control keys. Raw output too: the
// kernel passes the frames on as they are instead of scanning every byte for a newline to
// expand (nothing written while the terminal is taken has one; the notes come after it is
// put back).
void setRawMode() {
    termios raw = savedMode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0; // a read never waits: it returns what has arrived, maybe nothing
    raw.c_cc[VTIME] = 0;
    tcsetattr(modeFd, TCSANOW, &raw);
}

// Raw mode again (a job continued in the background stops in tcsetattr, on SIGTTOU, until it
// is brought to the foreground), the screen taken again if the stop gave it back, and a full
// repaint next (resizePending), since the shell has drawn on the terminal. Async-signal-safe:
// write and tcsetattr only.
void takeTerminalAgain() {
    if (modeFd >= 0)
        setRawMode();
    if (terminalReleased) {
        terminalReleased = 0;
        writeAll(outputFd, kTakeScreen, sizeof kTakeScreen - 1);
        writeAll(outputFd, paletteBytes, paletteLength);
        if (titleAllowed) {
            writeAll(outputFd, kPushTitle, sizeof kPushTitle - 1);
            writeAll(outputFd, titleBytes, titleLength);
        }
        writeAll(outputFd, growBytes, growLength);
    }
    resizePending = 1;
}

// After SIGCONT, on the show's thread.
void resumeAfterContinue() {
    if (posix::takeContinued() && terminalTaken)
        takeTerminalAgain();
}

// After a stop that came while a frame was being written: the screen taken again at once,
// since the write goes on as soon as the handler returns (a restarted call cannot be told
// not to), and the rest of the frame belongs on the show's screen, not the shell's. The next
// frame is a full repaint.
void retakeFromSignal() {
    if (terminalTaken && terminalReleased && frameBeingWritten)
        takeTerminalAgain();
}

void onResize(int) { resizePending = 1; }

void installSignals() {
    posix::installShowSignals({restoreFromSignal, releaseFromSignal, retakeFromSignal});

    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
}

void uninstallSignals() {
    posix::uninstallShowSignals();
    std::signal(SIGWINCH, SIG_DFL);
}

// Where keys come from: standard input when it is a terminal, else the controlling terminal,
// else (no controlling terminal: started by setsid, say) the terminal standard output is.
int openInput(bool& opened) {
    opened = false;
    if (isatty(STDIN_FILENO) == 1)
        return STDIN_FILENO;
    int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (const char* name = ttyname(outputFd))
            fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    opened = fd >= 0;
    return fd;
}

// A size the terminal reported after the request to grow, smaller than the tty says: it holds
// while the tty says the size asked for (a resize by the user ends it).
bool sizeLimited = false;
int limitColumns = 0, limitRows = 0;
int grownColumns = 0, grownRows = 0;

// False (and 80x50 assumed) when the terminal does not say.
bool readTerminalSize() {
    winsize size{};
    if (ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        format.columns = size.ws_col;
        format.rows = size.ws_row;
        if (sizeLimited && format.columns == grownColumns && format.rows == grownRows) {
            format.columns = std::min(format.columns, limitColumns);
            format.rows = std::min(format.rows, limitRows);
        } else {
            sizeLimited = false;
        }
        return true;
    }
    format.columns = kCellColumns;
    format.rows = kCellRows;
    return false;
}

// The restore sequence, the terminal's colours set back where the show set its own, the title
// popped where it was pushed, and the window size to put back where it was asked to grow.
// Built with the show's signals blocked: their handlers write it.
void prepareRestore(const std::string& paletteBack, bool popTitle, bool putSizeBack) {
    sigset_t blocked, before;
    sigfillset(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    std::size_t length = 0;
    const auto add = [&](const char* bytes, std::size_t n) {
        if (n <= sizeof restoreBytes - length) {
            std::memcpy(restoreBytes + length, bytes, n);
            length += n;
        }
    };
    add(kGiveScreenBack, sizeof kGiveScreenBack - 1);
    add(paletteBack.data(), paletteBack.size());
    if (popTitle)
        add(kPopTitle, sizeof kPopTitle - 1);
    if (putSizeBack) {
        char size[32];
        const int n = std::snprintf(size, sizeof size, "\x1b[8;%d;%dt", foundRows, foundColumns);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof size)
            add(size, static_cast<std::size_t>(n));
    }
    restoreLength = length;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Sends questions; their answers are read with the keys (lookAtAnswers). False when nothing
// can be asked.
bool askTerminal(const char* questions, std::size_t length, RoundFor purpose) {
    if (inputFd < 0 || modeFd < 0)
        return false;
    writeAll(outputFd, questions, length);
    startAnswerRound(round, monotonicMicros());
    roundFor = purpose;
    return true;
}

// Colour mode, glyphs, shapes and the note from what is known now (at the open: the
// environment alone).
void decideFormat() {
    format.colour = colourModeFor(chosen.colour, found);
    format.glyphs = glyphsFor(chosen.glyphs, format.colour, found.answers);
    format.shapes = shapesFor(chosen.shapes, found);
    format.synchronized = found.answers.synchronizedOutput;
    note.clear();
    if (chosen.colour == ColourChoice::Auto)
        note = std::string("zora6: shown in ") + colourModeName(format.colour) + " (" +
               chooseColourMode(found).why + "); --colour=true|256|16|8 chooses";
}

// Once the answers to the open's questions are in (or the wait for them is over): the
// decisions made again with them, the title and the window size, which wait for them, and
// a full repaint where the frames change.
void decideWithAnswers() {
    found.answers = round.answers;
    const TerminalFormat before = format;
    decideFormat();

    // In 16 and 8 colours, a terminal that reported its palette shows the console colours
    // for the show (and gets its own back), or keeps its own with the shades mixed for them.
    const bool ownColours =
        format.colour == ColourMode::Palette16 || format.colour == ColourMode::Colour8;
    std::string paletteBack;
    if (ownColours && chosen.palette == PaletteChoice::Show)
        paletteBack = reportedPaletteSequence(round.answers);
    if (!paletteBack.empty()) {
        const std::string set = consolePaletteSequence();
        if (set.size() <= sizeof paletteBytes) {
            std::memcpy(paletteBytes, set.data(), set.size());
            paletteLength = set.size();
            writeAll(outputFd, paletteBytes, paletteLength);
        } else {
            paletteBack.clear();
        }
    } else if (ownColours && chosen.palette == PaletteChoice::Terminal &&
               reportedPalette(round.answers, shownPalette)) {
        format.ownPalette = reportedColours(round.answers, format.palette);
        paletteNews = true;
    }

    // The title only where it can be put back; the window grown only where it shows the size.
    titleAllowed = titleStackKnown(round.answers);
    if (titleAllowed) {
        writeAll(outputFd, kPushTitle, sizeof kPushTitle - 1);
        writeAll(outputFd, titleBytes, titleLength);
    }
    const bool grow = chosen.resizeWindow && sizeKnown && !growsUnseen(round.answers) &&
                      (foundColumns < kCellColumns || foundRows < kCellRows);
    prepareRestore(paletteBack, titleAllowed, grow);
    // Its report of the text area is believed only where it matched the tty before (tmux 3.3
    // gives columns and rows the other way round).
    const bool reportsSize = round.answers.finished && round.answers.textColumns == foundColumns &&
                             round.answers.textRows == foundRows;
    growLength = 0;
    if (grow) {
        // Only ever larger: a side that already fits keeps its size.
        grownColumns = std::max(foundColumns, kCellColumns);
        grownRows = std::max(foundRows, kCellRows);
        const int n =
            std::snprintf(growBytes, sizeof growBytes, "\x1b[8;%d;%dt", grownRows, grownColumns);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof growBytes)
            growLength = static_cast<std::size_t>(n);
        writeAll(outputFd, growBytes, growLength);
        // Then what the terminal says its text area is: where it says less than the request,
        // the picture is fitted to what it says, whatever the tty's size (checkSize).
        if (reportsSize) {
            round.answers.textColumns = round.answers.textRows = -1;
            askTerminal(kSizeQuestions, sizeof kSizeQuestions - 1, RoundFor::SizeCheck);
        }
    }
    if (!(format == before))
        resizePending = 1;
}

// The answer to the size question after the request to grow.
void checkSize() {
    const TerminalAnswers& said = round.answers;
    if (said.textColumns > 0 && said.textRows > 0 &&
        (said.textColumns < grownColumns || said.textRows < grownRows)) {
        sizeLimited = true;
        limitColumns = said.textColumns;
        limitRows = said.textRows;
        resizePending = 1;
    }
}

// Reads what the input has now (never waits) as answers while a round of them is read, and
// makes the round's decisions when they are due. No clock is read once every round is done.
void lookAtAnswers() {
    if (!round.reading && !round.decisionOwed)
        return;
    while (round.reading) {
        const ssize_t n =
            ::read(inputFd, round.bytes + round.length, sizeof round.bytes - round.length);
        if (n <= 0)
            break;
        takeAnswerInput(round, static_cast<std::size_t>(n));
    }
    const std::uint64_t now = monotonicMicros();
    endLateAnswers(round, now);
    if (answersDue(round, now)) {
        if (roundFor == RoundFor::Open)
            decideWithAnswers();
        else
            checkSize();
    }
}

} // namespace

bool terminalAvailable() {
    if (outputFd < 0 && isatty(STDOUT_FILENO) == 1)
        outputFd = STDOUT_FILENO;
    if (outputFd < 0)
        outputFd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return outputFd >= 0 && isatty(outputFd) == 1;
}

std::string terminalProblem() {
    if (!terminalAvailable())
        return "standard output: not a terminal";
    TerminalFacts facts;
    if (const char* term = std::getenv("TERM")) {
        facts.termSet = true;
        facts.term = term;
    }
    return termProblem(facts);
}

bool openTerminal(const TerminalOptions& options) {
    if (terminalTaken)
        return true;
    if (!terminalAvailable())
        return false;

    failure.clear();
    inputFd = openInput(inputFdOpened);
    if (inputFd < 0)
        noteFailure("terminal: no keyboard to end the show", errno);
    modeFd = inputFd >= 0 ? inputFd : outputFd;
    const bool haveMode = tcgetattr(modeFd, &savedMode) == 0;
    if (!haveMode)
        modeFd = -1;

    chosen = options;
    found = gatherTerminalFacts();
    if (options.charset == CharsetChoice::Auto)
        format.charset = charsetForCodeset(localeCodeset());
    else
        format.charset = options.charset == CharsetChoice::Ascii ? Charset::Ascii : Charset::Utf8;
    sizeLimited = false;
    sizeKnown = readTerminalSize();
    foundColumns = format.columns;
    foundRows = format.rows;
    titleAllowed = false;
    titleLength = paletteLength = growLength = 0;
    paletteNews = false;
    format.ownPalette = false;
    prepareRestore(std::string(), false, false);
    resizePending = 1;
    shown.valid = false;
    if (!atExitInstalled) {
        std::atexit(restoreTerminal);
        atExitInstalled = true;
    }
    installSignals();
    terminalTaken = 1;

    writeAll(outputFd, kTakeScreen, sizeof kTakeScreen - 1);
    // Raw first: the answers must not be echoed or wait for a newline. The first frames go
    // out with what the environment says; the answers make the decisions again once they are
    // in (lookAtAnswers).
    round.answers = TerminalAnswers{};
    round.reading = round.decisionOwed = round.keyArrived = false;
    if (haveMode) {
        setRawMode();
        if (isConsoleTerm(found.term))
            askTerminal(kConsoleQuestions, sizeof kConsoleQuestions - 1, RoundFor::Open);
        else
            found.asked =
                askTerminal(kTerminalQuestions, std::strlen(kTerminalQuestions), RoundFor::Open);
    }
    decideFormat();
    // Nothing to wait for: the decisions are final now.
    if (!round.decisionOwed)
        decideWithAnswers();
    return true;
}

bool terminalWindowFoundByTitle() { return false; }

void maximiseTerminal() {}

bool terminalPaletteChanged(PaletteEntry (&palette)[16]) {
    if (!terminalTaken || !paletteNews)
        return false;
    paletteNews = false;
    std::memcpy(palette, shownPalette, sizeof palette);
    return true;
}

std::string terminalNote() { return note; }

void presentTerminal(const CellBuffer& cells, const FrameBuffer* frame) {
    resumeAfterContinue();
    if (!terminalTaken || !failure.empty())
        return;
    lookAtAnswers();
    // A resize, or a stop and continue: the screen may show anything, so all of it is sent.
    bool clearScreen = false;
    if (resizePending) {
        resizePending = 0;
        readTerminalSize();
        clearScreen = true;
    }
    encodeFrameUpdate(frame, cells, format, shown, frameBytes, clearScreen);
    if (frameBytes.empty())
        return;
    synchronizedFrameOpen = format.synchronized;
    frameBeingWritten = 1;
    const bool written = writeAll(outputFd, frameBytes.data(), frameBytes.size());
    frameBeingWritten = 0;
    if (written) {
        synchronizedFrameOpen = 0;
    } else {
        shown.valid = false; // part of a frame may have arrived: left open, ended on the way out
        noteFailure("terminal: write failed", errno);
    }
}

void setTerminalTitle(const char* text) {
    if (!terminalTaken || !text)
        return;
    // Kept for the answers, which say whether it can be set (titleAllowed), and for a stop.
    const std::string sequence = titleSequence(text, format.charset);
    titleLength = std::min(sequence.size(), sizeof titleBytes);
    std::memcpy(titleBytes, sequence.data(), titleLength);
    if (titleLength < sequence.size())
        titleLength = 0; // cut short, it would not end
    if (titleAllowed)
        writeAll(outputFd, titleBytes, titleLength);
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

namespace {

// Waits up to timeoutMs (0: not at all) for a key with one poll, which also tells of a
// terminal that hung up (its window closed): that has no more keys to give, and ends the wait
// as a key does. Late answers to the start-up queries are read and dropped on the way.
bool lookAtInput(int timeoutMs) {
    resumeAfterContinue();
    if (terminalTaken)
        lookAtAnswers();
    if (!failure.empty() || (terminalTaken && round.keyArrived))
        return true; // gone, or typed while the terminal was answering: already read
    const int fd = terminalInputFd();
    if (fd < 0)
        return waitForKey(fd, timeoutMs);
    // Only answers make a second round; the clock, read for them alone, keeps the rounds
    // inside timeoutMs (a frame's wait reads no clock).
    const int wait = std::max(timeoutMs, 0);
    const std::uint64_t deadline =
        round.reading ? monotonicMicros() + static_cast<std::uint64_t>(wait) * 1000u : 0;
    for (int left = wait;;) {
        pollfd entry{fd, POLLIN, 0};
        // An interrupted poll (a resize) counts as no key; the caller looks again.
        if (poll(&entry, 1, left) <= 0)
            return false;
        if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            failure = "terminal: gone (hung up)";
            return true;
        }
        if (!round.reading)
            return (entry.revents & POLLIN) != 0;
        lookAtAnswers(); // the bytes were (part of) an answer, or a key after one
        if (round.keyArrived)
            return true;
        if (left == 0)
            return false;
        const std::uint64_t now = monotonicMicros();
        left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999u) / 1000u);
    }
}

} // namespace

bool terminalKeyWaiting() { return lookAtInput(0); }

std::string terminalFailure() { return failure; }

bool terminalWaitForKey(int timeoutMs) { return lookAtInput(timeoutMs); }

} // namespace zora6
