/*
 * Checks the in-memory streams that stand in for C file reading on members of an archive. The
 * fixture writes a small archive, opens it and registers it as the program archive, a global
 * pointer through which openStream finds members by name. The tests then read, fetch single bytes
 * and seek, checking after each step both the position and endFlag, which is 0 or -1 and describes
 * the latest operation alone.
 */
#include "resources/memory_stream.h"

#include "resources/resource_fixtures.h"

#include <cstring>

namespace zora6 {
namespace {

using testing::bytesOf;
using testing::patternBytes;

// Owns the archive behind the global pointer. Inside this namespace testing means zora6::testing,
// so GoogleTest's own names need the leading colons.
class MemoryStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string file = testing::scratchFile("streams.cfl");
        // The third value is the method word: 1 is ZLIB, 0x10001 is ZLIB with Delta8, so opening a
        // stream has to decode the member as well.
        ASSERT_TRUE(writeArchiveFile(file, {{"five hundred", patternBytes(500), 1},
                                            {"bytes", ByteBuffer{0x41, 0xFF, 0x80, 0x7F}, 0x10001},
                                            {"nothing", {}, 1}}));
        archive = openArchive(file, 0);
        ASSERT_TRUE(archive);
        setProgramArchive(archive.get());
    }
    // Runs before the fixture's members are destroyed, so the global pointer never outlives the
    // archive it points to.
    void TearDown() override { setProgramArchive(nullptr); }

    std::unique_ptr<ResourceArchive> archive;
};

TEST_F(MemoryStreamTest, OpensMembersOfTheProgramArchiveOnly) {
    auto stream = openStream("five hundred");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size, 500);
    EXPECT_EQ(stream->position, 0);
    EXPECT_EQ(stream->endFlag, 0);
    EXPECT_EQ(stream->data, patternBytes(500));
    EXPECT_EQ(closeStream(std::move(stream)), 0);

    auto empty = openStream("nothing");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(streamGetc(empty.get()), -1);
    EXPECT_EQ(empty->endFlag, -1);

    // Member names are case-sensitive.
    EXPECT_FALSE(openStream("Nothing"));
    setProgramArchive(nullptr);
    EXPECT_FALSE(openStream("five hundred"));
}

// The return value counts whole items, while the position moves by bytes: with 6 bytes left, two
// items of 4 copy all 6 and count 6 / 4 = 1. The flag is set when no byte was copied, even if data
// remains, as with zero items.
TEST_F(MemoryStreamTest, ReadsCountWholeItemsAndFlagOnlyEmptyReads) {
    struct Case {
        const char* what;
        std::int32_t startAt;
        std::size_t itemSize, itemCount;
        std::size_t items;
        std::int32_t bytesCopied;
        std::int32_t endFlag;
    };
    // The last three products exceed a signed 32-bit count and copy nothing. 0x80000001 x 2 is
    // 0x100000002, which cut to 32 bits would pass for a harmless 2.
    const Case cases[] = {
        {"exactly the rest", 400, 10, 10, 10, 100, 0},
        {"two items of 4 with 6 left", 494, 4, 2, 1, 6, 0},
        {"at the end", 500, 1, 1, 0, 0, -1},
        {"zero items", 0, 4, 0, 0, 0, -1},
        {"item size zero", 0, 0, 8, 0, 0, -1},
        {"one huge item reads the rest", 450, 100000, 1, 0, 50, 0},
        {"byte count past 32 bits", 0, 0x10000, 0x10000, 0, 0, -1},
        {"byte count past 31 bits", 0, 0x40000000, 2, 0, 0, -1},
        {"byte count wrapping to small", 0, 0x80000001, 2, 0, 0, -1},
    };
    const ByteBuffer expected = patternBytes(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = openStream("five hundred");
        ASSERT_TRUE(stream);
        streamSeek(stream.get(), c.startAt, seekFromStart);
        // The 0xEE filling shows whether the read wrote beyond the bytes it should copy.
        ByteBuffer destination(600, 0xEE);
        EXPECT_EQ(streamRead(destination.data(), c.itemSize, c.itemCount, stream.get()), c.items);
        EXPECT_EQ(stream->position, c.startAt + c.bytesCopied);
        EXPECT_EQ(stream->endFlag, c.endFlag);
        EXPECT_EQ(std::memcmp(destination.data(), expected.data() + c.startAt,
                              static_cast<std::size_t>(c.bytesCopied)),
                  0);
        EXPECT_EQ(destination[static_cast<std::size_t>(c.bytesCopied)], 0xEE);
    }
    // Reading the rest leaves the flag clear; the next read sets it.
    auto stream = openStream("five hundred");
    ByteBuffer destination(500);
    EXPECT_EQ(streamRead(destination.data(), 500, 1, stream.get()), 1u);
    EXPECT_EQ(stream->endFlag, 0);
    EXPECT_EQ(streamRead(destination.data(), 1, 1, stream.get()), 0u);
    EXPECT_EQ(stream->endFlag, -1);
    // Any operation clears it first.
    EXPECT_EQ(streamSeek(stream.get(), 0, seekFromStart), 0);
    EXPECT_EQ(stream->endFlag, 0);
}

