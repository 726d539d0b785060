#include "platform/files.h"

#include <sys/stat.h>

namespace zora6 {

// The page's files live in the program's in-memory file system, where the page puts the data
// it fetched before the show starts (the node tools see the host's files instead).
bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A page has no executable folder to look beside.
std::string executableDir() { return {}; }

bool dataInShareTree() { return true; }

} // namespace zora6
