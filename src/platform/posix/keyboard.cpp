#include "platform/keyboard.h"

#include <poll.h>

#include "platform/time.h"

namespace zora6 {

bool keyWaiting(int fd) { return waitForKey(fd, 0); }

bool waitForKey(int fd, int timeoutMs) {
    if (fd < 0) {
        sleepMillis(timeoutMs);
        return false;
    }
    pollfd entry{fd, POLLIN, 0};
    // POLLHUP alone (the other end of a pipe closed) is no key. An interrupted poll counts as
    // no key; the caller looks again.
    return poll(&entry, 1, timeoutMs > 0 ? timeoutMs : 0) > 0 && (entry.revents & POLLIN) != 0;
}

} // namespace zora6
