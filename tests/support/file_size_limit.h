// Runs a shell command as if the disk filled up after a given number of bytes: the child gets
// RLIMIT_FSIZE (a write past it fails with EFBIG) and SIGXFSZ ignored, so the write fails
// instead of the signal ending the program.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace zora6::test {

// The command's exit status, or -1 when it did not exit normally.
inline int runWithFileSizeLimit(const std::string& command, rlim_t bytes) {
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit limit{bytes, bytes};
        std::signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zora6::test
