// The Windows console layer in a real console (Wine's, on a pseudo-terminal: the tests run
// through in_a_console.py): which console events are key presses, the wait for a key, the
// cells as the console holds them, the title, and the console put back on every way out.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display/cell_encoder.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace zora6 {
namespace {

using Clock = std::chrono::steady_clock;

// Builds one keyboard record as the console would queue it. A character of 0 stands for a key that
// types nothing, such as an arrow or Shift. The record is zeroed first, so fields not set here,
// such as the scan code, are 0.
INPUT_RECORD key(WORD virtualKey, wchar_t character, bool down, DWORD modifiers = 0) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = modifiers;
    return record;
}

INPUT_RECORD focus() {
    INPUT_RECORD record{};
    record.EventType = FOCUS_EVENT;
    record.Event.FocusEvent.bSetFocus = TRUE;
    return record;
}

INPUT_RECORD mouseMove() {
    INPUT_RECORD record{};
    record.EventType = MOUSE_EVENT;
    record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    return record;
}

// CONIN$ and CONOUT$ reach the console even when the standard handles are redirected. CONOUT$
// names the screen buffer that is active at the moment of opening, so the screen checks below open
// it afresh each time. Failure gives INVALID_HANDLE_VALUE, not null, and the caller owns the
// handle.
HANDLE openConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The console's input as a descriptor, the way the terminal layer hands it to the key test.
class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override {
        input = openConsole(L"CONIN$");
        ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console: run through in_a_console.py";
        // From here the descriptor owns the handle: TearDown closes fd alone, and a CloseHandle on
        // input as well would close it twice.
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY);
        ASSERT_GE(fd, 0);
        // The mode the terminal layer sets: Ctrl-C is a key record, not a signal.
        GetConsoleMode(input, &savedMode);
        // Passing this flag alone also clears line input, echo and quick edit, as every mode bit
        // not named is turned off.
        SetConsoleMode(input, ENABLE_EXTENDED_FLAGS);
        FlushConsoleInputBuffer(input);
    }
    void TearDown() override {
        // Keys that a test leaves waiting would otherwise be seen by whatever reads this console
        // next. The mode goes back while the handle is still open, before _close.
        FlushConsoleInputBuffer(input);
        SetConsoleMode(input, savedMode);
        _close(fd);
    }
    // A failed ASSERT returns from send() only. The failure is recorded, but the calling test goes
    // on.
    void send(const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }
    // Counts unread records of every type, not just keys, and removes none of them.
    DWORD waiting() {
        DWORD count = 0;
        GetNumberOfConsoleInputEvents(input, &count);
        return count;
    }
    HANDLE input = INVALID_HANDLE_VALUE;
    int fd = -1;
    DWORD savedMode = 0;
};

TEST_F(ConsoleInput, OnlyAKeyGoingDownIsAKeyPress) {
    struct Case {
        const char* what;
        std::vector<INPUT_RECORD> events;
        bool keyPress;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"a key going up (the Enter that started the program)", {key(VK_RETURN, L'\r', false)}, false},
        {"modifier and lock keys alone",
         {key(VK_SHIFT, 0, true), key(VK_CONTROL, 0, true), key(VK_MENU, 0, true), key(VK_CAPITAL, 0, true),
          key(VK_LWIN, 0, true)},
         false},
        {"focus and mouse events", {focus(), mouseMove()}, false},
        {"a letter", {key('X', L'x', true)}, true},
        {"Escape", {key(VK_ESCAPE, 0x1B, true)}, true},
        {"an arrow key (no character)", {key(VK_LEFT, 0, true)}, true},
        {"Ctrl-C, which is a key while the console is ours", {key('C', 0x03, true, LEFT_CTRL_PRESSED)}, true},
        {"a letter behind releases and a focus event",
         {key(VK_RETURN, L'\r', false), focus(), key(VK_SHIFT, 0, true), key('Q', L'Q', true, SHIFT_PRESSED)},
         true},
    };
    for (const Case& c : cases) {
        // A case that ends in a key press leaves that key in the queue, and it would make the next
        // case look pressed too.
        FlushConsoleInputBuffer(input);
        send(c.events);
        EXPECT_EQ(keyWaiting(fd), c.keyPress) << c.what;
        if (c.keyPress) {
            // Asking a second time shows that the first call only looked at the key and did not
            // take it.
            EXPECT_TRUE(keyWaiting(fd)) << c.what << ": the key must stay waiting";
            // In the last case four records go in: a release, a focus event, Shift and Q. The
            // first three must be gone, which leaves 1.
            EXPECT_EQ(waiting(), 1u) << c.what << ": what is no key press is dropped, the key kept";
        } else {
            EXPECT_EQ(waiting(), 0u) << c.what << ": what is no key press is dropped";
        }
    }
}

