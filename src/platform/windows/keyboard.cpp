#include "platform/keyboard.h"

#include <io.h>
#include <windows.h>

#include <cstdint>

#include "platform/time.h"

namespace zora6 {

namespace {

// The console input holds more than key presses (key releases, focus, mouse and buffer-size
// events). A key press is a key going down that is not a modifier or lock key on its own:
// on a terminal those send no byte either.
bool isKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
        return false;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL: return false;
    default: return true;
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

HANDLE handleOf(int fd) {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isConsoleInput(HANDLE input) {
    DWORD mode = 0;
    return GetConsoleMode(input, &mode) != 0;
}

// Input that is not the console: a pipe or a file.
bool otherInputWaiting(HANDLE input) {
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
        // A pipe whose writer has gone fails the peek: end of input, no key.
        DWORD available = 0;
        return PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }
    case FILE_TYPE_DISK: return true; // a file can always be read, as poll() says of one
    default: return false;
    }
}

} // namespace

bool keyWaiting(int fd) {
    const HANDLE input = handleOf(fd);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    return isConsoleInput(input) ? consoleKeyWaiting(input) : otherInputWaiting(input);
}

bool waitForKey(int fd, int timeoutMs) {
    const HANDLE input = handleOf(fd);
    if (input == INVALID_HANDLE_VALUE) {
        sleepMillis(timeoutMs);
        return false;
    }
    if (timeoutMs <= 0)
        return keyWaiting(fd);
    const std::uint64_t deadline =
        monotonicMicros() + static_cast<std::uint64_t>(timeoutMs) * 1000u;
    const bool console = isConsoleInput(input);
    for (;;) {
        if (console ? consoleKeyWaiting(input) : otherInputWaiting(input))
            return true;
        const std::uint64_t now = monotonicMicros();
        if (now >= deadline)
            return false;
        const DWORD left = static_cast<DWORD>((deadline - now + 999u) / 1000u);
        if (!console) {
            sleepMillis(1); // a pipe cannot be waited on for data; look again every millisecond
            continue;
        }
        // The console input is signalled while any event is in it; key releases, focus and
        // mouse events are dropped by the look above, so only a key press ends the wait.
        const DWORD waited = WaitForSingleObject(input, left);
        if (waited == WAIT_TIMEOUT)
            return false;
        if (waited != WAIT_OBJECT_0) {
            sleepMillis(static_cast<int>(left)); // never a busy loop, whatever the console does
            return consoleKeyWaiting(input);
        }
    }
}

} // namespace zora6
