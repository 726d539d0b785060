/*
 * Points standard error at /dev/null for an object's lifetime, then restores it.
 */
#include "platform/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zora6 {

QuietStderr::QuietStderr() {
    // Text already buffered must leave before the descriptor is redirected.
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    if (null >= 0)
        close(null);
}

QuietStderr::~QuietStderr() {
    // Without a saved copy the constructor redirected nothing.
    if (saved < 0)
        return;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

} // namespace zora6