TEST_F(ConsoleInput, TheWaitEndsOnAKeyPressAndOnNothingElse) {
    // Runs waitForKey() while a second thread sends the records about 40 ms later. Returns the
    // milliseconds the wait took and puts its answer in pressed.
    auto timed = [&](const std::vector<INPUT_RECORD>& later, int timeoutMs, bool& pressed) {
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (!later.empty())
                send(later);
        });
        const auto start = Clock::now();
        pressed = waitForKey(fd, timeoutMs);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The thread uses later by reference, so it must end before this returns. Joining also
        // keeps a late send from falling into the next call.
        typist.join();
        return ms;
    };
    // Starts as true, so the first EXPECT_FALSE passes only if waitForKey() really returned false.
    bool pressed = true;
    // The 50 ms below the timeout allow for coarse timers. A wait wrongly ended by the records
    // sent at 40 ms would still fall well short of 150.
    EXPECT_GE(timed({}, 200, pressed), 150) << "no input: the whole timeout";
    EXPECT_FALSE(pressed);
    EXPECT_GE(timed({key(VK_RETURN, L'\r', false), focus(), key(VK_SHIFT, 0, true)}, 200, pressed), 150)
        << "events that are no key press must not end the wait";
    EXPECT_FALSE(pressed);
    // The key comes after about 40 ms. The wide limit, half the timeout, tolerates a slow machine
    // and still tells a wake-up from a timeout.
    EXPECT_LT(timed({key('X', L'x', true)}, 5000, pressed), 2500) << "a key press ends the wait";
    EXPECT_TRUE(pressed);
    // The queue is not flushed between the calls, so a count of 1 also shows that the three
    // records of the call before were dropped.
    EXPECT_EQ(waiting(), 1u) << "and is still waiting";
}

TEST(KeysFromAPipe, SeenWithoutReadingThemUntilTheWriterGoes) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // The descriptor takes over readEnd, which _close(fd) closes at the end. writeEnd stays a
    // plain handle of the test's own.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(keyWaiting(fd));
    EXPECT_FALSE(waitForKey(fd, 30));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd, "q", 1, &written, nullptr));
    EXPECT_TRUE(keyWaiting(fd));
    EXPECT_TRUE(waitForKey(fd, 1000));
    char byte = 0;
    // Both checks above came before this read, and the byte is still there to be read.
    ASSERT_EQ(_read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'q');
    // This is the only write handle, so closing it breaks the pipe. The byte has been read by now,
    // so nothing is left that could count as a key.
    CloseHandle(writeEnd);
    EXPECT_FALSE(keyWaiting(fd)) << "the writer is gone: end of input, no key";
    _close(fd);
    // -1 is also what terminalInputFd() is expected to give when no terminal was opened.
    EXPECT_FALSE(keyWaiting(-1));
}

// Takes up to 63 UTF-16 units and the terminator, enough for the single glyphs and short words
// passed here.
std::wstring wide(const char* utf8) {
    wchar_t text[64] = {};
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, 64);
    return text;
}

std::wstring consoleTitle() {
    wchar_t text[1024];
    const DWORD length = GetConsoleTitleW(text, 1024);
    return std::wstring(text, length);
}

// The screen shown now carries this word at its top left.
constexpr wchar_t kMark[] = L"before the console was taken";
// Counts characters without the terminator: the array has 29 elements, so this is 28.
constexpr DWORD kMarkLength = sizeof kMark / sizeof kMark[0] - 1;

