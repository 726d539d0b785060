/*
 * Writes a file under a temporary name, then renames it into place. openStagedFile comes first,
 * the caller writes through staged.file, and commitStagedFile or discardStagedFile ends the
 * sequence. Failures are reported through errno, so the cleanup preserves the value that names the
 * cause.
 */
#include "resources/staged_file.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

namespace zora6 {

namespace {

std::string temporaryName(const std::string& target, std::uint32_t word) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = target + ".";
    // Goes from the highest four bits down and keeps leading zeros: 0x1F gives 0000001f.
    for (int shift = 28; shift >= 0; shift -= 4)
        name += kHex[(word >> shift) & 15];
    return name + ".tmp";
}

} // namespace

bool openStagedFile(StagedFile& staged, const std::string& target) {
    // A random name (1 in 2^32 to meet another writer's) rather than fopen's "x" mode, which
    // not every C library on the platforms the tools are built for knows.
    std::random_device random;
    // Replaces the old contents without closing them, so staged must not hold an open file here.
    staged = StagedFile{target, temporaryName(target, random()), nullptr};
    staged.file = std::fopen(staged.temporary.c_str(), "wb");
    return staged.file != nullptr;
}

void discardStagedFile(StagedFile& staged) {
    const int saved = errno;
    if (staged.file != nullptr)
        std::fclose(staged.file);
    staged.file = nullptr;
    if (!staged.temporary.empty())
        std::remove(staged.temporary.c_str());
    errno = saved;
}

bool commitStagedFile(StagedFile& staged) {
    if (staged.file == nullptr)
        return false;
    // Cleared so that a stale value is not taken for a flush error; if errno is still 0 after a
    // failure, EIO stands in.
    errno = 0;
    const bool writesFailed = std::fflush(staged.file) != 0 || std::ferror(staged.file) != 0;
    const int writeError = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(staged.file) == 0;
    // fclose ends the stream even on failure; the null keeps discardStagedFile from closing it
    // twice.
    staged.file = nullptr;
    if (writesFailed || !closed) {
        if (writesFailed)
            errno = writeError;
        discardStagedFile(staged);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(staged.temporary, staged.target, error);
    if (error) {
        errno = error.value();
        discardStagedFile(staged);
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& target, const void* data, std::size_t size) {
    StagedFile staged;
    if (!openStagedFile(staged, target))
        return false;
    if (size > 0 && std::fwrite(data, 1, size, staged.file) != size) {
        discardStagedFile(staged);
        return false;
    }
    return commitStagedFile(staged);
}

} // namespace zora6
