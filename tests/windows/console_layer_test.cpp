// The Windows console layer in a real console (Wine's, on a pseudo-terminal: the tests run
// through in_a_console.py): which console events are key presses, the wait for a key, the
// cells as the console holds them, the title, and the console put back on every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/windows/console_ways.h"

namespace zora6 {
namespace {

using Clock = std::chrono::steady_clock;

// Builds one key record as the console would queue it. The record starts zeroed, so the scan code
// stays 0. A key that types nothing, such as Shift or an arrow, is given character 0 and is told
// apart by its virtual key code alone.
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

// A record that is no key event, for the cases where the key test has to step over it.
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

// Opens the console by name, whatever the standard handles point at. CONOUT$ gives the screen
// buffer that is active at the moment of the call, so the helpers below open it afresh each time.
// Reading as well as writing is asked for because cells and modes are read back. The caller closes
// the handle.
HANDLE openConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The console's input as a descriptor, the way the terminal layer hands it to the key test.
class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override {
        input = openConsole(L"CONIN$");
        ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console: run through in_a_console.py";
        // From here the descriptor owns the handle: closing fd closes input too, so input must not
        // be passed to CloseHandle.
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY);
        ASSERT_GE(fd, 0);
        // The mode the terminal layer sets: Ctrl-C is a key record, not a signal.
        GetConsoleMode(input, &savedMode);
        // None of the processed, line, echo, window or mouse input bits is in this value, so
        // setting it turns them off.
        SetConsoleMode(input, ENABLE_EXTENDED_FLAGS);
        // Events left from before, such as the release of the key that started the run, would
        // otherwise be counted by the test.
        FlushConsoleInputBuffer(input);
    }
    // Drops unread test keys so that the next reader of the console does not get them. The mode
    // goes back before _close, which ends the life of the handle as well.
    void TearDown() override {
        FlushConsoleInputBuffer(input);
        SetConsoleMode(input, savedMode);
        _close(fd);
    }
    // Queues the records behind those already waiting, in the order given. An empty vector writes
    // nothing and expects a count of 0. A failed ASSERT returns from this helper only, not from
    // the test that called it.
    void send(const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                                       &written));
        ASSERT_EQ(written, records.size());
    }
    // Counts unread records of every kind, key presses or not, and takes none of them off the
    // queue.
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
    // The modifier and lock keys have to be refused although their records say key down, and the
    // arrow has to be accepted although its character is 0, so neither field can decide alone.
    const Case cases[] = {
        {"nothing", {}, false},
        {"a key going up (the Enter that started the program)",
         {key(VK_RETURN, L'\r', false)},
         false},
        {"modifier and lock keys alone",
         {key(VK_SHIFT, 0, true), key(VK_CONTROL, 0, true), key(VK_MENU, 0, true),
          key(VK_CAPITAL, 0, true), key(VK_LWIN, 0, true)},
         false},
        {"focus and mouse events", {focus(), mouseMove()}, false},
        {"a letter", {key('X', L'x', true)}, true},
        {"Escape", {key(VK_ESCAPE, 0x1B, true)}, true},
        {"an arrow key (no character)", {key(VK_LEFT, 0, true)}, true},
        {"Ctrl-C, which is a key while the console is ours",
         {key('C', 0x03, true, LEFT_CTRL_PRESSED)},
         true},
        {"a letter behind releases and a focus event",
         {key(VK_RETURN, L'\r', false), focus(), key(VK_SHIFT, 0, true),
          key('Q', L'Q', true, SHIFT_PRESSED)},
         true},
    };
    // Each case starts from an empty queue, or a key kept by the case before would answer for it.
    // In the last case four records go in: the release, the focus event and Shift are dropped, and
    // only the Q remains.
    for (const Case& c : cases) {
        FlushConsoleInputBuffer(input);
        send(c.events);
        EXPECT_EQ(keyWaiting(fd), c.keyPress) << c.what;
        if (c.keyPress) {
            // A second call has to give the same answer, because the first may only look at the
            // key and not take it.
            EXPECT_TRUE(keyWaiting(fd)) << c.what << ": the key must stay waiting";
            EXPECT_EQ(waiting(), 1u) << c.what << ": what is no key press is dropped, the key kept";
        } else {
            EXPECT_EQ(waiting(), 0u) << c.what << ": what is no key press is dropped";
        }
    }
}