void markShownScreen() {
    const HANDLE screen = openConsole(L"CONOUT$");
    DWORD written = 0;
    WriteConsoleOutputCharacterW(screen, kMark, kMarkLength, COORD{0, 0}, &written);
    CloseHandle(screen);
}

// Reads whichever buffer is active now. If a program's own screen were still shown, its text would
// be found here instead of the mark.
bool markedScreenShown() {
    const HANDLE screen = openConsole(L"CONOUT$");
    // There is no room for a terminator, so the comparison below builds its string from the count
    // read.
    wchar_t text[kMarkLength] = {};
    DWORD read = 0;
    const bool marked = ReadConsoleOutputCharacterW(screen, text, kMarkLength, COORD{0, 0}, &read) &&
                        read == kMarkLength && std::wstring(text, read) == kMark;
    CloseHandle(screen);
    return marked;
}

// TRUE means the event is handled, so the default handler, which would end this process, is not
// reached.
BOOL WINAPI ignoreControl(DWORD) { return TRUE; }

// The mode belongs to the console's input buffer and not to one handle, so a new handle sees what
// the terminal layer has set.
DWORD inputMode() {
    const HANDLE input = openConsole(L"CONIN$");
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    CloseHandle(input);
    return mode;
}

// Standard output on the console for the test's length, as when zora6.exe starts from a
// console window (the tests run with it on a pipe).
class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override {
        savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        console = openConsole(L"CONOUT$");
        ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: run through in_a_console.py";
        // Changes the process's standard handle only. The C runtime's stdout keeps the one it
        // started with, so the test report still goes to the pipe.
        SetStdHandle(STD_OUTPUT_HANDLE, console);
    }
    void TearDown() override {
        // Put back before the close, so that standard output never names a closed handle.
        SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
        CloseHandle(console);
    }
    HANDLE savedOutput = INVALID_HANDLE_VALUE, console = INVALID_HANDLE_VALUE;
};

TEST(ConsoleOutput, WithoutTheConsoleOnStandardOutputTheShowSaysSoAndTakesNothing) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const HANDLE savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // as in zora6.exe > file
    // EXPECT checks carry on after a failure, so the standard output is put back below whatever
    // they find.
    EXPECT_EQ(terminalProblem(), "standard output: not a terminal") << "the line zora6 prints, status 2";
    EXPECT_FALSE(openTerminal());
    EXPECT_EQ(terminalInputFd(), -1);
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

