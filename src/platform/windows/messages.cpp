#include "platform/messages.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/keyboard.h"

namespace zora6 {

namespace {

// What is in the console input now, read and dropped. (FlushConsoleInputBuffer would do, but
// after it Wine's console on a terminal passes no more keys on.)
void dropPendingInput(HANDLE input) {
    INPUT_RECORD records[64];
    for (int batch = 0; batch < 16; ++batch) {
        DWORD count = 0, read = 0;
        if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0 ||
            !ReadConsoleInputW(input, records, 64, &read) || read == 0)
            return;
    }
}

} // namespace

// Every line at most 79 columns: a console window of 80 wraps a line of 80 onto the next.
const char* usageText() {
    return "usage: zora6 [--colour=auto|true|256|16|8] [--charset=auto|utf8|ascii]\n"
           "             [--no-resize] [--no-sound] [--data FOLDER] [--help] [--version]\n"
           "Plays the invitation in this console window until a key is pressed.\n"
           "  --colour=MODE   colours on a console that takes colour sequences (Windows 10\n"
           "                  and later); auto: true colour (256 before Windows 10 1703).\n"
           "                  Older consoles show their own 16 colours\n"
           "  --charset=SET   utf8 shade characters or plain ascii (auto: utf8)\n"
           "  --no-resize     never make a console window smaller than 80x50 larger\n"
           "  --no-sound      play silent, timed by the system clock\n"
           "  --data FOLDER   look for zora6.cfl and zora6.ogg in FOLDER first (then the\n"
           "                  working folder and the folder zora6.exe is in)\n";
}

// The console closes with the program when no other process shares it (Explorer opened it
// for a double-click). Started from a Unix shell (Wine, MSYS: TERM is set) the lines stay
// in the terminal. Lines sent elsewhere than the console need no pause either.
void keepMessagesReadable() {
    DWORD processes[2];
    DWORD mode = 0;
    if (GetConsoleProcessList(processes, 2) != 1 ||
        GetEnvironmentVariableW(L"TERM", nullptr, 0) > 0 ||
        !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        return;
    // Standard input when it is the console (as the show reads keys), else CONIN$.
    DWORD inputMode = 0;
    const HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    const bool own = !GetConsoleMode(standardInput, &inputMode);
    const HANDLE input =
        own ? CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)
            : standardInput;
    if (input == INVALID_HANDLE_VALUE)
        return;
    const int fd =
        own ? _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY) : _fileno(stdin);
    if (fd < 0) {
        CloseHandle(input);
        return;
    }
    std::fputs("Press any key to close this window.\n", stderr);
    std::fflush(stderr);
    DWORD savedMode = 0;
    const bool haveMode = GetConsoleMode(input, &savedMode) != 0;
    SetConsoleMode(input, ENABLE_EXTENDED_FLAGS); // a key alone, no Enter; Ctrl-C a key too
    dropPendingInput(input);                      // what was typed before the line was shown
    while (!waitForKey(fd, 1000)) {
    }
    dropPendingInput(input);
    if (haveMode)
        SetConsoleMode(input, savedMode);
    if (own)
        _close(fd); // and the handle
}

} // namespace zora6
