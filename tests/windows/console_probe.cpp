// Runs a console program in this console and reports what it did to the console, for the
// console test under Wine:
//
//   console_probe OUT_DIR AFTER_MS program [arguments...]
//
// The probe first marks the console's screen (a word at its top left), so that it can tell
// later whether that screen is shown again. AFTER_MS milliseconds after the program first
// shows an 80 x 50 screen with shade characters on it, the program is stopped (its threads
// suspended) so that the screen holds still, and the probe writes
//   OUT_DIR/before.txt  first of all, the console's title, screen buffer size, window, output
//                       mode and cursor
//   OUT_DIR/cells.bin   the 4000 cells read back from the screen (ReadConsoleOutputW) in the
//                       CellBuffer's layout: code page 437 character + 256 x attribute, LE
//   OUT_DIR/during.txt  the title, the screen buffer's size and the cursor's visibility
// then waits for OUT_DIR/resume (the test looks at the terminal meanwhile), lets the program
// go on and waits for it to end, which a key typed into the console should make it do:
//   OUT_DIR/after.txt   the program's exit status, the title, the screen buffer's size,
//                       window, output mode and cursor, and whether the marked screen is shown
// and the program's standard error is OUT_DIR/stderr.txt.
// Status 0 when all of that could be done, 1 with one line on stderr otherwise.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "core/frame.h"
#include "display/cell_encoder.h"

