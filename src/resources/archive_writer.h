// Writing resource archives: what the archive tool and the asset build use to pack members.
#pragma once

#include "resources/codecs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zora6 {

struct PackMember {
    std::string name;
    ByteBuffer bytes;         // decoded bytes
    std::uint32_t method = 1; // method word the member is stored under
};

// The archive as it starts at its base position: header, member blocks, directory.
// Nothing when a method word has no codec chain or a name or size does not fit the format.
std::optional<ByteBuffer> packArchive(const std::vector<PackMember>& members,
                                      std::uint32_t directoryMethod = 1);

// Appends the 8-byte trailer {length, "3CFL"} that lets a reader find an archive that ends a
// file; archive holds exactly the archive's bytes.
void appendArchiveTrailer(ByteBuffer& archive);

// Writes bytes to a file, replacing it once they are all written (staged_file.h); false, with
// errno set and the file as it was, on any failure.
bool writeFileBytes(const std::string& fileName, const ByteBuffer& bytes);

// Packs members into fileName. With a host, the file is the host's bytes followed by the
// archive and its trailer.
bool writeArchiveFile(const std::string& fileName, const std::vector<PackMember>& members,
                      std::uint32_t directoryMethod = 1);
bool writeArchiveFileAppended(const std::string& fileName, const ByteBuffer& host,
                              const std::vector<PackMember>& members,
                              std::uint32_t directoryMethod = 1);

} // namespace zora6
