/*
 * Checks the archive reader and writer against files on disk, using both packed archives and
 * buffers assembled byte by byte. An archive is found by its header at the given start offset or,
 * failing that, through a length and tag at the end of the file, which is how one behind other
 * data is reached. Opening loads the directory into entries, while member bytes are fetched from
 * the file at each read. The byte-level tests therefore build a buffer, write it to a scratch
 * file, open it, and compare lookups and reads with a table.
 */
#include "resources/archive.h"

#include "resources/resource_fixtures.h"

#include <filesystem>

namespace zora6 {
namespace {

using testing::appendRecord;
using testing::bytesOf;
using testing::patternBytes;
using testing::rawArchive;
using testing::scratchFile;
using testing::storedBlock;

// Sizes and method words reach different paths: 70000 does not fit in 16 bits, 999 bytes under the
// 32-bit delta of 0x30001 leave 3 over after 249 words, one member has no bytes, and method 0
// stores plain bytes. Names must stay distinct, because a later duplicate would replace the
// earlier entry.
std::vector<PackMember> sampleMembers() {
    return {
        {"tower.zcb", patternBytes(70000, 3), 1},
        {"foo.d", patternBytes(4096, 4), 0x10001},
        {"empty", {}, 1},
        {"words.bin", patternBytes(999, 5), 0x30001},
        {"plain", bytesOf("stored as it is"), 0},
    };
}

void expectMembers(const ResourceArchive& archive, const std::vector<PackMember>& members) {
    for (const PackMember& member : members) {
        SCOPED_TRACE(member.name);
        EXPECT_EQ(hasEntry(archive, member.name), 1);
        EXPECT_EQ(entrySize(archive, member.name), member.bytes.size());
        // A failed read gives an empty optional, which differs from an empty buffer, so even the
        // zero-length member must be read successfully to pass.
        EXPECT_EQ(readEntry(archive, member.name), member.bytes);
    }
}

TEST(NameHash, ShiftsWithTheSignBitCopiedIn) {
    // The values fit a step of (h << 21) + (h >> 11), then XOR with the character. For "ab", 0x61
    // << 21 is 0x0C200000, and XOR with 0x62 gives 0x0C200062. After "tower" the running value is
    // 0x8BE1DC45, whose top bit is set, so the last case depends on the right shift filling with
    // ones. In "foo.d" that bit appears only in the final result and never gets shifted.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0}, {"a", 0x61}, {"ab", 0x0C200062}, {"foo.d", 0x83A1BC53}, {"tower.zcb", 0x48295268},
    };
    for (const auto& [name, hash] : cases)
        EXPECT_EQ(nameHash(name), hash) << name;
}

TEST(Archive, PackedArchiveReadsBackInBothForms) {
    const std::vector<PackMember> members = sampleMembers();
    const ByteBuffer host = patternBytes(1234, 9);
    // The directory is encoded under its own method word, independent of the members' methods, so
    // the same members must read back whether it is plain, zlib, or zlib with delta.
    for (const std::uint32_t directoryMethod : {0u, 1u, 0x10001u}) {
        SCOPED_TRACE(directoryMethod);
        const std::string plainFile = scratchFile("plain.cfl");
        const std::string appendedFile = scratchFile("appended.bin");
        ASSERT_TRUE(writeArchiveFile(plainFile, members, directoryMethod));
        ASSERT_TRUE(writeArchiveFileAppended(appendedFile, host, members, directoryMethod));

        const auto atStart = openArchive(plainFile, 0);
        ASSERT_TRUE(atStart);
        expectMembers(*atStart, members);
        // Found by the trailer although the start offset points at the host's bytes.
        for (const std::int32_t startOffset : {0, 77, -5, 1 << 30}) {
            // Offsets 0 and 77 land inside the 1234-byte host, -5 lies before the file and 1 << 30
            // far beyond it; none may stop the search at the end of the file.
            const auto appended = openArchive(appendedFile, startOffset);
            ASSERT_TRUE(appended) << startOffset;
            EXPECT_EQ(appended->files.front().basePosition, 1234);
            expectMembers(*appended, members);
        }
        // The header at the start offset wins when it is there.
        const auto atOffset = openArchive(appendedFile, 1234);
        ASSERT_TRUE(atOffset);
        expectMembers(*atOffset, members);
    }
}

TEST(Archive, MalformedFilesDoNotOpen) {
    const ByteBuffer good = *packArchive({{"a", bytesOf("abc"), 1}});
    // Behind a host, so that only the trailer can lead to the archive.
    auto withTrailer = [](const ByteBuffer& archive, std::uint32_t length) {
        // The length counts the archive and the 8 trailer bytes but not the host, so good.size() +
        // 8 is the one value that leads back to the header. One more lands on the "T" of "HOST",
        // one less on the header's second byte.
        ByteBuffer bytes = bytesOf("HOST");
        bytes.insert(bytes.end(), archive.begin(), archive.end());
        appendLe32(bytes, length);
        bytes.insert(bytes.end(), {'3', 'C', 'F', 'L'});
        return bytes;
    };
    // Each call works on a fresh copy of the good archive, so a case has exactly one wrong field.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        ByteBuffer bytes = good;
        writeLe32(&bytes[at], value);
        return bytes;
    };
    // Header bytes 4 to 7 hold the directory's offset. At that offset come the method word, the
    // stored length at +4 and the encoded bytes from +8, which are the positions the cases below
    // overwrite.
    const std::uint32_t directoryAt = readLe32(&good[4]);
    ByteBuffer brokenDirectory = good;
    // Method and length stay intact, so only decoding can fail. Flipping the byte turns zlib's
    // compression method from 8 into 7, which is not deflate.
    brokenDirectory[directoryAt + 8 + 4] ^= 0xFF; // the zlib header of the directory stream