namespace {

using namespace zora6;

constexpr DWORD kShowTimeoutMs = 60000; // Wine's first start of its services and sound is slow
constexpr DWORD kSettleMs = 300;        // for the console's host to draw the last frame
constexpr DWORD kResumeTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 30000;
constexpr wchar_t kMark[] = L"console_probe";
constexpr DWORD kMarkLength = sizeof kMark / sizeof kMark[0] - 1;

std::string outDir;

int fail(const std::string& what) {
    std::fprintf(stderr, "console_probe: %s (error %lu)\n", what.c_str(), GetLastError());
    return 1;
}

bool writeFile(const std::string& name, const void* data, std::size_t size) {
    std::FILE* f = std::fopen((outDir + "/" + name).c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool fileExists(const std::string& name) {
    return GetFileAttributesA((outDir + "/" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string utf8(const wchar_t* text) {
    char bytes[4096];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return length > 0 ? std::string(bytes, static_cast<std::size_t>(length - 1)) : std::string();
}

std::string title() {
    wchar_t text[1024];
    return GetConsoleTitleW(text, 1024) > 0 ? utf8(text) : std::string();
}

// The screen buffer being shown (CONOUT$ is always the active one); closed by the caller.
HANDLE activeScreen() {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string sizeOf(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return "unknown";
    return std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y);
}

// What the show must leave as it found it: the window, the output mode and the cursor.
std::string stateOf(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    DWORD mode = 0;
    CONSOLE_CURSOR_INFO cursor{};
    if (!GetConsoleScreenBufferInfo(screen, &info) || !GetConsoleMode(screen, &mode) ||
        !GetConsoleCursorInfo(screen, &cursor))
        return "unknown";
    return "window=" + std::to_string(info.srWindow.Left) + "," +
           std::to_string(info.srWindow.Top) + "-" + std::to_string(info.srWindow.Right) + "," +
           std::to_string(info.srWindow.Bottom) + "\nmode=" + std::to_string(mode) +
           "\ncursor=" + std::to_string(cursor.dwSize) + (cursor.bVisible ? " shown" : " hidden");
}

// The console glyph of each code page 437 character, as the encoder gives it, backwards.
struct GlyphIndex {
    std::vector<std::pair<wchar_t, std::uint8_t>> entries;
    GlyphIndex() {
        for (int c = 1; c < 256; ++c) {
            wchar_t wide[2] = {0, 0};
            if (MultiByteToWideChar(CP_UTF8, 0, glyphUtf8(static_cast<unsigned char>(c)), -1, wide,
                                    2) == 2)
                entries.emplace_back(wide[0], static_cast<std::uint8_t>(c));
        }
    }
    // A space reads back as character 0, the only code the show writes that shows as one.
    bool find(wchar_t glyph, std::uint8_t& code) const {
        if (glyph == L' ') {
            code = 0;
            return true;
        }
        for (const auto& [wide, character] : entries)
            if (wide == glyph) {
                code = character;
                return true;
            }
        return false;
    }
};

bool readCells(HANDLE screen, std::vector<CHAR_INFO>& records) {
    records.assign(kCellCount, CHAR_INFO{});
    SMALL_RECT region{0, 0, kCellColumns - 1, kCellRows - 1};
    return ReadConsoleOutputW(screen, records.data(), COORD{kCellColumns, kCellRows}, COORD{0, 0},
                              &region) &&
           region.Right == kCellColumns - 1 && region.Bottom == kCellRows - 1;
}

bool isShade(wchar_t glyph) { return glyph >= 0x2591 && glyph <= 0x2593; } // ░ ▒ ▓

// The program's screen: 80 x 50 with shade characters on it.
bool showing(std::vector<CHAR_INFO>& records) {
    const HANDLE screen = activeScreen();
    if (screen == INVALID_HANDLE_VALUE)
        return false;
    bool shown = sizeOf(screen) == "80x50" && readCells(screen, records);
    if (shown) {
        int shades = 0;
        for (const CHAR_INFO& record : records)
            shades += isShade(record.Char.UnicodeChar);
        shown = shades > 0;
    }
    CloseHandle(screen);
    return shown;
}

// Every thread of the process suspended (stop) or resumed.
void suspendProcess(DWORD processId, bool stop) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            if (stop)
                SuspendThread(thread);
            else
                ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

bool waitFor(const std::string& name, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        if (fileExists(name))
            return true;
        Sleep(50);
    }
    return fileExists(name);
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) {
        std::fputs("usage: console_probe OUT_DIR AFTER_MS program [arguments...]\n", stderr);
        return 2;
    }
    outDir = utf8(argv[1]);
    const DWORD afterMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    // The program's command line: everything after AFTER_MS, as it was given.
    std::wstring commandLine = GetCommandLineW();
    const std::wstring delay = std::wstring(L" ") + argv[2] + L" ";
    const std::size_t at = commandLine.find(delay, commandLine.find(argv[1]));
    if (at == std::wstring::npos)
        return fail("the command line does not hold AFTER_MS");
    commandLine = commandLine.substr(at + delay.size());
    while (!commandLine.empty() && (commandLine[0] == L' ' || commandLine[0] == L'"'))
        commandLine.erase(0, 1);

    const HANDLE original = activeScreen();
    DWORD written = 0;
    WriteConsoleOutputCharacterW(original, kMark, kMarkLength, COORD{0, 0}, &written);
    const std::string before =
        "title=" + title() + "\nsize=" +
        (original != INVALID_HANDLE_VALUE ? sizeOf(original) + "\n" + stateOf(original) : "none") +
        "\n";
    if (original != INVALID_HANDLE_VALUE)
        CloseHandle(original);
    if (!writeFile("before.txt", before.data(), before.size()))
        return fail("cannot write into " + outDir);

    // The program's standard error goes to OUT_DIR/stderr.txt: what it prints after the show
    // (its note on a machine without a sound device) would otherwise land on the console over
    // the mark, since Wine's console puts the cursor back at the top left.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE errors =
        CreateFileA((outDir + "/stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors == INVALID_HANDLE_VALUE)
        return fail("cannot write into " + outDir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(errors);
    if (!started)
        return fail("cannot start the program");

    std::vector<CHAR_INFO> records;
    DWORD waited = 0;
    while (!showing(records)) {
        if (waited >= kShowTimeoutMs || WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            return fail("the program never showed an 80x50 screen of shade characters");
        waited += 50;
    }
    Sleep(afterMs);
    suspendProcess(process.dwProcessId, true);
    Sleep(kSettleMs);

    const HANDLE screen = activeScreen();
    if (screen == INVALID_HANDLE_VALUE || !readCells(screen, records))
        return fail("cannot read the screen back");
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(screen, &cursor);
    const std::string during = "title=" + title() + "\nsize=" + sizeOf(screen) +
                               "\ncursor-visible=" + (cursor.bVisible ? "1" : "0") + "\n";
    CloseHandle(screen);

    const GlyphIndex glyphs;
    std::vector<std::uint8_t> cells;
    for (const CHAR_INFO& record : records) {
        std::uint8_t code = 0;
        if (!glyphs.find(record.Char.UnicodeChar, code))
            return fail("a cell shows a character outside code page 437");
        cells.push_back(code);
        cells.push_back(static_cast<std::uint8_t>(record.Attributes & 0xFF));
    }
    if (!writeFile("cells.bin", cells.data(), cells.size()) ||
        !writeFile("during.txt", during.data(), during.size()))
        return fail("cannot write into " + outDir);

    waitFor("resume", kResumeTimeoutMs);
    suspendProcess(process.dwProcessId, false);
    if (WaitForSingleObject(process.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return fail("the program did not end on the key");
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    const HANDLE shown = activeScreen();
    wchar_t mark[kMarkLength] = {};
    DWORD read = 0;
    const bool marked = ReadConsoleOutputCharacterW(shown, mark, kMarkLength, COORD{0, 0}, &read) &&
                        read == kMarkLength && std::wmemcmp(mark, kMark, kMarkLength) == 0;
    const std::string after =
        "status=" + std::to_string(status) + "\ntitle=" + title() + "\nsize=" +
        (shown != INVALID_HANDLE_VALUE ? sizeOf(shown) + "\n" + stateOf(shown) : "none") +
        "\nmarked-screen-shown=" + (marked ? "1" : "0") + "\n";
    if (shown != INVALID_HANDLE_VALUE)
        CloseHandle(shown);
    if (!writeFile("after.txt", after.data(), after.size()))
        return fail("cannot write into " + outDir);
    return 0;
}
