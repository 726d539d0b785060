// Takes over the console as zora6.exe does, shows a frame of cells, then leaves by the way
// given, for the test that the console is put back on every way out:
//
//   console_child exit|abort|crash|control-c|show [FRAMES]
//
// exit: exit(0) with the console still taken; abort: abort(); crash: a write through a null
// pointer (an unhandled exception); control-c: the console's Ctrl-C event, which reaches the
// console control handler as Ctrl-Break and a closing window do. (Wine generates no Ctrl-Break
// event, so the test takes the one it can.) show: the console closed as the show closes it,
// status 0. Before leaving, FRAMES more frames 40 ms apart (0 unless given), as the show
// presents them: time for the window to be maximised.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/console.h"

namespace {

void leave(const char* way) {
    if (std::strcmp(way, "exit") == 0)
        std::exit(0);
    if (std::strcmp(way, "abort") == 0)
        std::abort();
    if (std::strcmp(way, "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp(way, "show") == 0) {
        zora6::closeConsole();
        std::exit(0);
    }
    if (std::strcmp(way, "control-c") == 0) {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); // every process on the console
        Sleep(10000); // the control handler's thread ends the process meanwhile
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: console_child exit|abort|crash|control-c|show [FRAMES]\n", stderr);
        return 2;
    }
    const int frames = argc == 3 ? std::atoi(argv[2]) : 0;
    // The console is standard output, as when zora6.exe starts from a console window (the
    // test runs with standard output on a pipe). No debugger on the crash, only the status.
    SetStdHandle(STD_OUTPUT_HANDLE, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    zora6::openConsole();
    for (int k = 0; k < zora6::kCellCount; ++k)
        zora6::cellBuffer().cells[k] = zora6::makeCell(178, static_cast<std::uint8_t>(k));
    zora6::presentCells();
    for (int frame = 0; frame < frames; ++frame) {
        Sleep(40);
        zora6::presentCells();
    }
    leave(argv[1]);
    std::fprintf(stderr, "console_child: %s: not a way out\n", argv[1]);
    return 2;
}