TEST_F(ConsoleScreen, HoldsEveryCellAsWrittenThenTheConsoleComesBack) {
    EXPECT_EQ(terminalProblem(), "");
    SetConsoleTitleW(L"the title before");
    markShownScreen();
    // Must be read before openTerminal(), which changes the mode.
    const DWORD modeBefore = inputMode();
    ASSERT_TRUE(openTerminal());

    // Every character code and every attribute: cell k holds character k % 256 and
    // attribute (k / 256 + 7 k) % 256, so that all 256 attributes occur with many characters.
    CellBuffer cells{};
    // Cell 300, for example, gets character 44 and attribute (1 + 2100) % 256 = 53. As 7 is odd, 7
    // k runs through all 256 attributes within each 256 cells.
    for (int k = 0; k < kCellCount; ++k)
        cells.cells[k] = makeCell(static_cast<std::uint8_t>(k % 256), static_cast<std::uint8_t>((k / 256 + 7 * k) % 256));
    presentTerminal(cells);

    // Opened after openTerminal(), so this is the screen the terminal layer is showing, not the
    // marked one.
    const HANDLE screen = openConsole(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    EXPECT_EQ(info.dwSize.X, kCellColumns);
    EXPECT_EQ(info.dwSize.Y, kCellRows);
    CONSOLE_CURSOR_INFO cursor{};
    ASSERT_TRUE(GetConsoleCursorInfo(screen, &cursor));
    EXPECT_FALSE(cursor.bVisible);
    std::vector<CHAR_INFO> shown(kCellCount);
    // The edges are inclusive, hence the - 1. The call overwrites region with the rectangle it
    // really read.
    SMALL_RECT region{0, 0, kCellColumns - 1, kCellRows - 1};
    ASSERT_TRUE(ReadConsoleOutputW(screen, shown.data(), COORD{kCellColumns, kCellRows}, COORD{0, 0}, &region));
    CloseHandle(screen);
    int wrong = 0;
    for (int k = 0; k < kCellCount; ++k) {
        const std::uint8_t character = cellCharacter(cells.cells[k]);
        // Character 0 is expected to show as a space; the others must match the encoder's own
        // glyph.
        const std::wstring glyph = character == 0 ? L" " : wide(glyphUtf8(character));
        // The console's attribute word has 16 bits and the cell's has 8, so a stray high bit
        // counts as wrong too.
        if (shown[k].Char.UnicodeChar != glyph[0] || shown[k].Attributes != cellAttribute(cells.cells[k]))
            ADD_FAILURE() << "cell " << k << ": character " << int(character) << " attribute "
                          << int(cellAttribute(cells.cells[k])) << " reads back as U+" << std::hex
                          << int(shown[k].Char.UnicodeChar) << " attribute " << shown[k].Attributes
                          << (++wrong > 5 ? " (and more)" : "");
        // The sixth wrong cell is reported with "(and more)" and ends the loop, so a wholly wrong
        // screen does not give thousands of failures.
        if (wrong > 5)
            break;
    }

    // Bytes B0 and DB are code page 437 and must arrive as U+2591 and U+2588. The tab has to
    // vanish rather than turn into a space, or two spaces would stand before "with".
    setTerminalTitle("a\x01 title\t with \xB0\xDB glyphs");
    EXPECT_EQ(consoleTitle(), L"a title with \u2591\u2588 glyphs") << "control characters left out";
    EXPECT_EQ(inputMode() & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);

    restoreTerminal();
    EXPECT_TRUE(markedScreenShown()) << "the screen shown before must be shown again";
    EXPECT_EQ(consoleTitle(), L"the title before");
    EXPECT_EQ(inputMode(), modeBefore);
    restoreTerminal(); // a second time does nothing
    EXPECT_TRUE(markedScreenShown());
}

TEST_F(ConsoleScreen, ComesBackOnEveryWayOut) {
    struct Case {
        const char* way;
        // Either status passes. Where only one is right, both fields hold the same value.
        DWORD status, orStatus;
    };
    const Case cases[] = {
        {"exit", 0, 0},
        {"abort", 3, 3},                  // the C runtime's status for abort()
        {"crash", 0xC0000005, 0xC0000005}, // STATUS_ACCESS_VIOLATION
        // The default control handler ends the process: with STATUS_CONTROL_C_EXIT on
        // Windows, with 0 under Wine (console_child returns 2 if it is not ended).
        {"control-c", STATUS_CONTROL_C_EXIT, 0},
    };
    for (const Case& c : cases) {
        // Title, mark and mode are set or read anew for each way out, so a console left wrong by
        // one case is not taken for the state before the next.
        SetConsoleTitleW(L"the title before");
        markShownScreen();
        const DWORD modeBefore = inputMode();
        // The quotes keep a path with spaces in one piece. CreateProcessW may write into the
        // command line, so it gets a string of its own.
        std::wstring command = std::wstring(L"\"") + ZORA6_CONSOLE_CHILD + L"\" " + wide(c.way);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The Ctrl-C event reaches every process on the console: this one lets it pass.
        SetConsoleCtrlHandler(ignoreControl, TRUE);
        // With no creation flags the child shares this console, which is what the checks after it
        // rely on. A handler function is not inherited, so ignoreControl does not shield the child
        // from its own Ctrl-C.
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << c.way;
        // Longer than the 10 seconds the child sleeps after sending Ctrl-C, so a child that
        // survives the event shows up as status 2 and not as a timeout.
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << c.way;
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        // Removed only once the child has ended, since the event is sent while it runs.
        SetConsoleCtrlHandler(ignoreControl, FALSE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_TRUE(status == c.status || status == c.orStatus) << c.way << ": status " << status;
        EXPECT_TRUE(markedScreenShown()) << c.way << ": the screen shown before must be shown again";
        EXPECT_EQ(consoleTitle(), L"the title before") << c.way;
        EXPECT_EQ(inputMode(), modeBefore) << c.way;
    }
}

} // namespace
} // namespace zora6