    const std::pair<const char*, ByteBuffer> cases[] = {
        {"empty file", {}},
        {"header cut short", ByteBuffer(good.begin(), good.begin() + 6)},
        {"no magic anywhere", patternBytes(100)},
        {"trailer length one before the header",
         withTrailer(good, static_cast<std::uint32_t>(good.size()) + 9)},
        {"trailer length one short of the header",
         withTrailer(good, static_cast<std::uint32_t>(good.size()) + 7)},
        {"trailer length beyond the file", withTrailer(good, 0xFFFFFFF0)},
        {"trailer length pointing at itself", withTrailer(good, 4)},
        {"trailer alone", withTrailer({}, 8)},
        {"directory offset past the end", patched(4, 0x7FFFFFF0)},
        {"directory offset at the last byte",
         patched(4, static_cast<std::uint32_t>(good.size() - 1))},
        {"directory stored length past the end", patched(directoryAt + 4, 0x10000)},
        {"directory stored length of 4 GiB", patched(directoryAt + 4, 0xFFFFFFFF)},
        {"directory method without a codec", patched(directoryAt, 0x20001)},
        {"directory zlib stream damaged", brokenDirectory},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const std::string file = scratchFile("bad.cfl");
        ASSERT_TRUE(writeFileBytes(file, bytes));
        EXPECT_FALSE(openArchive(file, 0));
    }
    EXPECT_FALSE(openArchive(scratchFile("missing.cfl"), 0));
    // Counter-check for the trailer cases: the same bytes behind the same host do open once the
    // length is right, so those failures come from the length alone.
    const std::string file = scratchFile("good.cfl");
    ASSERT_TRUE(
        writeFileBytes(file, withTrailer(good, static_cast<std::uint32_t>(good.size()) + 8)));
    EXPECT_TRUE(openArchive(file, 0));
}

