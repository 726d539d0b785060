/*
 * Answers file questions through stat and the /proc/self/exe link; a failed call gives false or an
 * empty string.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace zora6 {

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string executableDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating null, so length bounds the text.
    const std::string exe(path, static_cast<std::size_t>(length));
    const std::size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool dataInShareTree() { return true; }

} // namespace zora6
