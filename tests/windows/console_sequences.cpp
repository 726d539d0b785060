// Draws cells with the console layer in sequences, as on a console that interprets them, but
// takes the bytes instead of writing them (Wine's console prints them), for the test that
// compares them with the POSIX build's:
//
//   console_sequences OUT_DIR COLUMNSxROWS COLOURS cells-KKKK.bin|COLUMNSxROWS...
//
// (each cells-KKKK.bin with its frame, frame-KKKK.raw, beside it)
//
// The console's window is first made COLUMNS x ROWS (as a user would size it; the show is
// told not to resize it), the colours are those of --colour (Wine says it is Windows 7, whose
// console would get 256), then each cell dump (the CellBuffer's 8000 bytes) is presented in
// turn and what it cost is written to OUT_DIR/frame-K.ansi (K from 1, counting dumps); a size
// among the dumps resizes the window first, as a user dragging it would. The console is put
// back afterwards. Status 0 when all of that could be done, 1 with one line on stderr else.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/console.h"
#include "platform/terminal.h"
#include "platform/windows/console_ways.h"

namespace {

using namespace zora6;

int fail(const std::string& what) {
    std::fprintf(stderr, "console_sequences: %s\n", what.c_str());
    return 1;
}

bool readCells(const char* path, CellBuffer& cells) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char bytes[2 * kCellCount];
    const bool whole =
        std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes && std::fgetc(f) == EOF;
    std::fclose(f);
    for (int k = 0; whole && k < kCellCount; ++k)
        cells.cells[k] = makeCell(bytes[2 * k], bytes[2 * k + 1]);
    return whole;
}

// The frame beside a cell dump (zora6-frames --raw: frame-KKKK.raw beside cells-KKKK.bin), the
// picture a console smaller than 80x50 draws.
bool readFrame(std::string path, FrameBuffer& picture) {
    const std::size_t name = path.rfind("cells-");
    if (name == std::string::npos || path.size() < 4)
        return false;
    path.replace(name, 6, "frame-");
    path.replace(path.size() - 4, 4, ".raw");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    static unsigned char bytes[4 * kFramePixels];
    const bool whole =
        std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes && std::fgetc(f) == EOF;
    std::fclose(f);
    for (int k = 0; whole && k < kFramePixels; ++k)
        picture.pixels[k] =
            static_cast<Pixel>(bytes[4 * k] | bytes[4 * k + 1] << 8 | bytes[4 * k + 2] << 16 |
                               static_cast<Pixel>(bytes[4 * k + 3]) << 24);
    return whole;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The window of a screen made columns x rows, its buffer too.
bool sizeWindow(HANDLE screen, int columns, int rows) {
    const SMALL_RECT smallest{0, 0, 0, 0};
    SetConsoleWindowInfo(screen, TRUE, &smallest);
    SetConsoleScreenBufferSize(screen,
                               COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    return SetConsoleWindowInfo(screen, TRUE, &window);
}

} // namespace

int main(int argc, char** argv) {
    int columns = 0, rows = 0;
    TerminalOptions options;
    options.resizeWindow = false;
    if (argc < 5 || std::sscanf(argv[2], "%dx%d", &columns, &rows) != 2 || columns < 1 ||
        rows < 1 || !parseColourChoice(argv[3], options.colour))
        return fail("usage: console_sequences OUT_DIR COLUMNSxROWS COLOURS cells.bin...");
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return fail("no console");
    if (!sizeWindow(console, columns, rows))
        return fail("the console's window cannot be made " + std::string(argv[2]));

    std::string bytes;
    windows::chooseConsoleWay(windows::ConsoleWay::Sequences);
    windows::captureSequences(&bytes);
    if (!openTerminal(options))
        return fail("the console cannot be taken");
    for (int k = 4, frame = 0; k < argc; ++k) {
        int newColumns = 0, newRows = 0;
        char end = 0;
        if (std::sscanf(argv[k], "%dx%d%c", &newColumns, &newRows, &end) == 2) {
            // The show's screen is the one shown now (CONOUT$ opened anew finds it).
            const HANDLE shown =
                CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            const bool sized = sizeWindow(shown, newColumns, newRows);
            CloseHandle(shown);
            if (!sized) {
                restoreTerminal();
                return fail(std::string("the show's window cannot be made ") + argv[k]);
            }
            continue;
        }
        ++frame;
        CellBuffer cells{};
        if (!readCells(argv[k], cells)) {
            restoreTerminal();
            return fail(std::string(argv[k]) + ": not a cell dump");
        }
        static FrameBuffer picture;
        if (!readFrame(argv[k], picture)) {
            restoreTerminal();
            return fail(std::string(argv[k]) + ": no frame beside it");
        }
        bytes.clear();
        presentTerminal(cells, &picture);
        if (!writeFile(std::string(argv[1]) + "/frame-" + std::to_string(frame) + ".ansi", bytes)) {
            restoreTerminal();
            return fail(std::string("cannot write into ") + argv[1]);
        }
    }
    restoreTerminal();
    CloseHandle(console);
    return 0;
}
