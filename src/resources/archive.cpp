/*
 * Locates archives inside files, merges their directories into one table of names, and reads
 * members back on demand. openArchive starts an empty archive and hands it to addArchiveFile,
 * where readDirectory finds the base position and decodes the directory and mergeRecords turns it
 * into entries. Each entry points at the ArchiveFile it came from, and readEntry follows that
 * pointer to fetch and decode the block. The pointers hold because forward_list nodes stay put as
 * files are added. A serial counter and the current program archive are shared by the whole
 * process.
 */
#include "resources/archive.h"

#include "core/byte_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zora6 {

namespace {

std::uint64_t archivesMade = 0; // serials are 1, 2, ...; 0 is no archive

ResourceArchive* currentProgramArchive = nullptr;

constexpr std::uint8_t headerMagic[4] = {'C', 'F', 'L', '3'};
constexpr std::uint8_t trailerMagic[4] = {'3', 'C', 'F', 'L'};
constexpr std::int64_t trailerSize = 8;
constexpr std::size_t recordFixedSize = 14; // size, offset, method, name length

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

bool seekTo(std::FILE* file, std::int64_t position) {
    return position >= 0 && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

// Length of the file in bytes; leaves the position where it was. -1 when unknown.
std::int64_t fileLength(std::FILE* file) {
    // The position is put back because readStoredBlock measures the file between reading a block's
    // length and its bytes.
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

bool readBytes(std::FILE* file, void* destination, std::size_t count) {
    return std::fread(destination, 1, count, file) == count;
}

std::optional<std::uint32_t> readU32(std::FILE* file) {
    std::uint8_t bytes[4];
    if (!readBytes(file, bytes, 4))
        return std::nullopt;
    return readLe32(bytes);
}

bool magicAt(std::FILE* file, std::int64_t position, const std::uint8_t (&magic)[4]) {
    std::uint8_t bytes[4];
    return seekTo(file, position) && readBytes(file, bytes, 4) && std::memcmp(bytes, magic, 4) == 0;
}

// The base position: the header at startOffset, or else the one the trailer leads back to.
std::optional<std::int64_t> locateArchive(std::FILE* file, std::int32_t startOffset) {
    if (magicAt(file, startOffset, headerMagic))
        return startOffset;
    const std::int64_t length = fileLength(file);
    if (length < trailerSize || !magicAt(file, length - 4, trailerMagic) ||
        !seekTo(file, length - trailerSize))
        return std::nullopt;
    const std::optional<std::uint32_t> archiveLength = readU32(file);
    if (!archiveLength || *archiveLength > length)
        return std::nullopt;
    // With a 1000-byte host and a 500-byte archive plus its 8-byte trailer, L is 508 and the file
    // 1508 bytes, so the base is 1000. The check above keeps the base from going negative.
    const std::int64_t base = length - *archiveLength;
    if (!magicAt(file, base, headerMagic))
        return std::nullopt;
    return base;
}

struct DirectoryHeader {
    std::int64_t base = 0;
    std::uint32_t directoryOffset = 0;
    std::int32_t directoryLength = 0;
};

// Finds the archive and reads its directory block; the file is closed on return.
std::optional<ByteBuffer> readDirectory(const std::string& fileName, std::int32_t startOffset,
                                        DirectoryHeader& header) {
    OwnedFile file(std::fopen(fileName.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    const std::optional<std::int64_t> base = locateArchive(file.get(), startOffset);
    if (!base || !seekTo(file.get(), *base + 4))
        return std::nullopt;
    const std::optional<std::uint32_t> offset = readU32(file.get());
    const std::optional<std::uint32_t> length = readU32(file.get());
    if (!offset || !length || !seekTo(file.get(), *base + *offset))
        return std::nullopt;
    const std::optional<std::uint32_t> method = readU32(file.get());
    if (!method)
        return std::nullopt;
    const std::optional<StoredBlock> block = readStoredBlock(file.get());
    file.reset();
    if (!block)
        return std::nullopt;
    // A length word with its top bit set turns negative here, and mergeRecords then takes no
    // records.
    header = {*base, *offset, static_cast<std::int32_t>(*length)};
    return decodeBlock(*block, *method);
}

ArchiveEntry* findMutableEntry(ResourceArchive& archive, std::string_view name) {
    const std::uint32_t hash = nameHash(name);
    for (ArchiveEntry& entry : archive.entries)
        if (entry.hash == hash && entry.name == name)
            return &entry;
    return nullptr;
}

// One directory record at cursor, or nothing when its fields or name pass the end.
std::optional<ArchiveEntry> parseRecord(const ByteBuffer& directory, std::size_t& cursor) {
    // cursor never passes directory.size(), so the subtraction cannot wrap; comparing what remains
    // also avoids a sum that could overflow.
    if (directory.size() - cursor < recordFixedSize)
        return std::nullopt;
    const std::uint8_t* record = directory.data() + cursor;
    const std::size_t nameLength = readLe16(record + 12);
    if (directory.size() - cursor - recordFixedSize < nameLength)
        return std::nullopt;
    ArchiveEntry entry;
    entry.size = readLe32(record);
    entry.blockOffset = readLe32(record + 4);
    entry.method = readLe32(record + 8);
    entry.name.assign(reinterpret_cast<const char*>(record + recordFixedSize), nameLength);
    entry.hash = nameHash(entry.name);
    cursor += recordFixedSize + nameLength;
    return entry;
}

void mergeRecords(ResourceArchive& archive, const ByteBuffer& directory,
                  std::int32_t directoryLength, const ArchiveFile& owner) {
    std::size_t cursor = 0;
    // directoryLength is what the header declares, while parseRecord checks against the bytes
    // really decoded. Names of 5 and 9 bytes give records of 19 and 23, so the cursor goes 0, 19,
    // 42 and a declared length of 42 ends the loop.
    while (directoryLength > 0 && cursor < static_cast<std::size_t>(directoryLength)) {
        std::optional<ArchiveEntry> entry = parseRecord(directory, cursor);
        // A record cut off by the end stops the merge; the entries before it stay, and
        // addArchiveFile still reports success.
        if (!entry)
            return;
        entry->file = &owner;
        // Replacing in place keeps names unique, also when one directory repeats a name, and
        // switches the entry's file along with its offset. New names go to the front, so entries
        // run against directory order.
        if (ArchiveEntry* existing = findMutableEntry(archive, entry->name))
            *existing = std::move(*entry);
        else
            archive.entries.push_front(std::move(*entry));
    }
}

} // namespace

ResourceArchive::ResourceArchive() : serial(++archivesMade) {}

ResourceArchive::~ResourceArchive() {
    for (ArchiveFile& file : files)
        if (file.handle)
            std::fclose(file.handle);
}

std::unique_ptr<ResourceArchive> openArchive(const std::string& fileName,
                                             std::int32_t startOffset) {
    auto archive = std::make_unique<ResourceArchive>();
    if (!addArchiveFile(*archive, fileName, startOffset))
        return nullptr;
    return archive;
}

std::string archiveProblem(const std::string& fileName) {
    errno = 0;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return std::strerror(errno != 0 ? errno : ENOENT);
    // A directory opens but cannot be read.
    unsigned char byte = 0;
    errno = 0;
    // An empty file gives no byte but no error either, so it passes here and ends as not an
    // archive.
    const bool unreadable = std::fread(&byte, 1, 1, file) != 1 && std::ferror(file) != 0;
    const int error = errno;
    if (unreadable) {
        std::fclose(file);
        return std::strerror(error != 0 ? error : EIO);
    }
    // An archive's own header, whose directory (at the end of what it was written with) lies
    // beyond the file: a copy or download that stopped early.
    const std::int64_t length = fileLength(file);
    bool cut = false;
    if (magicAt(file, 0, headerMagic)) {
        const std::optional<std::uint32_t> offset = readU32(file);
        // The directory needs at least 8 bytes at D, its method word and block length: D = 5000 in
        // a file of 5004 bytes counts as cut. The second readU32 only proves the header is
        // complete.
        cut = !offset || !readU32(file) || static_cast<std::int64_t>(*offset) + 8 > length;
    }
    std::fclose(file);
    if (cut)
        return "cut short (" + std::to_string(length) + " bytes): copy it again";
    return "not a zora6 archive";
}

int addArchiveFile(ResourceArchive& archive, const std::string& fileName,
                   std::int32_t startOffset) {
    DirectoryHeader header;
    // The directory is decoded before the archive is touched, so a failure leaves it unchanged.
    const std::optional<ByteBuffer> directory = readDirectory(fileName, startOffset, header);
    if (!directory)
        return 0;
    archive.files.push_front(ArchiveFile{nullptr, fileName, header.base});
    mergeRecords(archive, *directory, header.directoryLength, archive.files.front());
    return 1;
}

const ArchiveEntry* findEntry(const ResourceArchive& archive, std::string_view name) {
    return findMutableEntry(const_cast<ResourceArchive&>(archive), name);
}

std::optional<ByteBuffer> readEntry(const ResourceArchive& archive, std::string_view name) {
    const ArchiveEntry* entry = findEntry(archive, name);
    if (!entry)
        return std::nullopt;
    // Owns only a file opened here; a handle kept by the ArchiveFile is borrowed and stays open.
    OwnedFile opened;
    std::FILE* file = entry->file->handle;
    if (!file) {
        opened.reset(std::fopen(entry->file->fileName.c_str(), "rb"));
        file = opened.get();
    }
    if (!file || !seekTo(file, entry->file->basePosition + entry->blockOffset))
        return std::nullopt;
    const std::optional<StoredBlock> block = readStoredBlock(file);
    opened.reset();
    if (!block)
        return std::nullopt;
    std::optional<ByteBuffer> decoded = decodeBlock(*block, entry->method);
    // Readers take the directory's size as the length; a shorter result would leave them
    // reading past the decoded bytes.
    if (!decoded || decoded->size() < entry->size)
        return std::nullopt;
    decoded->resize(entry->size);
    return decoded;
}

// 0 means a missing member or an empty one; hasEntry tells them apart.
std::uint32_t entrySize(const ResourceArchive& archive, std::string_view name) {
    const ArchiveEntry* entry = findEntry(archive, name);
    return entry ? entry->size : 0;
}

int hasEntry(const ResourceArchive& archive, std::string_view name) {
    return findEntry(archive, name) ? 1 : 0;
}

void closeArchive(std::unique_ptr<ResourceArchive> archive) { archive.reset(); }

std::uint32_t nameHash(std::string_view name) {
    std::uint32_t hash = 0;
    for (const char c : name) {
        // The right shift copies the sign bit in: "tower.zcb" -> 0x48295268.
        const auto shiftedRight = static_cast<std::uint32_t>(static_cast<std::int32_t>(hash) >> 11);
        // The cast to a byte keeps characters above 0x7F from spreading a sign over the upper
        // bits. "a" gives 0x61, and "ab" then gives 0x0C200000 ^ 0x62 = 0x0C200062.
        hash = ((hash << 21) + shiftedRight) ^ static_cast<std::uint8_t>(c);
    }
    return hash;
}

std::optional<StoredBlock> readStoredBlock(std::FILE* file) {
    const std::optional<std::uint32_t> storedLength = readU32(file);
    if (!storedLength)
        return std::nullopt;
    const off_t here = ftello(file);
    const std::int64_t length = fileLength(file);
    // The length is checked against what is left before the buffer is sized, so a corrupt prefix
    // cannot ask for gigabytes. In a 100-byte file with the prefix at 40, here is 44 and up to 56
    // bytes pass.
    if (here < 0 || length < here || *storedLength > length - here)
        return std::nullopt;
    StoredBlock block;
    block.bytes.resize(*storedLength);
    if (!readBytes(file, block.bytes.data(), block.bytes.size()))
        return std::nullopt;
    return block;
}

// The pointer is borrowed: programArchiveSerial reads through it, so the archive must stay alive
// until another, or null, is set.
void setProgramArchive(ResourceArchive* archive) { currentProgramArchive = archive; }

ResourceArchive* programArchive() { return currentProgramArchive; }

std::uint64_t programArchiveSerial() {
    return currentProgramArchive ? currentProgramArchive->serial : 0;
}

} // namespace zora6
