/*
 * Checks the block codecs singly, then the method words that chain them. One test walks the
 * registry's linked list and its lookup by number; the codec tests compare results with literal
 * bytes or with streams that zlib's one-shot call builds here. The remaining tests run encodeBlock
 * and decodeBlock, where the low half of a word picks the main codec and the next byte a filter
 * that is undone after it. Failure is an empty optional, which the tests keep apart from an empty
 * buffer.
 */
#include "resources/codecs.h"

#include "resources/resource_fixtures.h"

#include <zlib.h>

#include <string>

namespace zora6 {
namespace {

using testing::patternBytes;

// Prefix + zlib stream as zlib's own one-shot compress writes it.
ByteBuffer zlibStored(const ByteBuffer& plain, std::uint32_t prefix) {
    // compress reads length as the room available and overwrites it with the bytes written, so the
    // buffer starts at the worst-case bound and is trimmed afterwards.
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    ByteBuffer stream(length);
    EXPECT_EQ(compress(stream.data(), &length, plain.data(), static_cast<uLong>(plain.size())),
              Z_OK);
    stream.resize(length);
    ByteBuffer out(4 + stream.size());
    // The prefix is the caller's number, not the measured size, so that decode can be handed sizes
    // that are too small or too large.
    writeLe32(out.data(), prefix);
    std::copy(stream.begin(), stream.end(), out.begin() + 4);
    return out;
}

// Follows next from the head of the list, so a codec added, removed or reordered fails here.
// findCodec must return the very node of the list, not a copy of it.
TEST(CodecRegistry, HoldsTheFourCodecsNewestFirst) {
    struct Expected {
        const char* name;
        std::uint32_t number;
    };
    const Expected expected[] = {
        {"ZLIB", 1}, {"None", 0}, {"Delta8", 0x10000}, {"Delta32", 0x30000}};
    const Codec* codec = codecRegistry().first;
    for (const Expected& e : expected) {
        ASSERT_NE(codec, nullptr);
        EXPECT_STREQ(codec->name, e.name);
        EXPECT_EQ(codec->methodNumber, e.number);
        EXPECT_EQ(findCodec(e.number), codec);
        codec = codec->next;
    }
    EXPECT_EQ(codec, nullptr);
    EXPECT_STREQ(findCodec(0)->description, "No compression");
    EXPECT_STREQ(findCodec(0x10000)->description, "8-bit delta encoding");
    EXPECT_STREQ(findCodec(0x30000)->description, "32-bit delta encoding");
    // Lookup is exact: a number without a codec gives null, not a near match.
    EXPECT_EQ(findCodec(2), nullptr);
    EXPECT_EQ(findCodec(0x20000), nullptr);
}

TEST(Codecs, EveryCodecAndChainRoundTripsAtEveryLength) {
    // 0x10000 joins a plain copy with Delta8, 0x10001 joins ZLIB with Delta8, and 0x0901 reaches
    // ZLIB through its low byte.
    const std::uint32_t words[] = {0, 1, 0x10000, 0x30000, 0x10001, 0x30001, 0x0901};
    // Lengths 0 to 9 give every remainder modulo 4, which matters to Delta32 because it works on
    // whole words; 4093 leaves one byte over.
    std::vector<std::size_t> lengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4093, 65536, 1 << 20};
    for (const std::uint32_t word : words) {
        for (const std::size_t length : lengths) {
            SCOPED_TRACE("word " + std::to_string(word) + " length " + std::to_string(length));
            const ByteBuffer plain =
                patternBytes(length, static_cast<std::uint32_t>(length + word));
            const std::optional<ByteBuffer> stored = encodeBlock(plain, word);
            ASSERT_TRUE(stored);
            const std::optional<ByteBuffer> decoded = decodeBlock(*stored, word);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, plain);
        }
    }
}

TEST(Codecs, DeltaTransformsMatchTheirDefinitions) {
    const Codec* delta8 = findCodec(methodDelta8);
    // Each byte becomes its difference from the one before, modulo 256: 12 - 10 = 2, 11 - 12 =
    // 255, 255 - 11 = 244. Decoding is the running sum.
    EXPECT_EQ(delta8->encode(ByteBuffer{10, 12, 11, 255}), (ByteBuffer{10, 2, 255, 244}));
    EXPECT_EQ(delta8->decode(ByteBuffer{10, 2, 255, 244}), (ByteBuffer{10, 12, 11, 255}));
    EXPECT_EQ(delta8->decode(ByteBuffer{}), ByteBuffer{});

    const Codec* delta32 = findCodec(methodDelta32);
    // Words 0x04030201 and 0x01010101: the second becomes 0x01010101 - 0x04030201 = 0xFCFDFF00.
    const ByteBuffer nine = {0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x01, 0x01, 0x99};
    // The difference is stored little-endian as 00 FF FD FC, and the ninth byte, short of a whole
    // word, passes through unchanged.
    EXPECT_EQ(delta32->encode(nine),
              (ByteBuffer{0x01, 0x02, 0x03, 0x04, 0x00, 0xFF, 0xFD, 0xFC, 0x99}));
    EXPECT_EQ(delta32->decode(*delta32->encode(nine)), nine);
    // One whole word and a tail byte: the first word has no predecessor to subtract, so nothing
    // changes.
    const ByteBuffer five = {1, 2, 3, 4, 5};
    EXPECT_EQ(delta32->encode(five), five);
    EXPECT_EQ(delta32->decode(five), five);
}

