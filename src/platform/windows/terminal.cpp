// The Windows console: a screen buffer of our own, the size of the console's window, on which
// the picture is drawn centred (in half blocks where the window is smaller than 80 x 50), the
// cursor hidden, the title, and keys from the console input.
//
// Which way a frame is drawn is found at the open (console_ways.h): a console that interprets
// virtual-terminal sequences (conhost since Windows 10, Windows Terminal) gets the terminal
// encoder's bytes, with its damage tracking, in true colour; any other console (Windows 7 and
// 8, a Windows 10 console in legacy mode, Wine's) gets character records in its 16 colours,
// their colour table set to the converter's palette while the show runs.
//
// Everything is put back (the buffer that was shown with its size, window, mode, cursor and
// colours, the input mode, the title, the window's placement) on every way out: a key, exit(),
// Ctrl-C or Ctrl-Break or the window closing (the console control handler), an abort or an
// unhandled exception.
#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "display/terminal_choice.h"
#include "platform/keyboard.h"
#include "platform/windows/console_ways.h"

namespace zora6 {

namespace {

constexpr DWORD kTitleCapacity = 1024; // wide characters kept of the title to give back
constexpr DWORD kSequenceMode =
    ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
// A console of this build or later draws 24-bit colours from sequences (Windows 10 1703);
// earlier ones that interpret sequences at all take the 256 colours.
constexpr DWORD kTrueColourBuild = 15063;

// Set by openTerminal, cleared by the first restore, whichever thread it runs on (the control
// handler runs on a thread of its own).
volatile LONG terminalTaken = 0;

// --- the console as it was found ------------------------------------------------------------
HANDLE previousScreen = INVALID_HANDLE_VALUE; // shown before openTerminal; shown again after
bool previousOpened = false;                  // previousScreen is our CONOUT$ handle
CONSOLE_SCREEN_BUFFER_INFOEX previousInfo{};  // its size, window, cursor, colours and table
bool havePreviousInfo = false;
DWORD previousMode = 0;
bool havePreviousMode = false;
CONSOLE_CURSOR_INFO previousCursor{};
bool havePreviousCursor = false;
wchar_t savedTitle[kTitleCapacity]; // empty when the console had no title (or it was unreadable)
// What the previous screen showed in its window, written back when it is shown again: a
// console host that draws into a terminal (Wine's) does not redraw it on the switch back.
std::vector<CHAR_INFO> previousCells;
SMALL_RECT previousWindow{};

// The console's window, as the maximising thread found it. placementState: 0 nothing saved,
// 1 saved and to be put back (by whoever takes it first: the restore, or the thread itself
// when the restore came while it was at work).
HWND consoleWindow = nullptr;
WINDOWPLACEMENT savedPlacement{};
bool windowWasVisible = true;
bool windowWasMaximised = false;
volatile LONG placementState = 0;
volatile LONG growToLargest = 0; // the window was maximised: the buffer grows to fill it

// --- the show's console -----------------------------------------------------------------------
HANDLE screen = INVALID_HANDLE_VALUE; // our buffer
HANDLE input = INVALID_HANDLE_VALUE;  // the console input keys come from
int inputFd = -1;
bool inputFdOpened = false; // inputFd is our own descriptor on CONIN$, not standard input
DWORD savedInputMode = 0;
bool haveInputMode = false;
bool atExitInstalled = false;
bool timerFine = false; // the 1 ms timer resolution asked for while the console is ours
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

windows::ConsoleWay wayAsked = windows::ConsoleWay::Found;
windows::ConsoleWay way = windows::ConsoleWay::Found;
std::string* sequenceSink = nullptr;
std::vector<windows::ColourTable>* colourTableRecord = nullptr;
bool windowsTerminal = false; // WT_SESSION: Windows Terminal, whose tab no program resizes

TerminalFormat format; // the console's size and, in sequences, its colours
ShownScreen shown;     // what the console shows (in cells, the picture's terminal cells)
std::string frameBytes;
std::wstring frameText; // frameBytes as UTF-16, for WriteConsoleW
bool clearPending = true;

// The console glyph of every character code, as UTF-16, from the encoder's code page 437
// table (character 0 is a space: a console shows a NUL cell as '?' under some hosts).
wchar_t glyphs[256];
CHAR_INFO records[kCellCount];

void buildGlyphTable() {
    for (int c = 0; c < 256; ++c) {
        wchar_t wide[2] = {L' ', L'\0'};
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, glyphUtf8(static_cast<unsigned char>(c)), -1, wide, 2);
        glyphs[c] = length == 2 ? wide[0] : L' ';
    }
}

SHORT shortOf(int n) { return static_cast<SHORT>(std::clamp(n, 1, 0x7FFF)); }

int windowColumns(const SMALL_RECT& window) { return window.Right - window.Left + 1; }
int windowRows(const SMALL_RECT& window) { return window.Bottom - window.Top + 1; }

// A screen's buffer and window set to columns x rows, the window at the buffer's top left. A
// buffer may not be smaller than its window, nor a window larger than its buffer: the window
// shrinks first, the buffer follows, then the window grows to it.
void setScreenSize(HANDLE target, int columns, int rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(target, &info)) {
        const SMALL_RECT inside{
            0, 0, static_cast<SHORT>(shortOf(std::min(windowColumns(info.srWindow), columns)) - 1),
            static_cast<SHORT>(shortOf(std::min(windowRows(info.srWindow), rows)) - 1)};
        SetConsoleWindowInfo(target, TRUE, &inside);
    }
    SetConsoleScreenBufferSize(target, COORD{shortOf(columns), shortOf(rows)});
    const SMALL_RECT whole{0, 0, static_cast<SHORT>(shortOf(columns) - 1),
                           static_cast<SHORT>(shortOf(rows) - 1)};
    SetConsoleWindowInfo(target, TRUE, &whole);
}