TEST(Archive, DirectoryRecordsAndTheirLimits) {
    // Member blocks start at offset 12: "alpha" at 12, "beta" at 12 + 4 + 5.
    ByteBuffer body = storedBlock(bytesOf("ALPHA"));
    const ByteBuffer beta = storedBlock(bytesOf("BETA!!"));
    body.insert(body.end(), beta.begin(), beta.end());
    ByteBuffer two;
    // Arguments are size, block offset, method and name. The "alpha" record takes 19 bytes, 14
    // fixed plus the 5 of its name, which is why directory lengths 19 and 20 fall on either side
    // of the second record's start.
    appendRecord(two, 5, 12, 0, "alpha");
    appendRecord(two, 6, 21, 0, "beta");
    ByteBuffer overrun = two;
    appendRecord(overrun, 3, 12, 0, "gamma");
    overrun.resize(overrun.size() - 2); // the last name runs past the directory's bytes
    ByteBuffer duplicate = two;
    // Points "alpha" at beta's block, so the text read back tells which of the two records won.
    appendRecord(duplicate, 6, 21, 0, "alpha");

    struct Case {
        const char* what;
        ByteBuffer directory;
        // Wider than the 32-bit field so that -1 can ask the helper for the real length, while
        // 0xFFFFFFFF is written as it is and read back as a negative number. Reading continues as
        // long as a record starts below the length, even if it ends beyond it.
        std::int64_t directoryLength;
        std::vector<std::pair<const char*, const char*>> members;
    };
    const Case cases[] = {
        {"two records", two, -1, {{"alpha", "ALPHA"}, {"beta", "BETA!!"}}},
        {"length 0 is empty", two, 0, {}},
        {"negative length is empty", two, 0xFFFFFFFF, {}},
        {"length ends inside the second record", two, 20, {{"alpha", "ALPHA"}, {"beta", "BETA!!"}}},
        {"length below the bytes stops after the first", two, 19, {{"alpha", "ALPHA"}}},
        {"length beyond the bytes", two, 1000, {{"alpha", "ALPHA"}, {"beta", "BETA!!"}}},
        {"record that overruns is dropped", overrun, -1, {{"alpha", "ALPHA"}, {"beta", "BETA!!"}}},
        {"later duplicate wins", duplicate, -1, {{"alpha", "BETA!!"}, {"beta", "BETA!!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = scratchFile("records.cfl");
        ASSERT_TRUE(writeFileBytes(file, rawArchive(body, c.directory, c.directoryLength)));
        const auto archive = openArchive(file, 0);
        ASSERT_TRUE(archive);
        // The count catches surplus entries, which the reads of the expected names below would
        // miss.
        EXPECT_EQ(std::distance(archive->entries.begin(), archive->entries.end()),
                  static_cast<std::ptrdiff_t>(c.members.size()));
        for (const auto& [name, text] : c.members)
            EXPECT_EQ(readEntry(*archive, name), bytesOf(text)) << name;
    }
}

TEST(Archive, LookupIsExactAndReadsAreIndependentCopies) {
    const std::string file = scratchFile("lookup.cfl");
    ASSERT_TRUE(
        writeArchiveFile(file, {{"foo.d", bytesOf("cloud"), 1}, {"foo.dat", bytesOf("other"), 1}}));
    const auto archive = openArchive(file, 0);
    ASSERT_TRUE(archive);
    // Covers a different case, shorter prefixes, a trailing space and the empty name. A size of 0
    // does not prove absence, since an empty member reports it too; hasEntry tells them apart.
    for (const char* absent : {"Foo.d", "foo.", "foo", "foo.d ", ""}) {
        EXPECT_EQ(hasEntry(*archive, absent), 0) << absent;
        EXPECT_EQ(entrySize(*archive, absent), 0u) << absent;
        EXPECT_FALSE(readEntry(*archive, absent)) << absent;
    }
    std::optional<ByteBuffer> first = readEntry(*archive, "foo.d");
    const std::optional<ByteBuffer> second = readEntry(*archive, "foo.d");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Separate storage means a caller may change its buffer, as the next step does, without
    // affecting later reads.
    EXPECT_NE(first->data(), second->data());
    (*first)[0] = 'X';
    EXPECT_EQ(readEntry(*archive, "foo.d"), bytesOf("cloud"));
    EXPECT_EQ(readEntry(*archive, "foo.dat"), bytesOf("other"));
}

TEST(Archive, MembersThatCannotBeReadWhole) {
    // The zlib block sits at offset 12, and several records below describe this one block with
    // different sizes and methods. bodyEnd is where the directory begins.
    const ByteBuffer body = storedBlock(*encodeBlock(bytesOf("0123456789"), 1));
    const std::uint32_t bodyEnd = 12 + static_cast<std::uint32_t>(body.size());
    ByteBuffer directory;
    appendRecord(directory, 10, 12, 1, "exact");
    appendRecord(directory, 11, 12, 1, "claims more"); // decodes to fewer bytes than recorded
    appendRecord(directory, 4, 12, 1, "claims less");  // handed out at the recorded size
    appendRecord(directory, 10, 12, 0x20001, "no codec");
    appendRecord(directory, 10, 12, 0, "undecoded"); // the zlib bytes read as a plain copy
    appendRecord(directory, 10, 0xFFFFFF00, 0, "offset past the end");
    appendRecord(directory, 10, bodyEnd, 0, "block over the directory");
    const std::string file = scratchFile("members.cfl");
    ASSERT_TRUE(writeFileBytes(file, rawArchive(body, directory)));
    // Opening does not check records against the file, so a bad size, offset or method shows up
    // only when that member is read.
    const auto archive = openArchive(file, 0);
    ASSERT_TRUE(archive);

    const std::pair<const char*, std::optional<ByteBuffer>> cases[] = {
        {"exact", bytesOf("0123456789")},
        {"claims more", std::nullopt},
        {"claims less", bytesOf("0123")},
        {"no codec", std::nullopt},
        {"undecoded", ByteBuffer(body.begin() + 4, body.begin() + 14)},
        {"offset past the end", std::nullopt},
        // The directory's method word (0) reads as a stored length of 0: too few bytes.
        {"block over the directory", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(readEntry(*archive, name), expected) << name;

    // The file is opened again by name for every read.
    std::filesystem::remove(file);
    // Lookup answers from the directory already in memory, so the entry is still reported although
    // its bytes are gone.
    EXPECT_EQ(hasEntry(*archive, "exact"), 1);
    EXPECT_FALSE(readEntry(*archive, "exact"));
}

TEST(Archive, StoredBlockPastTheEndOfTheFileIsRejected) {
    const std::string file = scratchFile("block.bin");
    ByteBuffer bytes;
    appendLe32(bytes, 6);
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(writeFileBytes(file, bytes));
    std::FILE* whole = std::fopen(file.c_str(), "rb");
    ASSERT_NE(whole, nullptr);
    const std::optional<StoredBlock> block = readStoredBlock(whole);
    // Closed before the assertion, because a failing ASSERT returns from the test at once and
    // would leave the file open.
    std::fclose(whole);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->bytes, (ByteBuffer{1, 2, 3, 4, 5, 6}));

    // The length word still says 6 but only 5 bytes follow: a short block must be refused, not
    // returned partly filled.
    bytes.pop_back();
    ASSERT_TRUE(writeFileBytes(file, bytes));
    std::FILE* cut = std::fopen(file.c_str(), "rb");
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(readStoredBlock(cut));
    std::fclose(cut);
}

TEST(Archive, AddedFileReplacesEntriesInPlace) {
    const std::string first = scratchFile("first.cfl");
    const std::string second = scratchFile("second.cfl");
    ASSERT_TRUE(writeArchiveFile(first, {{"a", bytesOf("old a"), 1}, {"b", bytesOf("only b"), 1}}));
    ASSERT_TRUE(writeArchiveFile(second, {{"a", bytesOf("new a!"), 0}, {"c", bytesOf("c"), 1}}));
    auto archive = openArchive(first, 0);
    ASSERT_TRUE(archive);
    // Kept across the add to show that the entry object is overwritten, not replaced by a new one:
    // the same pointer then reports the second file and its method.
    const ArchiveEntry* before = findEntry(*archive, "a");
    EXPECT_EQ(addArchiveFile(*archive, second, 0), 1);
    // The failed add comes before the checks below, so they also show that it leaves the archive
    // unchanged.
    EXPECT_EQ(addArchiveFile(*archive, scratchFile("missing.cfl"), 0), 0);
    EXPECT_EQ(findEntry(*archive, "a"), before);
    EXPECT_EQ(before->file->fileName, second);
    EXPECT_EQ(before->method, 0u);
    EXPECT_EQ(readEntry(*archive, "a"), bytesOf("new a!"));
    EXPECT_EQ(readEntry(*archive, "b"), bytesOf("only b"));
    EXPECT_EQ(readEntry(*archive, "c"), bytesOf("c"));
    // The file added last is at the front of the list.
    EXPECT_EQ(archive->files.front().fileName, second);
    closeArchive(std::move(archive));
}

} // namespace
} // namespace zora6