TEST(Codecs, ZlibStoredFormIsSizePrefixAndDefaultLevelStream) {
    const ByteBuffer plain = patternBytes(5000);
    // This compares bytes, not content: a valid stream written at another compression level could
    // fail here.
    EXPECT_EQ(findCodec(methodZlib)->encode(plain), zlibStored(plain, 5000));
    // Incompressible input still fits the 12 + n x 1.01 capacity.
    ByteBuffer noise(100);
    std::uint32_t state = 7;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 23);
    EXPECT_EQ(findCodec(methodZlib)->encode(noise), zlibStored(noise, 100));
}

TEST(Codecs, ZlibDecodeCases) {
    const ByteBuffer plain = patternBytes(3000);
    const ByteBuffer whole = zlibStored(plain, 3000);
    // A zlib stream ends in a 4-byte Adler-32 checksum, which is what gets dropped here.
    ByteBuffer withoutCheck(whole.begin(), whole.end() - 4);
    ByteBuffer garbage = whole;
    garbage[4] ^= 0xFF; // breaks the zlib header
    ByteBuffer cutShort(whole.begin(), whole.begin() + 200);

    struct Case {
        const char* what;
        ByteBuffer stored;
        std::optional<ByteBuffer> expected;
    };
    // The prefix caps the output but need not match the stream: 1000 keeps 1000 of the 3000 bytes,
    // while 5000 still gives 3000.
    const Case cases[] = {
        {"whole stream", whole, plain},
        {"stream without its check value", withoutCheck, plain},
        {"prefix of 0", zlibStored(ByteBuffer{}, 0), ByteBuffer{}},
        {"prefix below the content keeps the first bytes", zlibStored(plain, 1000),
         ByteBuffer(plain.begin(), plain.begin() + 1000)},
        {"prefix above the content gives what the stream holds", zlibStored(plain, 5000), plain},
        {"huge prefix over a small stream", zlibStored(plain, 0xFFFFFFFF), plain},
        {"damaged header", garbage, std::nullopt},
        {"stream cut short", cutShort, std::nullopt},
        {"shorter than the prefix", ByteBuffer{1, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findCodec(methodZlib)->decode(c.stored), c.expected);
    }
}

TEST(DecodeBlock, MethodWordsSelectTheirChain) {
    const ByteBuffer plain = {10, 12, 11, 255, 0, 1, 2, 3, 4};
    const ByteBuffer zlibOfPlain = *findCodec(methodZlib)->encode(plain);
    const ByteBuffer delta8OfPlain = *findCodec(methodDelta8)->encode(plain);
    // Decoding runs ZLIB before the filter, so the stored bytes are built the other way round,
    // filter first.
    const ByteBuffer zlibOfDelta8 = *findCodec(methodZlib)->encode(delta8OfPlain);
    const ByteBuffer zlibOfDelta32 =
        *findCodec(methodZlib)->encode(*findCodec(methodDelta32)->encode(plain));

    struct Case {
        std::uint32_t word;
        ByteBuffer stored;
        std::optional<ByteBuffer> expected;
    };
    // In the last case 10, 12, 11, 255 are taken as the prefix, and the stream then begins with 0,
    // 1, which is no zlib header.
    const Case cases[] = {
        {0, plain, plain},                 // plain copy
        {1, zlibOfPlain, plain},           // ZLIB alone
        {0x0901, zlibOfPlain, plain},      // no codec 0x0901: the low byte picks ZLIB
        {0x10000, delta8OfPlain, plain},   // copy, then Delta8
        {0x10001, zlibOfDelta8, plain},    // ZLIB, then Delta8
        {0x30001, zlibOfDelta32, plain},   // ZLIB, then Delta32
        {0x01000000, plain, std::nullopt}, // no outer codec exists
        {0x01000001, zlibOfPlain, std::nullopt},
        {0x20001, zlibOfPlain, std::nullopt}, // filter byte 2 is no codec
        {0x00002, plain, std::nullopt},       // no main codec 2
        {0x0202, plain, std::nullopt},        // neither 0x0202 nor 0x02
        {1, plain, std::nullopt},             // not a zlib stream
    };
    for (const Case& c : cases) {
        // The trace prints the word in decimal, so 0x0901 appears as 2305.
        SCOPED_TRACE(c.word);
        EXPECT_EQ(decodeBlock(StoredBlock{c.stored}, c.word), c.expected);
    }
    EXPECT_FALSE(encodeBlock(plain, 0x01000001));
    EXPECT_FALSE(encodeBlock(plain, 0x20001));
}

} // namespace
} // namespace zora6
