// A server's own state on disk (zora6-serve's host key): a folder made for it alone and files
// only its owner reads.
#pragma once

#include <string>

namespace zora6 {

// Makes folder (and its parents) if missing, mode 0700 for what is made; false with why when
// it cannot be made or is not a folder.
bool makeStateFolder(const std::string& folder, std::string& why);

// Whether a folder can be written to by this process.
bool folderWritable(const std::string& folder);

// Sets a file's mode to 0600 (its owner reads and writes it, nobody else).
bool ownerOnly(const std::string& path);

// The file's permission bits (0600, ...), or -1 when it cannot be read.
int fileMode(const std::string& path);

} // namespace zora6