// The size of a screen's window, or false when the console does not say.
bool readWindowSize(HANDLE target, int& columns, int& rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(target, &info) || windowColumns(info.srWindow) <= 0 ||
        windowRows(info.srWindow) <= 0)
        return false;
    columns = windowColumns(info.srWindow);
    rows = windowRows(info.srWindow);
    return true;
}

// A colour table about to be given to the console, kept for the tests (recordColourTables).
void noteColourTable(const COLORREF* table) {
    if (colourTableRecord) {
        windows::ColourTable given{};
        std::copy(table, table + 16, given.begin());
        colourTableRecord->push_back(given);
    }
}

// The converter's palette as the console's colour table: each console colour then looks as
// the shade table assumes (the default table of Windows 10 and 11 is another). The buffer's
// size and window are written again after it, since conhost takes a window one cell smaller
// than the one it is given back by this call, and Wine's does not.
void setColourTable(HANDLE target, const COLORREF (&table)[16]) {
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (!GetConsoleScreenBufferInfoEx(target, &info))
        return;
    const SMALL_RECT window = info.srWindow;
    std::copy(std::begin(table), std::end(table), info.ColorTable);
    noteColourTable(info.ColorTable);
    SetConsoleScreenBufferInfoEx(target, &info);
    SetConsoleWindowInfo(target, TRUE, &window);
}

void showPalette() {
    COLORREF table[16];
    for (int i = 0; i < 16; ++i) {
        const Rgb c = consoleRgb(i);
        table[i] = RGB(c.red, c.green, c.blue);
    }
    setColourTable(screen, table);
}

