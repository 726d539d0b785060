// Runs a program in this console, which has a window (Wine's console window under Xvfb), and
// reports what it did to the window and the screen, for the console window test:
//
//   window_probe OUT_DIR program [arguments...]
//
//   OUT_DIR/before.txt  the window (rectangle, maximised, shown) and the screen (buffer, window)
//   OUT_DIR/during.txt  once the window is maximised and the program's screen fills the
//                       largest window the console can have: the same, the largest size,
//                       and the box of the cells the picture covers (non-blank cells)
//   OUT_DIR/after.txt   once the program has ended: the same as before, and its exit status
// Status 0 when all of that could be done, 1 with one line on stderr otherwise.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string outDir;

int fail(const std::string& what) {
    std::fprintf(stderr, "window_probe: %s (error %lu)\n", what.c_str(), GetLastError());
    return 1;
}

bool writeFile(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((outDir + "/" + name).c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

HANDLE activeScreen() {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string rect(long left, long top, long right, long bottom) {
    return std::to_string(left) + "," + std::to_string(top) + "-" + std::to_string(right) + "," +
           std::to_string(bottom);
}

// The window and the screen shown now.
std::string state(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    std::string text = "window-rect=" + rect(frame.left, frame.top, frame.right, frame.bottom) +
                       "\nmaximised=" + (IsZoomed(window) ? "1" : "0") +
                       "\nshown=" + (IsWindowVisible(window) ? "1" : "0") + "\n";
    const HANDLE screen = activeScreen();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info))
        text +=
            "size=" + std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y) +
            "\nscreen-window=" +
            rect(info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom) +
            "\n";
    CloseHandle(screen);
    return text;
}

// The box (left, top, right, bottom) of the non-blank cells of the screen shown, or "none".
std::string pictureBox() {
    const HANDLE screen = activeScreen();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string box = "none";
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        const int columns = info.dwSize.X, rows = info.dwSize.Y;
        std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns * rows));
        SMALL_RECT region{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
        if (ReadConsoleOutputW(screen, cells.data(), COORD{info.dwSize.X, info.dwSize.Y},
                               COORD{0, 0}, &region)) {
            int left = columns, top = rows, right = -1, bottom = -1;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    const CHAR_INFO& cell = cells[static_cast<std::size_t>(r * columns + c)];
                    if (cell.Char.UnicodeChar != L' ' || cell.Attributes != 0) {
                        left = c < left ? c : left;
                        right = c > right ? c : right;
                        top = r < top ? r : top;
                        bottom = r > bottom ? r : bottom;
                    }
                }
            if (right >= 0)
                box = rect(left, top, right, bottom);
        }
    }
    CloseHandle(screen);
    return box;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fputs("usage: window_probe OUT_DIR program [arguments...]\n", stderr);
        return 2;
    }
    char dir[4096];
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, dir, sizeof dir, nullptr, nullptr);
    outDir = dir;
    std::wstring commandLine;
    for (int k = 2; k < argc; ++k)
        commandLine += std::wstring(k > 2 ? L" \"" : L"\"") + argv[k] + L"\"";

    const HWND window = GetConsoleWindow();
    if (!window)
        return fail("the console has no window");
    if (!writeFile("before.txt", state(window)))
        return fail("cannot write into " + outDir);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return fail("cannot start the program");

    // The program's screen grown to the largest window: it maximised the window.
    bool grown = false;
    for (int waited = 0; waited < 20000 && !grown; waited += 100) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        const HANDLE screen = activeScreen();
        CONSOLE_SCREEN_BUFFER_INFO info{};
        const COORD largest = GetLargestConsoleWindowSize(screen);
        grown = IsZoomed(window) && GetConsoleScreenBufferInfo(screen, &info) &&
                info.dwSize.X == largest.X && info.dwSize.Y == largest.Y && pictureBox() != "none";
        CloseHandle(screen);
    }
    const HANDLE screen = activeScreen();
    const COORD largest = GetLargestConsoleWindowSize(screen);
    CloseHandle(screen);
    const std::string during = state(window) + "largest=" + std::to_string(largest.X) + "x" +
                               std::to_string(largest.Y) + "\ngrown=" + (grown ? "1" : "0") +
                               "\npicture=" + pictureBox() + "\n";
    if (!writeFile("during.txt", during))
        return fail("cannot write into " + outDir);

    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return fail("the program did not end");
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    Sleep(300); // for the window to take its placement back
    if (!writeFile("after.txt", state(window) + "status=" + std::to_string(status) + "\n"))
        return fail("cannot write into " + outDir);
    return 0;
}
