/*
 * Builds an archive image in memory and writes it to disk, alone or behind a host file's bytes.
 * packArchive appends each member's stored block while it collects the directory records, then
 * adds the encoded directory and fills in the header. Offsets count from the image's own start, so
 * it can follow a host unchanged, with the trailer leading back to its base. Both archive-writing
 * functions pack first and leave the file alone when packing fails.
 */
#include "resources/archive_writer.h"

#include "core/byte_io.h"
#include "resources/staged_file.h"

#include <cstdio>
#include <limits>

namespace zora6 {

namespace {

constexpr std::size_t headerSize = 12;

// Appends a stored block (u32 length, bytes) and gives its offset; false when it cannot fit.
bool appendStoredBlock(ByteBuffer& archive, const ByteBuffer& stored) {
    if (stored.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    appendLe32(archive, static_cast<std::uint32_t>(stored.size()));
    archive.insert(archive.end(), stored.begin(), stored.end());
    return true;
}

bool fitsOffset(const ByteBuffer& archive) {
    return archive.size() <= std::numeric_limits<std::uint32_t>::max();
}

} // namespace

std::optional<ByteBuffer> packArchive(const std::vector<PackMember>& members,
                                      std::uint32_t directoryMethod) {
    ByteBuffer archive = {'C', 'F', 'L', '3'};
    archive.resize(headerSize, 0);
    ByteBuffer directory;
    for (const PackMember& member : members) {
        if (member.name.size() > 0xFFFF ||
            member.bytes.size() > std::numeric_limits<std::uint32_t>::max() || !fitsOffset(archive))
            return std::nullopt;
        // Taken before the append, so it points at the block's length prefix. The first member is
        // at 12; if its stored bytes number 100, the second is at 12 + 4 + 100 = 116.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        const std::optional<ByteBuffer> stored = encodeBlock(member.bytes, member.method);
        if (!stored || !appendStoredBlock(archive, *stored))
            return std::nullopt;
        // Field order must match parseRecord. The size is the decoded one, which readEntry checks
        // its result against.
        appendLe32(directory, static_cast<std::uint32_t>(member.bytes.size()));
        appendLe32(directory, offset);
        appendLe32(directory, member.method);
        appendLe16(directory, static_cast<std::uint16_t>(member.name.size()));
        directory.insert(directory.end(), member.name.begin(), member.name.end());
    }
    // The directory length is read back as signed, hence the lower limit.
    if (directory.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        !fitsOffset(archive))
        return std::nullopt;
    const std::optional<ByteBuffer> storedDirectory = encodeBlock(directory, directoryMethod);
    if (!storedDirectory)
        return std::nullopt;
    // Must run before the next append: the size now is where the directory's method word goes.
    writeLe32(&archive[4], static_cast<std::uint32_t>(archive.size()));
    writeLe32(&archive[8], static_cast<std::uint32_t>(directory.size()));
    appendLe32(archive, directoryMethod);
    if (!appendStoredBlock(archive, *storedDirectory) || !fitsOffset(archive))
        return std::nullopt;
    return archive;
}

void appendArchiveTrailer(ByteBuffer& archive) {
    appendLe32(archive, static_cast<std::uint32_t>(archive.size() + 8));
    archive.insert(archive.end(), {'3', 'C', 'F', 'L'});
}

bool writeFileBytes(const std::string& fileName, const ByteBuffer& bytes) {
    return writeFileAtomically(fileName, bytes.data(), bytes.size());
}

bool writeArchiveFile(const std::string& fileName, const std::vector<PackMember>& members,
                      std::uint32_t directoryMethod) {
    const std::optional<ByteBuffer> archive = packArchive(members, directoryMethod);
    return archive && writeFileBytes(fileName, *archive);
}

bool writeArchiveFileAppended(const std::string& fileName, const ByteBuffer& host,
                              const std::vector<PackMember>& members,
                              std::uint32_t directoryMethod) {
    std::optional<ByteBuffer> archive = packArchive(members, directoryMethod);
    if (!archive)
        return false;
    // The trailer counts from the archive's base, so it is added before the host's bytes are
    // joined on.
    appendArchiveTrailer(*archive);
    ByteBuffer file = host;
    file.insert(file.end(), archive->begin(), archive->end());
    return writeFileBytes(fileName, file);
}

} // namespace zora6