// The previous screen as it was: shown again, then its size, window, cursor, colour table,
// mode and cursor shape written back. The switch alone is not enough under Wine, where the
// screen shown again takes the show's buffer size, mode and cursor.
void putPreviousScreenBack() {
    if (previousScreen == INVALID_HANDLE_VALUE)
        return;
    SetConsoleActiveScreenBuffer(previousScreen);
    if (havePreviousInfo) {
        CONSOLE_SCREEN_BUFFER_INFOEX info = previousInfo;
        noteColourTable(info.ColorTable);
        SetConsoleScreenBufferInfoEx(previousScreen, &info);
        CONSOLE_SCREEN_BUFFER_INFO now{};
        if (GetConsoleScreenBufferInfo(previousScreen, &now) &&
            (now.dwSize.X != previousInfo.dwSize.X || now.dwSize.Y != previousInfo.dwSize.Y))
            SetConsoleScreenBufferSize(previousScreen, previousInfo.dwSize);
        SetConsoleWindowInfo(previousScreen, TRUE, &previousInfo.srWindow);
        SetConsoleCursorPosition(previousScreen, previousInfo.dwCursorPosition);
    }
    if (havePreviousMode)
        SetConsoleMode(previousScreen, previousMode);
    if (havePreviousCursor)
        SetConsoleCursorInfo(previousScreen, &previousCursor);
}

// The window as the maximising thread found it: out of the maximised state first (Wine's
// SetWindowPlacement on another process's window takes the rectangle but not the state), then
// its placement, then hidden again if it was (a console that mintty keeps hidden).
void putWindowBack() {
    if (InterlockedExchange(&placementState, 0) != 1)
        return;
    if (!windowWasMaximised)
        ShowWindow(consoleWindow, SW_RESTORE);
    SetWindowPlacement(consoleWindow, &savedPlacement);
    if (windowWasMaximised)
        ShowWindow(consoleWindow, SW_SHOWMAXIMIZED);
    if (!windowWasVisible)
        ShowWindow(consoleWindow, SW_HIDE);
}

// The console as it was. Safe on any thread, and only the first call does anything; the
// handles stay open until restoreTerminal, since the main thread may still be using them.
void restoreConsole() {
    if (InterlockedExchange(&terminalTaken, 0) == 0)
        return;
    // The window first: a console host fits the shown screen to a window that changes size
    // (Wine's made the previous screen two columns wider when the window came back after it).
    putWindowBack();
    putPreviousScreenBack();
    if (input != INVALID_HANDLE_VALUE) {
        if (haveInputMode)
            SetConsoleMode(input, savedInputMode);
        FlushConsoleInputBuffer(input);
    }
    if (previousScreen != INVALID_HANDLE_VALUE && !previousCells.empty()) {
        const COORD size{static_cast<SHORT>(windowColumns(previousWindow)),
                         static_cast<SHORT>(windowRows(previousWindow))};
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

HANDLE openConsoleDevice(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The screen to draw on: standard output when it is the console, else the console's own
// active screen (CONOUT$), as when started from mintty or with its output redirected.
HANDLE findScreen(bool& opened) {
    opened = false;
    const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if (isConsole(standardOutput))
        return standardOutput;
    const HANDLE console = openConsoleDevice(L"CONOUT$");
    if (!isConsole(console)) {
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        return INVALID_HANDLE_VALUE;
    }
    opened = true;
    return console;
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

// The previous screen's state and the cells in its window (at most 64000: a window of a
// screen of today's size); no cells are kept when they cannot be read.
void savePreviousScreen() {
    constexpr int kMaxCells = 64000;
    previousInfo = CONSOLE_SCREEN_BUFFER_INFOEX{};
    previousInfo.cbSize = sizeof previousInfo;
    havePreviousInfo = GetConsoleScreenBufferInfoEx(previousScreen, &previousInfo) != 0;
    havePreviousMode = GetConsoleMode(previousScreen, &previousMode) != 0;
    havePreviousCursor = GetConsoleCursorInfo(previousScreen, &previousCursor) != 0;
    previousCells.clear();
    if (!havePreviousInfo)
        return;
    previousWindow = previousInfo.srWindow;
    const int columns = windowColumns(previousWindow), rows = windowRows(previousWindow);
    if (columns <= 0 || rows <= 0 || columns * rows > kMaxCells)
        return;
    previousCells.resize(static_cast<std::size_t>(columns * rows));
    SMALL_RECT region = previousWindow;
    if (!ReadConsoleOutputW(previousScreen, previousCells.data(),
                            COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)},
                            COORD{0, 0}, &region))
        previousCells.clear();
}

// The buffer the size of the window the console had, grown towards 80 x 50 as far as the
// screen allows unless told not to; then the size the window really has.
void sizeScreen(bool growWindow) {
    int columns = kCellColumns, rows = kCellRows;
    if (havePreviousInfo) {
        columns = windowColumns(previousInfo.srWindow);
        rows = windowRows(previousInfo.srWindow);
    }
    const COORD largest = GetLargestConsoleWindowSize(screen);
    if (growWindow && largest.X > 0 && largest.Y > 0) {
        columns = std::max(columns, std::min<int>(largest.X, kCellColumns));
        rows = std::max(rows, std::min<int>(largest.Y, kCellRows));
    }
    setScreenSize(screen, columns, rows);
    if (!readWindowSize(screen, format.columns, format.rows)) {
        format.columns = kCellColumns;
        format.rows = kCellRows;
    }
}

void hideCursor() {
    const CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(screen, &hidden);
}

// Whether the console interprets sequences: with the mode set, a cursor move must move the
// cursor (Wine's console takes the mode and prints the bytes). Nothing visible is written.
bool sequencesInterpreted() {
    if (!SetConsoleMode(screen, kSequenceMode))
        return false;
    DWORD written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool moved = WriteConsoleW(screen, L"\x1b[2;3H", 6, &written, nullptr) &&
                       GetConsoleScreenBufferInfo(screen, &info) && info.dwCursorPosition.X == 2 &&
                       info.dwCursorPosition.Y == 1;
    SetConsoleCursorPosition(screen, COORD{0, 0});
    return moved;
}

DWORD windowsBuild() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto getVersion = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                        GetProcAddress(ntdll, "RtlGetVersion")))
                                  : nullptr;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return getVersion && getVersion(&version) == 0 ? version.dwBuildNumber : 0;
}