TEST_F(MemoryStreamTest, GetcSignExtendsAndOnlyTheFlagMarksTheEnd) {
    auto stream = openStream("bytes");
    ASSERT_TRUE(stream);
    // 0xFF reads as -1 with the flag clear, the same value that the end gives with the flag set,
    // so a caller has to look at the flag. 0x80 becomes -128.
    const std::pair<int, std::int32_t> expected[] = {{65, 0},  {-1, 0},  {-128, 0},
                                                     {127, 0}, {-1, -1}, {-1, -1}};
    for (const auto& [value, flag] : expected) {
        EXPECT_EQ(streamGetc(stream.get()), value);
        EXPECT_EQ(stream->endFlag, flag);
        EXPECT_EQ((stream->endFlag & 16) != 0, flag != 0); // the bit the scene loader tests
    }
    // The two reads past the end leave the position at the size.
    EXPECT_EQ(stream->position, 4);
}

// A target outside 0 to 500 is clamped and flagged, yet the call still returns 0, so its result
// does not reveal the clamp. Position 500 itself is within range.
TEST_F(MemoryStreamTest, SeeksClampToTheDataAndFlagIt) {
    struct Case {
        std::int32_t startAt;
        std::int32_t offset;
        int origin;
        std::int32_t position;
        std::int32_t endFlag;
    };
    // 100 + INT32_MAX does not fit 32 bits and must still clamp to the end. The -769 case is the
    // seek for a PCX palette marker on a member too short to have one.
    const Case cases[] = {
        {0, 500, seekFromStart, 500, 0},
        {0, 501, seekFromStart, 500, -1},
        {0, -1, seekFromStart, 0, -1},
        {100, 50, seekFromCurrent, 150, 0},
        {100, -101, seekFromCurrent, 0, -1},
        {100, INT32_MAX, seekFromCurrent, 500, -1},
        {0, -769, seekFromEnd, 0, -1},
        {0, -1, seekFromEnd, 499, 0},
        {0, 0, seekFromEnd, 500, 0},
        {0, INT32_MIN, seekFromEnd, 0, -1},
        {123, 7, 3, 123, 0}, // unknown origin leaves the position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.startAt << " " << c.offset << " " << c.origin);
        auto stream = openStream("five hundred");
        ASSERT_TRUE(stream);
        // Set directly, so that the seek under test is the only operation on the stream.
        stream->position = c.startAt;
        EXPECT_EQ(streamSeek(stream.get(), c.offset, c.origin), 0);
        EXPECT_EQ(stream->position, c.position);
        EXPECT_EQ(stream->endFlag, c.endFlag);
    }
}

// Each operation has its own answer to a null stream; seek gives 1, its only nonzero result in
// these tests.
TEST(MemoryStream, OperationsWithoutAStream) {
    std::uint8_t byte = 0;
    EXPECT_EQ(streamRead(&byte, 1, 1, nullptr), 0u);
    EXPECT_EQ(streamGetc(nullptr), -1);
    EXPECT_EQ(streamSeek(nullptr, 0, seekFromStart), 1);
    EXPECT_EQ(closeStream(nullptr), -1);
}

} // namespace
} // namespace zora6