TEST_F(ConsoleInput, TheWaitEndsOnAKeyPressAndOnNothingElse) {
    // Runs waitForKey while a second thread sends the records 40 ms later, so that they arrive
    // during the wait and not before it. It returns how long the wait took in milliseconds and
    // puts the answer in pressed.
    auto timed = [&](const std::vector<INPUT_RECORD>& later, int timeoutMs, bool& pressed) {
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (!later.empty())
                send(later);
        });
        const auto start = Clock::now();
        pressed = waitForKey(fd, timeoutMs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The time is taken before the join, so the typist's own end is not measured. The join has
        // to come before the return, because the thread uses later by reference.
        typist.join();
        return ms;
    };
    // Starts as true so that the first EXPECT_FALSE can only pass if the wait really stored its
    // answer.
    bool pressed = true;
    // The bound of 150 for a 200 ms timeout leaves room for coarse timers. In the next call, a
    // wait ended by the events sent at 40 ms would come in well below it.
    EXPECT_GE(timed({}, 200, pressed), 150) << "no input: the whole timeout";
    EXPECT_FALSE(pressed);
    EXPECT_GE(timed({key(VK_RETURN, L'\r', false), focus(), key(VK_SHIFT, 0, true)}, 200, pressed),
              150)
        << "events that are no key press must not end the wait";
    EXPECT_FALSE(pressed);
    // Half of the 5000 ms timeout is far more than the 40 ms delay needs, even on a slow machine,
    // yet still shows that the key ended the wait and not the timeout.
    EXPECT_LT(timed({key('X', L'x', true)}, 5000, pressed), 2500) << "a key press ends the wait";
    EXPECT_TRUE(pressed);
    EXPECT_EQ(waiting(), 1u) << "and is still waiting";
}

TEST(KeysFromAPipe, SeenWithoutReadingThemUntilTheWriterGoes) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // The descriptor owns the read end from here, so only _close(fd) closes it. The write end
    // stays a plain handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(keyWaiting(fd));
    EXPECT_FALSE(waitForKey(fd, 30));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd, "q", 1, &written, nullptr));
    // Both calls must leave the byte in the pipe: the _read below still has to get it.
    EXPECT_TRUE(keyWaiting(fd));
    EXPECT_TRUE(waitForKey(fd, 1000));
    char byte = 0;
    ASSERT_EQ(_read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'q');
    // This is the only write end, so closing it breaks the pipe, which has also been emptied by
    // the read. That is end of input, which must not be taken for a key.
    CloseHandle(writeEnd);
    EXPECT_FALSE(keyWaiting(fd)) << "the writer is gone: end of input, no key";
    _close(fd);
    // An invalid descriptor has to answer no as well.
    EXPECT_FALSE(keyWaiting(-1));
}

// For short texts only: at most 63 UTF-16 units and the terminating null fit. The -1 makes the
// conversion run up to and including the null.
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
// The number of characters without the terminating null: the array has 29 elements, the mark 28.
constexpr DWORD kMarkLength = sizeof kMark / sizeof kMark[0] - 1;

// Writes the characters straight into the active screen buffer at column 0, row 0, leaving
// attributes and cursor alone. Call it before openTerminal, so that markedScreenShown can tell
// afterwards whether the same screen is back.
void markShownScreen() {
    const HANDLE screen = openConsole(L"CONOUT$");
    DWORD written = 0;
    WriteConsoleOutputCharacterW(screen, kMark, kMarkLength, COORD{0, 0}, &written);
    CloseHandle(screen);
}

// Reads the top left of whichever screen buffer is active now. If another buffer were still shown,
// or the first one had been overwritten there, the mark would not be found.
bool markedScreenShown() {
    const HANDLE screen = openConsole(L"CONOUT$");
    wchar_t text[kMarkLength] = {};
    DWORD read = 0;
    // The text has no terminating null, so the string is built from the count read. A short or
    // failed read counts as no mark.
    const bool marked =
        ReadConsoleOutputCharacterW(screen, text, kMarkLength, COORD{0, 0}, &read) &&
        read == kMarkLength && std::wstring(text, read) == kMark;
    CloseHandle(screen);
    return marked;
}

