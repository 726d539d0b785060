#include "platform/keyboard.h"

#include <io.h>
#include <windows.h>

namespace zora6 {

namespace {

// The console input holds more than key presses (key releases, focus, mouse and buffer-size
// events). A key press is a key going down that is not a modifier or lock key on its own:
// on a terminal those send no byte either.
bool isKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
        return false;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return false;
    default:
        return true;
    }
}

// The console input's next events, looked at without taking them; whatever is not a key
// press ahead of the first key press is dropped, so that it cannot fill the buffer. A few
// batches at most, so that a stream of mouse moves cannot hold the caller.
bool consoleKeyWaiting(HANDLE input) {
    constexpr DWORD kBatch = 64;
    constexpr int kMaxBatches = 8;
    INPUT_RECORD records[kBatch];
    for (int batch = 0; batch < kMaxBatches; ++batch) {
        DWORD count = 0;
        if (!PeekConsoleInputW(input, records, kBatch, &count) || count == 0)
            return false;
        if (count > kBatch)
            return false;
        DWORD skip = 0;
        while (skip < count && !isKeyPress(records[skip]))
            ++skip;
        if (skip < count) {
            if (skip > 0) {
                DWORD dropped = 0;
                ReadConsoleInputW(input, records, skip, &dropped);
            }
            return true;
        }
        DWORD dropped = 0;
        if (!ReadConsoleInputW(input, records, count, &dropped) || dropped == 0)
            return false;
    }
    return false;
}

} // namespace

bool keyWaiting(int fd) {
    if (fd < 0)
        return false;
    const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode))
        return consoleKeyWaiting(input);
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
        // A pipe whose writer has gone fails the peek: end of input, no key.
        DWORD available = 0;
        return PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }
    case FILE_TYPE_DISK:
        return true; // a file can always be read, as poll() says of one
    default:
        return false;
    }
}

} // namespace zora6
