/*
 * Creates a private folder for state, with its missing parents, and checks or sets permissions
 * through plain POSIX calls.
 */
#include "platform/state_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zora6 {

bool makeStateFolder(const std::string& folder, std::string& why) {
    // Starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b". EEXIST is accepted
    // even for a file, hence the stat afterwards; existing folders keep their mode.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "not a folder";
        return false;
    }
    return true;
}

bool folderWritable(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

bool ownerOnly(const std::string& path) { return chmod(path.c_str(), 0600) == 0; }

int fileMode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace zora6