// TRUE tells the system that the event is dealt with, so the default handler does not end the test
// program. A handler function is not inherited by a child process, whereas ignoring Ctrl-C by a
// null handler would be, and would keep the child from being ended.
BOOL WINAPI ignoreControl(DWORD) { return TRUE; }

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
        // Saved before the first assertion, because TearDown runs even when SetUp fails and puts
        // this value back.
        savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        console = openConsole(L"CONOUT$");
        ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: run through in_a_console.py";
        SetStdHandle(STD_OUTPUT_HANDLE, console);
    }
    void TearDown() override {
        // Standard output is switched back first, so that it does not name a closed handle.
        SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
        CloseHandle(console);
    }
    HANDLE savedOutput = INVALID_HANDLE_VALUE, console = INVALID_HANDLE_VALUE;
};

// The console's size, window, mode and cursor: what the show must leave as it found.
struct ScreenState {
    // The size of the whole screen buffer; window is the part of it in view, with inclusive edges.
    COORD size{};
    SMALL_RECT window{};
    DWORD mode = 0;
    CONSOLE_CURSOR_INFO cursor{};
    // Compared field by field, since the Windows structures have no equality of their own.
    // EXPECT_EQ uses this, and the operator below to print both states when they differ.
    bool operator==(const ScreenState& o) const {
        return size.X == o.size.X && size.Y == o.size.Y && window.Left == o.window.Left &&
               window.Top == o.window.Top && window.Right == o.window.Right &&
               window.Bottom == o.window.Bottom && mode == o.mode &&
               cursor.dwSize == o.cursor.dwSize && cursor.bVisible == o.cursor.bVisible;
    }
};

std::ostream& operator<<(std::ostream& out, const ScreenState& s) {
    return out << s.size.X << "x" << s.size.Y << " window " << s.window.Left << "," << s.window.Top
               << "-" << s.window.Right << "," << s.window.Bottom << " mode " << s.mode
               << " cursor " << s.cursor.dwSize << (s.cursor.bVisible ? " shown" : " hidden");
}

ScreenState screenState() {
    const HANDLE screen = openConsole(L"CONOUT$");
    ScreenState state;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    state.size = info.dwSize;
    state.window = info.srWindow;
    GetConsoleMode(screen, &state.mode);
    GetConsoleCursorInfo(screen, &state.cursor);
    CloseHandle(screen);
    return state;
}

