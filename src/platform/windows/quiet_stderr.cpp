/*
 * Sends standard error to the NUL device while a QuietStderr object lives, then points it back at
 * the duplicate kept in saved.
 */
#include "platform/quiet_stderr.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zora6 {

QuietStderr::QuietStderr() {
    // Text still buffered goes out before the descriptor changes target.
    std::fflush(stderr);
    const int standardError = _fileno(stderr);
    saved = _dup(standardError);
    const int null = _open("NUL", _O_WRONLY);
    if (saved >= 0 && null >= 0)
        _dup2(null, standardError);
    if (null >= 0)
        _close(null);
}

QuietStderr::~QuietStderr() {
    if (saved < 0)
        return;
    std::fflush(stderr);
    _dup2(saved, _fileno(stderr));
    _close(saved);
}

} // namespace zora6
