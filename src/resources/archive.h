// The resource archive: a directory of named members, each stored as a length-prefixed block
// encoded under a method word (see codecs.h).
//
// File layout (little-endian; offsets relative to the archive's base position B):
//   B+0   "CFL3"
//   B+4   directory offset D
//   B+8   directory length N (decoded bytes, signed; <= 0 is an empty directory)
//   B+D   directory method word, then the directory as a stored block
// Decoded directory: packed records {u32 size, u32 block offset, u32 method, u16 k, k name bytes}.
// An archive appended to another file ends with a trailer {u32 L, "3CFL"}, where L is the
// distance from B to the end of the file.
#pragma once

#include "resources/codecs.h"

#include <cstdint>
#include <cstdio>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zora6 {

struct ArchiveFile {
    std::FILE* handle = nullptr; // when null, every read opens fileName again and closes it
    std::string fileName;
    std::int64_t basePosition = 0; // B, bytes from the start of the file
};

struct ArchiveEntry {
    std::string name;
    std::uint32_t method = 0;
    std::uint32_t size = 0;        // decoded size, bytes
    std::uint32_t blockOffset = 0; // relative to the owning file's base position
    std::uint32_t hash = 0;        // nameHash(name)
    const ArchiveFile* file = nullptr;
};

// Owns its files (newest first) and its entries; no two entries have equal names.
struct ResourceArchive {
    ResourceArchive();
    ResourceArchive(const ResourceArchive&) = delete;
    ResourceArchive& operator=(const ResourceArchive&) = delete;
    ~ResourceArchive();

    std::forward_list<ArchiveFile> files;
    std::forward_list<ArchiveEntry> entries;
    // Tells this archive from every other made while the program runs, one made where a
    // destroyed one lived included: loaders keep decoded data for the archive of this serial.
    std::uint64_t serial;
};

// Opens the archive found at startOffset in the file, or through the file's trailer.
std::unique_ptr<ResourceArchive> openArchive(const std::string& fileName, std::int32_t startOffset);

// Reads another archive's directory into this one; a later record of a name replaces the
// earlier one in place. Gives 1 on success, 0 on failure.
int addArchiveFile(ResourceArchive& archive, const std::string& fileName, std::int32_t startOffset);

// Why openArchive refused fileName: the system's reason when the file cannot be read ("No
// such file or directory", "Permission denied", "Is a directory"), else "not a zora6 archive".
std::string archiveProblem(const std::string& fileName);

// A fresh copy of the member's decoded bytes (exactly entrySize bytes), or nothing.
std::optional<ByteBuffer> readEntry(const ResourceArchive& archive, std::string_view name);
std::uint32_t entrySize(const ResourceArchive& archive, std::string_view name);
int hasEntry(const ResourceArchive& archive, std::string_view name);
const ArchiveEntry* findEntry(const ResourceArchive& archive, std::string_view name);
void closeArchive(std::unique_ptr<ResourceArchive> archive);

// h = ((h << 21) + (h >> 11, arithmetic)) ^ byte, on 32 bits.
std::uint32_t nameHash(std::string_view name);

// Reads a stored block at the file's current position: nothing when its length cannot be read
// or runs past the end of the file.
std::optional<StoredBlock> readStoredBlock(std::FILE* file);

// The archive that memory streams read from; set once at start-up, not owned here.
void setProgramArchive(ResourceArchive* archive);
ResourceArchive* programArchive();
// The program archive's serial, 0 when there is none.
std::uint64_t programArchiveSerial();

} // namespace zora6