windows::ColourTable colourTable() {
    const HANDLE screen = openConsole(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    // The call fails unless the structure's size is filled in beforehand.
    info.cbSize = sizeof info;
    GetConsoleScreenBufferInfoEx(screen, &info);
    CloseHandle(screen);
    windows::ColourTable table{};
    std::copy(std::begin(info.ColorTable), std::end(info.ColorTable), table.begin());
    return table;
}

// The console shown now made columns x rows, its window the whole buffer.
void sizeConsole(int columns, int rows) {
    const HANDLE screen = openConsole(L"CONOUT$");
    const SMALL_RECT smallest{0, 0, 0, 0};
    // The order matters: a buffer cannot be made smaller than its window, nor a window larger than
    // its buffer. So the window shrinks to one cell, the buffer takes its new size, and the window
    // then grows to fill it.
    SetConsoleWindowInfo(screen, TRUE, &smallest);
    SetConsoleScreenBufferSize(screen,
                               COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
    // The edges are inclusive: 80 columns and 25 rows give right 79 and bottom 24.
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(screen, TRUE, &window);
    CloseHandle(screen);
}

// Returns the cells row by row from the top left, so that column c of row r is at r * columns + c.
// Cells that could not be read stay zero.
std::vector<CHAR_INFO> readScreen(int columns, int rows) {
    const HANDLE screen = openConsole(L"CONOUT$");
    std::vector<CHAR_INFO> shown(static_cast<std::size_t>(columns * rows));
    SMALL_RECT region{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    ReadConsoleOutputW(screen, shown.data(),
                       COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, COORD{0, 0},
                       &region);
    CloseHandle(screen);
    return shown;
}

// Every character code and every attribute: cell k holds character k % 256 and attribute
// (k / 256 + 7 k) % 256, so that all 256 attributes occur with many characters.
CellBuffer everyCell() {
    CellBuffer cells{};
    // Cell 300 gets character 44 and attribute (1 + 2100) % 256 = 53, while cell 44, with the same
    // character, gets 52. Without the k / 256 term both would have the same attribute, because 7 *
    // 256 is a multiple of 256.
    for (int k = 0; k < kCellCount; ++k)
        cells.cells[k] = makeCell(static_cast<std::uint8_t>(k % 256),
                                  static_cast<std::uint8_t>((k / 256 + 7 * k) % 256));
    return cells;
}

// Cell k as the console holds it, or a line on what differs.
std::string cellDiffers(const CHAR_INFO& shown, Cell cell, int k) {
    const std::uint8_t character = cellCharacter(cell);
    // Character 0 is expected on the console as a space; the others as the first UTF-16 unit of
    // their glyph.
    const std::wstring glyph = character == 0 ? L" " : wide(glyphUtf8(character));
    // The whole attribute word is compared, so a stray bit above the low eight is a difference
    // too.
    if (shown.Char.UnicodeChar == glyph[0] && shown.Attributes == cellAttribute(cell))
        return "";
    return "cell " + std::to_string(k) + ": character " + std::to_string(character) +
           " attribute " + std::to_string(cellAttribute(cell)) + " reads back as " +
           std::to_string(shown.Char.UnicodeChar) + " attribute " +
           std::to_string(shown.Attributes);
}

TEST_F(ConsoleScreen, WithStandardOutputElsewhereTheShowIsDrawnOnTheConsole) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // With the console exactly the size of the picture, cell k of the buffer is element k of
    // readScreen.
    sizeConsole(kCellColumns, kCellRows);
    markShownScreen();
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // as in zora6.exe > file, or from mintty
    EXPECT_EQ(terminalProblem(), "");
    ASSERT_TRUE(openTerminal());
    const CellBuffer cells = everyCell();
    presentTerminal(cells);
    const std::vector<CHAR_INFO> shown = readScreen(kCellColumns, kCellRows);
    // Stops after five wrong cells, so that a general failure does not print a line for each cell.
    // The ++wrong is never zero here; it only counts.
    for (int k = 0, wrong = 0; k < kCellCount && wrong < 5; ++k) {
        const std::string differs = cellDiffers(shown[k], cells.cells[k], k);
        if (!differs.empty() && ++wrong)
            ADD_FAILURE() << differs;
    }
    restoreTerminal();
    EXPECT_TRUE(markedScreenShown());
    DWORD waiting = 0;
    // Peeking gives the number of bytes in the pipe without blocking, which a read of an empty
    // pipe would do.
    ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 0u) << "nothing goes to standard output";
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

TEST_F(ConsoleScreen, HoldsEveryCellAsWrittenThenTheConsoleComesBack) {
    sizeConsole(kCellColumns, kCellRows);
    EXPECT_EQ(terminalProblem(), "");
    // A known title, the mark and the states below are all taken before openTerminal, as the
    // values that restoreTerminal has to bring back.
    SetConsoleTitleW(L"the title before");
    markShownScreen();
    const DWORD modeBefore = inputMode();
    const ScreenState before = screenState();
    const windows::ColourTable tableBefore = colourTable();
    std::vector<windows::ColourTable> tablesGiven;
    // From here each colour table the layer gives to the console is also added to this vector: one
    // is expected on opening and a second on restoring.
    windows::recordColourTables(&tablesGiven);
    ASSERT_TRUE(openTerminal());
    EXPECT_EQ(windows::consoleWay(), windows::ConsoleWay::Cells)
        << "Wine's console prints sequences";
    // The console's colours as the shade table assumes them (Windows 10's default table is
    // another). Wine keeps its own table whatever it is given: only what is given is seen.
    windows::ColourTable palette{};
    for (int i = 0; i < 16; ++i)
        palette[i] = RGB(consoleRgb(i).red, consoleRgb(i).green, consoleRgb(i).blue);
    ASSERT_EQ(tablesGiven.size(), 1u);
    EXPECT_EQ(tablesGiven[0], palette);

    const CellBuffer cells = everyCell();
    presentTerminal(cells);
    const ScreenState during = screenState();
    EXPECT_EQ(during.size.X, kCellColumns);
    EXPECT_EQ(during.size.Y, kCellRows);
    EXPECT_FALSE(during.cursor.bVisible);
    const std::vector<CHAR_INFO> shown = readScreen(kCellColumns, kCellRows);
    for (int k = 0, wrong = 0; k < kCellCount && wrong < 5; ++k) {
        const std::string differs = cellDiffers(shown[k], cells.cells[k], k);
        if (!differs.empty() && ++wrong)
            ADD_FAILURE() << differs;
    }

    // The bytes 0xB0 and 0xDB are character codes as in the cells and have to arrive as U+2591 and
    // U+2588. The control characters 0x01 and tab go without a space in their place.
    setTerminalTitle("a\x01 title\t with \xB0\xDB glyphs - ESC quits");
    EXPECT_EQ(consoleTitle(), L"a title with \u2591\u2588 glyphs - any key quits")
        << "control characters left out, any key named";
    EXPECT_EQ(inputMode() & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);

    restoreTerminal();
    EXPECT_TRUE(markedScreenShown()) << "the screen shown before must be shown again";
    EXPECT_EQ(consoleTitle(), L"the title before");
    EXPECT_EQ(inputMode(), modeBefore);
    EXPECT_EQ(screenState(), before) << "size, window, mode and cursor as they were";
    ASSERT_EQ(tablesGiven.size(), 2u);
    EXPECT_EQ(tablesGiven[1], tableBefore) << "the colour table as it was";
    EXPECT_EQ(colourTable(), tableBefore);
    // The recorder was given the address of a local vector, so it is taken off before that vector
    // goes away.
    windows::recordColourTables(nullptr);
    restoreTerminal(); // a second time does nothing
    EXPECT_TRUE(markedScreenShown());
}

// In records, a console of any size shows the whole picture centred: 1:1 where it has room,
// else in half blocks (the cells of the POSIX build's 16-colour half blocks: the console's
// colour index of each half, the upper one as the foreground of U+2580).
TEST_F(ConsoleScreen, AnySizeShowsTheWholePictureCentred) {
    struct Case {
        int columns, rows;
        int left, top, width, height; // where the picture lands
        bool halfBlocks;
    };
    // The margins are half of the room left over, rounded down: 120 x 30 with an 80 x 25 picture
    // gives left (120 - 80) / 2 = 20 and top (30 - 25) / 2 = 2.
    const Case cases[] = {
        {100, 60, 10, 5, 80, 50, false},
        {80, 25, 0, 0, 80, 25, true},
        {120, 30, 20, 2, 80, 25, true},
    };
    // One colour per cell row, in a pattern of whole and shaded cells: in half blocks each
    // terminal row shows two cell rows, the upper as the foreground.
    CellBuffer cells{};
    // Full blocks in colours 1 to 15 by row: row 0 has 1, row 14 has 15, row 15 has 1 again.
    // Neighbouring rows always differ, so swapped or shifted halves show up, and colour 0 is left
    // to the margins.
    for (int k = 0; k < kCellCount; ++k)
        cells.cells[k] = makeCell(219, static_cast<std::uint8_t>(k / kCellColumns % 15 + 1));
    for (const Case& c : cases) {
        sizeConsole(c.columns, c.rows);
        const ScreenState before = screenState();
        TerminalOptions options;
        // The layer must fit the picture to the console as it is, not resize the console to the
        // picture.
        options.resizeWindow = false;
        ASSERT_TRUE(openTerminal(options));
        presentTerminal(cells);
        const ScreenState during = screenState();
        const std::vector<CHAR_INFO> shown = readScreen(c.columns, c.rows);
        restoreTerminal();
        EXPECT_EQ(during.size.X, c.columns) << c.columns << "x" << c.rows;
        EXPECT_EQ(during.size.Y, c.rows) << c.columns << "x" << c.rows;
        int wrong = 0;
        for (int r = 0; r < c.rows; ++r) {
            for (int col = 0; col < c.columns; ++col) {
                const CHAR_INFO& cell = shown[static_cast<std::size_t>(r * c.columns + col)];
                // Position within the picture; negative or past its size in the margins, where a
                // space with attribute 0 is wanted.
                const int pr = r - c.top, pc = col - c.left;
                wchar_t glyph = L' ';
                WORD attribute = 0;
                if (pr >= 0 && pr < c.height && pc >= 0 && pc < c.width) {
                    if (c.halfBlocks) {
                        glyph = 0x2580;
                        // The upper row's colour is the low four bits and the lower row's the next
                        // four. For pr = 7 these are rows 14 and 15, colours 15 and 1, so the
                        // attribute is 15 | 1 << 4 = 31.
                        attribute =
                            static_cast<WORD>((2 * pr % 15 + 1) | ((2 * pr + 1) % 15 + 1) << 4);
                    } else {
                        glyph = 0x2588;
                        attribute = static_cast<WORD>(pr % 15 + 1);
                    }
                }
                // Only the first three wrong cells of each size are reported.
                if ((cell.Char.UnicodeChar != glyph || cell.Attributes != attribute) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << c.columns << "x" << c.rows << " row " << r << " column " << col
                                  << ": U+" << std::hex << int(cell.Char.UnicodeChar)
                                  << " attribute " << cell.Attributes << ", wanted U+" << int(glyph)
                                  << " attribute " << attribute << std::dec;
            }
        }
        EXPECT_EQ(screenState(), before) << c.columns << "x" << c.rows;
    }
}

TEST_F(ConsoleScreen, ComesBackOnEveryWayOut) {
    struct Case {
        const char* way;
        DWORD status, orStatus;
    };
    // Each way out has two accepted statuses, which are the same where nothing depends on the
    // system.
    const Case cases[] = {
        {"exit", 0, 0},
        {"abort", 3, 3},                   // the C runtime's status for abort()
        {"crash", 0xC0000005, 0xC0000005}, // STATUS_ACCESS_VIOLATION
        // The default control handler ends the process: with STATUS_CONTROL_C_EXIT on
        // Windows, with 0 under Wine (console_child returns 2 if it is not ended).
        {"control-c", STATUS_CONTROL_C_EXIT, 0},
    };
    for (const Case& c : cases) {
        // Title and mark are set anew for each way, so that no round can pass on what an earlier
        // one left behind.
        SetConsoleTitleW(L"the title before");
        markShownScreen();
        const DWORD modeBefore = inputMode();
        // The path is quoted in case it holds spaces. The string is not const because
        // CreateProcessW may write into the command line it is given.
        std::wstring command = std::wstring(L"\"") + ZORA6_CONSOLE_CHILD + L"\" " + wide(c.way);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The Ctrl-C event reaches every process on the console: this one lets it pass.
        SetConsoleCtrlHandler(ignoreControl, TRUE);
        // With no creation flags the child joins this console and its Ctrl-C group. In a console
        // of its own it would never touch the screen checked below.
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process))
            << c.way;
        // Longer than the 10 seconds the child sleeps after raising Ctrl-C, so a child that is not
        // ended by the event still finishes in time and is found out by its status 2.
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << c.way;
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        SetConsoleCtrlHandler(ignoreControl, FALSE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_TRUE(status == c.status || status == c.orStatus) << c.way << ": status " << status;
        // Checked only after the child has ended, so what is seen is what it left behind.
        EXPECT_TRUE(markedScreenShown())
            << c.way << ": the screen shown before must be shown again";
        EXPECT_EQ(consoleTitle(), L"the title before") << c.way;
        EXPECT_EQ(inputMode(), modeBefore) << c.way;
    }
}

} // namespace
} // namespace zora6
