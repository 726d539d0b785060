// What the data search needs to know of the file system, per platform.
#pragma once

#include <string>

namespace zora6 {

// A regular file exists at path.
bool fileExists(const std::string& path);

// The folder holding the running executable, without a trailing separator; empty if unknown.
std::string executableDir();

// Whether an installed copy keeps its data in a share tree beside the executable's folder
// (<prefix>/bin and <prefix>/share/zora6, as on Unix). A Windows copy is one folder.
bool dataInShareTree();

} // namespace zora6