// Sequences: true colour in Windows Terminal and in conhost from Windows 10 1703 on, else 256.
ColourMode sequenceColours(ColourChoice choice) {
    switch (choice) {
    case ColourChoice::True: return ColourMode::TrueColour;
    case ColourChoice::Colours256: return ColourMode::Colour256;
    case ColourChoice::Colours16: return ColourMode::Palette16;
    case ColourChoice::Colours8: return ColourMode::Colour8;
    case ColourChoice::Auto: break;
    }
    return windowsTerminal || windowsBuild() >= kTrueColourBuild ? ColourMode::TrueColour
                                                                 : ColourMode::Colour256;
}

// The way frames are drawn, and the console set for it.
void chooseWay(const TerminalOptions& options) {
    const bool sequences = wayAsked == windows::ConsoleWay::Sequences ||
                           (wayAsked == windows::ConsoleWay::Found && sequencesInterpreted());
    format.synchronized = false; // conhost knows no synchronized output
    if (sequences) {
        way = windows::ConsoleWay::Sequences;
        SetConsoleMode(screen, kSequenceMode);
        format.colour = sequenceColours(options.colour);
        format.charset = options.charset == CharsetChoice::Ascii ? Charset::Ascii : Charset::Utf8;
        return;
    }
    // The picture's terminal cells in the console's own 16 colours and glyphs.
    way = windows::ConsoleWay::Cells;
    SetConsoleMode(screen, 0); // no output processing, no wrapping at the line end
    format.colour = ColourMode::Palette16;
    format.charset = Charset::Utf8;
    showPalette();
}

// After the window was maximised, the buffer fills it: a console host keeps a window no
// larger than its buffer (Wine's, and conhost before Windows 10).
void growIfMaximised() {
    if (InterlockedExchange(&growToLargest, 0) == 0)
        return;
    const COORD largest = GetLargestConsoleWindowSize(screen);
    if (largest.X > 0 && largest.Y > 0)
        setScreenSize(screen, largest.X, largest.Y);
}

