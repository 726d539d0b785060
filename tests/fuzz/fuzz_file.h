// Fuzz inputs handed to readers that open files by name: the bytes go into one in-memory file
// per process, reachable by the name /proc/self/fd/N; every open of that name starts afresh.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zora6::fuzzing {

// slot 0 or 1: a second file for targets that read two at once.
inline std::string fileWithBytes(const std::uint8_t* data, std::size_t size, int slot = 0) {
    static int descriptors[2] = {-1, -1};
    int& descriptor = descriptors[slot & 1];
    if (descriptor < 0) {
        descriptor = memfd_create("zora6-fuzz", 0);
        if (descriptor < 0) {
            std::perror("memfd_create");
            std::abort();
        }
    }
    if (ftruncate(descriptor, 0) != 0)
        std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n =
            pwrite(descriptor, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            std::abort();
        written += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(descriptor);
}

} // namespace zora6::fuzzing
