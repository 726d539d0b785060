// The Windows console: a screen buffer of our own, 80 x 50 cells written whole with
// WriteConsoleOutputW once per frame, the cursor hidden, the title, and keys from the
// console input. Everything is put back (the buffer that was shown, the input mode, the
// title) on every way out: a key, exit(), Ctrl-C or Ctrl-Break or the window closing (the
// console control handler), an abort or an unhandled exception.
#include "platform/terminal.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "display/cell_encoder.h"
#include "platform/keyboard.h"

namespace zora6 {

namespace {

constexpr SHORT kColumns = kCellColumns;
constexpr SHORT kRows = kCellRows;
constexpr DWORD kTitleCapacity = 1024; // wide characters kept of the title to give back

// Set by openTerminal, cleared by the first restore, whichever thread it runs on (the control
// handler runs on a thread of its own).
volatile LONG terminalTaken = 0;

HANDLE previousScreen = INVALID_HANDLE_VALUE; // shown before openTerminal; shown again after
HANDLE screen = INVALID_HANDLE_VALUE;         // our 80 x 50 buffer
HANDLE input = INVALID_HANDLE_VALUE;          // the console input keys come from
int inputFd = -1;
bool inputFdOpened = false; // inputFd is our own descriptor on CONIN$, not standard input
DWORD savedInputMode = 0;
bool haveInputMode = false;
wchar_t savedTitle[kTitleCapacity]; // empty when the console had no title (or it was unreadable)
// What the previous screen showed in its window, written back when it is shown again: a
// console host that draws into a terminal (Wine's) does not redraw it on the switch back.
std::vector<CHAR_INFO> previousCells;
SMALL_RECT previousWindow{};
bool atExitInstalled = false;
bool timerFine = false; // the 1 ms timer resolution asked for while the console is ours
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// The console glyph of every character code, as UTF-16, from the encoder's code page 437
// table (character 0 is a space: a console shows a NUL cell as '?' under some hosts).
wchar_t glyphs[256];
CHAR_INFO records[kCellCount];

void buildGlyphTable() {
    for (int c = 0; c < 256; ++c) {
        wchar_t wide[2] = {L' ', L'\0'};
        const int length = MultiByteToWideChar(CP_UTF8, 0, glyphUtf8(static_cast<unsigned char>(c)),
                                               -1, wide, 2);
        glyphs[c] = length == 2 ? wide[0] : L' ';
    }
}

// The console as it was. Safe on any thread, and only the first call does anything; the
// handles stay open until restoreTerminal, since the main thread may still be using them.
void restoreConsole() {
    if (InterlockedExchange(&terminalTaken, 0) == 0)
        return;
    if (previousScreen != INVALID_HANDLE_VALUE)
        SetConsoleActiveScreenBuffer(previousScreen);
    if (input != INVALID_HANDLE_VALUE) {
        if (haveInputMode)
            SetConsoleMode(input, savedInputMode);
        FlushConsoleInputBuffer(input);
    }
    if (previousScreen != INVALID_HANDLE_VALUE && !previousCells.empty()) {
        const COORD size{static_cast<SHORT>(previousWindow.Right - previousWindow.Left + 1),
                         static_cast<SHORT>(previousWindow.Bottom - previousWindow.Top + 1)};
        SMALL_RECT region = previousWindow;
        WriteConsoleOutputW(previousScreen, previousCells.data(), size, COORD{0, 0}, &region);
    }
    SetConsoleTitleW(savedTitle);
}

// Ctrl-C (once input processing is back), Ctrl-Break, the window closing, log-off, shutdown.
// FALSE: the next handler runs, in the end the default one, which ends the process.
BOOL WINAPI onConsoleControl(DWORD) {
    restoreConsole();
    return FALSE;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    restoreConsole();
    return previousFilter ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort(), std::terminate and a failed assert end here.
void onAbort(int sig) {
    restoreConsole();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers() {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
    if (!atExitInstalled) {
        std::atexit(restoreTerminal);
        atExitInstalled = true;
    }
}

void uninstallHandlers() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    SetUnhandledExceptionFilter(previousFilter);
    previousFilter = nullptr;
    std::signal(SIGABRT, SIG_DFL);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Standard input when it is the console, else the console's own input (CONIN$).
void openInput() {
    const HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    if (isConsole(standardInput)) {
        input = standardInput;
        inputFd = _fileno(stdin);
        return;
    }
    input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return;
    inputFd = _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY);
    if (inputFd < 0) {
        CloseHandle(input);
        input = INVALID_HANDLE_VALUE;
        return;
    }
    inputFdOpened = true;
}

void closeInput() {
    if (inputFdOpened)
        _close(inputFd); // closes the handle too
    inputFdOpened = false;
    inputFd = -1;
    input = INVALID_HANDLE_VALUE;
}

// The cells in the previous screen's window (at most 64000: a window of a screen of today's
// size); nothing is kept when they cannot be read.
void savePreviousCells() {
    constexpr int kMaxCells = 64000;
    previousCells.clear();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(previousScreen, &info))
        return;
    previousWindow = info.srWindow;
    const int columns = previousWindow.Right - previousWindow.Left + 1;
    const int rows = previousWindow.Bottom - previousWindow.Top + 1;
    if (columns <= 0 || rows <= 0 || columns * rows > kMaxCells)
        return;
    previousCells.resize(static_cast<std::size_t>(columns * rows));
    SMALL_RECT region = previousWindow;
    if (!ReadConsoleOutputW(previousScreen, previousCells.data(),
                            COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, COORD{0, 0}, &region))
        previousCells.clear();
}

SHORT smaller(SHORT a, SHORT b) { return a < b ? a : b; }

// The buffer 80 x 50. A buffer may not be smaller than its window, so the window first
// shrinks to fit inside 80 x 50, then (unless told not to) grows to it as far as the screen
// allows.
void sizeScreen(bool growWindow) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        const SMALL_RECT inside{0, 0,
                                smaller(static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left), kColumns - 1),
                                smaller(static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top), kRows - 1)};
        SetConsoleWindowInfo(screen, TRUE, &inside);
    }
    SetConsoleScreenBufferSize(screen, COORD{kColumns, kRows});
    if (!growWindow)
        return;
    const COORD largest = GetLargestConsoleWindowSize(screen);
    if (largest.X > 0 && largest.Y > 0) {
        const SMALL_RECT whole{0, 0, static_cast<SHORT>(smaller(largest.X, kColumns) - 1),
                               static_cast<SHORT>(smaller(largest.Y, kRows) - 1)};
        SetConsoleWindowInfo(screen, TRUE, &whole);
    }
}