// The window's size now; a buffer larger than its window (scroll bars) is made its size, and
// a change means the whole screen is drawn again.
void followWindow() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return;
    const int columns = windowColumns(info.srWindow), rows = windowRows(info.srWindow);
    if (columns <= 0 || rows <= 0)
        return;
    if (info.dwSize.X != columns || info.dwSize.Y != rows || info.srWindow.Left != 0 ||
        info.srWindow.Top != 0)
        setScreenSize(screen, columns, rows);
    if (columns != format.columns || rows != format.rows) {
        format.columns = columns;
        format.rows = rows;
        clearPending = true;
    }
}

void writeSequences() {
    if (frameBytes.empty())
        return;
    if (sequenceSink) {
        sequenceSink->append(frameBytes);
        return;
    }
    // UTF-16 for WriteConsoleW: the console's code page stays as the user had it.
    frameText.resize(frameBytes.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, frameBytes.data(), static_cast<int>(frameBytes.size()),
                            frameText.data(), static_cast<int>(frameText.size()));
    DWORD written = 0;
    if (length > 0)
        WriteConsoleW(screen, frameText.data(), static_cast<DWORD>(length), &written, nullptr);
}

// The picture's terminal cells (the encoder's, kept in shown) as character records where the
// layout puts them; after a size change the screen is cleared first.
void writeCells(bool clear) {
    const PictureLayout layout = pictureLayout(format.columns, format.rows);
    if (clear) {
        const DWORD all = static_cast<DWORD>(format.columns) * static_cast<DWORD>(format.rows);
        DWORD done = 0;
        FillConsoleOutputCharacterW(screen, L' ', all, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(screen, 0, all, COORD{0, 0}, &done);
    }
    const int columns = std::min(layout.columns, kCellColumns),
              rows = std::min(layout.rows, kCellRows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // TerminalCell: foreground index in bits 0-23, glyph 24-31, background 33-56.
            const TerminalCell cell = shown.terminal[r * kCellColumns + c];
            CHAR_INFO& record = records[r * columns + c];
            record.Char.UnicodeChar = glyphs[cell >> 24 & 0xFF];
            record.Attributes = static_cast<WORD>((cell & 0x0F) | (cell >> 33 & 0x0F) << 4);
        }
    }
    SMALL_RECT region{static_cast<SHORT>(layout.left), static_cast<SHORT>(layout.top),
                      static_cast<SHORT>(layout.left + columns - 1),
                      static_cast<SHORT>(layout.top + rows - 1)};
    WriteConsoleOutputW(screen, records,
                        COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, COORD{0, 0},
                        &region);
}

} // namespace

namespace windows {

void chooseConsoleWay(ConsoleWay chosen) { wayAsked = chosen; }

ConsoleWay consoleWay() { return terminalTaken ? way : ConsoleWay::Found; }

void captureSequences(std::string* sink) { sequenceSink = sink; }

void recordColourTables(std::vector<ColourTable>* sink) { colourTableRecord = sink; }

} // namespace windows

bool terminalAvailable() {
    bool opened = false;
    const HANDLE found = findScreen(opened);
    if (opened)
        CloseHandle(found);
    return found != INVALID_HANDLE_VALUE;
}

// Any console shows the picture; only a process without one has nowhere to show it.
std::string terminalProblem() {
    return terminalAvailable() ? "" : "no console to show the picture on";
}

