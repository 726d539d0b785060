// Output files that appear whole or not at all: the bytes go to a temporary file beside the
// target ("<target>.<8 hex digits>.tmp", so the rename stays on one file system) and that is
// renamed over the target once it is complete and closed. A write that fails (a full disk, a
// file size limit) leaves the target as it was and removes the temporary file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zora6 {

struct StagedFile {
    std::string target;
    std::string temporary;
    std::FILE* file = nullptr; // open for writing between openStagedFile and commit/discard
};

// Creates the temporary file. False, with errno set, when it cannot be created.
bool openStagedFile(StagedFile& staged, const std::string& target);

// Closes the temporary file and renames it over the target. False, with errno set and the
// temporary file removed, when any write into it, the close or the rename failed.
bool commitStagedFile(StagedFile& staged);

// Closes and removes the temporary file; the target is untouched. Keeps errno.
void discardStagedFile(StagedFile& staged);

// The whole file at once, staged. False with errno set on failure.
bool writeFileAtomically(const std::string& target, const void* data, std::size_t size);

} // namespace zora6
