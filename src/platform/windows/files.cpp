#include "platform/files.h"

#include <windows.h>

#include <vector>

namespace zora6 {

namespace {

// A wide path in the ANSI code page, which the C library's fopen expects; a path with a
// character the code page lacks is asked for its short (8.3) form instead. Empty on failure.
std::string toAnsiPath(const wchar_t* path) {
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, &lossy);
    if (length <= 0)
        return {};
    if (lossy) {
        wchar_t shortPath[MAX_PATH];
        const DWORD shortLength = GetShortPathNameW(path, shortPath, MAX_PATH);
        if (shortLength == 0 || shortLength >= MAX_PATH)
            return {};
        return toAnsiPath(shortPath);
    }
    std::string ansi(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, ansi.data(), length, nullptr, nullptr) != length)
        return {};
    ansi.resize(static_cast<std::size_t>(length - 1)); // the terminating NUL
    return ansi;
}

} // namespace

bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string executableDir() {
    // Paths may be longer than MAX_PATH; grow the buffer until the name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            break;
        if (path.size() >= 32768) // the longest path Windows has
            return {};
        path.resize(path.size() * 2);
    }
    const std::string exe = toAnsiPath(path.data());
    const std::size_t separator = exe.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : exe.substr(0, separator);
}

bool dataInShareTree() { return false; }

} // namespace zora6