// The colour and character options apply where sequences are written; records are the
// console's 16 colours and its own glyphs.
bool openTerminal(const TerminalOptions& options) {
    if (terminalTaken)
        return true;
    previousScreen = findScreen(previousOpened);
    if (previousScreen == INVALID_HANDLE_VALUE)
        return false;
    buildGlyphTable();
    windowsTerminal = GetEnvironmentVariableW(L"WT_SESSION", nullptr, 0) > 0;
    if (GetConsoleTitleW(savedTitle, kTitleCapacity) == 0)
        savedTitle[0] = L'\0';
    savePreviousScreen();
    openInput();

    // Readable too, and shared, so that a test can read the cells back from the console.
    screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    installHandlers();
    InterlockedExchange(&placementState, 0);
    InterlockedExchange(&growToLargest, 0);
    InterlockedExchange(&terminalTaken, 1);
    shown.valid = false;
    clearPending = true;
    format = TerminalFormat{};
    if (screen != INVALID_HANDLE_VALUE) {
        SetConsoleActiveScreenBuffer(screen);
        // Windows Terminal's tab keeps its size whatever a program asks.
        sizeScreen(options.resizeWindow && !windowsTerminal);
        chooseWay(options);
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

bool terminalWindowFoundByTitle() { return true; }

bool terminalPaletteChanged(PaletteEntry (&)[16]) { return false; }

// A console drawn in a window of its own draws with a font; one that draws into a terminal
// (Wine's, started from a Unix terminal) has none, and no window to show.
bool hasWindowOfItsOwn() {
    CONSOLE_FONT_INFO font{};
    return GetCurrentConsoleFont(screen, FALSE, &font) && font.dwFontSize.X > 0 &&
           font.dwFontSize.Y > 0;
}

void maximiseTerminal() {
    // Windows Terminal's window belongs to the user's other tabs too. Asking Wine's console
    // on a terminal for its window starts a desktop that cannot start there, and the console
    // answers nothing else meanwhile: the show's first frame came 10 s late.
    if (!terminalTaken || windowsTerminal || !hasWindowOfItsOwn())
        return;
    // The console's window is asked for on a thread of its own: a console host may take a
    // while to make one (Wine's takes seconds, or waits 10 s for a desktop where there is
    // none), and the show does not wait for it. Without a thread the window stays as it is.
    try {
        std::thread([] {
            const HWND window = GetConsoleWindow();
            if (!window || !terminalTaken)
                return;
            consoleWindow = window;
            savedPlacement = WINDOWPLACEMENT{};
            savedPlacement.length = sizeof savedPlacement;
            if (!GetWindowPlacement(window, &savedPlacement))
                return;
            windowWasVisible = IsWindowVisible(window) != 0;
            windowWasMaximised = IsZoomed(window) != 0;
            InterlockedExchange(&placementState, 1);
            ShowWindow(window, SW_SHOWMAXIMIZED);
            InterlockedExchange(&growToLargest, 1);
            if (!terminalTaken)
                putWindowBack(); // the show ended meanwhile
        }).detach();
    } catch (const std::system_error&) {
    }
}

void presentTerminal(const CellBuffer& cells, const FrameBuffer* frame) {
    if (!terminalTaken || screen == INVALID_HANDLE_VALUE)
        return;
    growIfMaximised();
    followWindow();
    const bool clear = clearPending;
    clearPending = false;
    encodeFrameUpdate(frame, cells, format, shown, frameBytes, clear);
    if (way == windows::ConsoleWay::Sequences)
        writeSequences();
    else
        writeCells(clear);
    hideCursor(); // every frame: something else may have shown it
}

void setTerminalTitle(const char* text) {
    if (!terminalTaken || !text)
        return;
    // Control characters are left out, as on a terminal; the rest are their console glyphs.
    // A console has Alt-Enter, but any key ends the show, not only Escape.
    const std::string shownTitle = terminalTitle(text, true);
    wchar_t title[kTitleCapacity];
    DWORD length = 0;
    for (const char ch : shownTitle) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (length + 1 >= kTitleCapacity)
            break;
        if (c < 0x20 || c == 0x7F)
            continue;
        title[length++] = glyphs[c];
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
    if (previousOpened)
        CloseHandle(previousScreen);
    previousOpened = false;
    previousScreen = INVALID_HANDLE_VALUE;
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