void hideCursor() {
    const CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(screen, &hidden);
}

} // namespace

bool terminalAvailable() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

// A console shows every cell as written: no terminal type to check.
std::string terminalProblem() { return terminalAvailable() ? "" : "standard output: not a terminal"; }

// The colour and character options are a terminal's: a console's cells are its 16 colours and
// its own glyphs already.
bool openTerminal(const TerminalOptions& options) {
    if (terminalTaken)
        return true;
    if (!terminalAvailable())
        return false;
    buildGlyphTable();
    previousScreen = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleTitleW(savedTitle, kTitleCapacity) == 0)
        savedTitle[0] = L'\0';
    savePreviousCells();
    openInput();

    // Readable too, and shared, so that a test can read the cells back from the console.
    screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    installHandlers();
    InterlockedExchange(&terminalTaken, 1);
    if (screen != INVALID_HANDLE_VALUE) {
        SetConsoleActiveScreenBuffer(screen);
        sizeScreen(options.resizeWindow);
        SetConsoleMode(screen, 0); // no output processing, no wrapping at the line end
        hideCursor();
    }
    // The main loop's waits are a few milliseconds; the system timer ticks every 15.6 ms
    // unless asked for 1 ms.
    timerFine = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (input != INVALID_HANDLE_VALUE) {
        haveInputMode = GetConsoleMode(input, &savedInputMode) != 0;
        // No line editing, no echo, no mouse or window events, quick edit off, and Ctrl-C a
        // key like any other (ENABLE_PROCESSED_INPUT off).
        SetConsoleMode(input, ENABLE_EXTENDED_FLAGS);
    }
    return true;
}

std::string terminalNote() { return {}; }

void maximiseTerminal() {
    if (!terminalTaken)
        return;
    // The console's window is asked for on a thread of its own: a console host may take a
    // while to make one (Wine's waits 10 s for a desktop where there is none), and the show
    // does not wait for it. Without a thread the window simply stays as it is.
    try {
        std::thread([] {
            if (const HWND window = GetConsoleWindow())
                ShowWindow(window, SW_SHOWMAXIMIZED);
        }).detach();
    } catch (const std::system_error&) {
    }
}

void presentTerminal(const CellBuffer& cells) {
    if (!terminalTaken || screen == INVALID_HANDLE_VALUE)
        return;
    for (int k = 0; k < kCellCount; ++k) {
        records[k].Char.UnicodeChar = glyphs[cellCharacter(cells.cells[k])];
        records[k].Attributes = cellAttribute(cells.cells[k]);
    }
    SMALL_RECT region{0, 0, kColumns - 1, kRows - 1};
    WriteConsoleOutputW(screen, records, COORD{kColumns, kRows}, COORD{0, 0}, &region);
    hideCursor(); // every frame: something else may have shown it
}

void setTerminalTitle(const char* text) {
    if (!terminalTaken || !text)
        return;
    // Control characters are left out, as on a terminal; the rest are their console glyphs.
    wchar_t title[kTitleCapacity];
    DWORD length = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
         *c && length + 1 < kTitleCapacity; ++c) {
        if (*c < 0x20 || *c == 0x7F)
            continue;
        title[length++] = glyphs[*c];
    }
    title[length] = L'\0';
    SetConsoleTitleW(title);
}

void restoreTerminal() {
    if (!terminalTaken)
        return;
    restoreConsole();
    uninstallHandlers();
    if (screen != INVALID_HANDLE_VALUE)
        CloseHandle(screen);
    screen = INVALID_HANDLE_VALUE;
    closeInput();
    if (timerFine)
        timeEndPeriod(1);
    timerFine = false;
}

int terminalInputFd() { return terminalTaken ? inputFd : -1; }

bool terminalKeyWaiting() { return keyWaiting(terminalInputFd()); }

bool terminalWaitForKey(int timeoutMs) { return waitForKey(terminalInputFd(), timeoutMs); }

// The console's writes go to a handle the program owns; nothing is noted as lost.
std::string terminalFailure() { return {}; }

} // namespace zora6
