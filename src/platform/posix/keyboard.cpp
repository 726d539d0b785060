#include "platform/keyboard.h"

#include <poll.h>

namespace zora6 {

bool keyWaiting(int fd) {
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLIN, 0};
    // POLLHUP alone (the other end of a pipe closed) is no key.
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

} // namespace zora6
