/*
 * Runs bytes through the chain of codecs a method word selects, in one order to store them and in
 * the reverse order to restore them. Each codec links itself into the registry in its constructor,
 * and findCodec walks that list by number. encodeBlock and decodeBlock hand each stage's output to
 * the next and give nothing as soon as a stage has no codec or fails. The codecs keep nothing
 * between calls, so every block starts afresh.
 */
#include "resources/codecs.h"

#include "core/byte_io.h"

#include <zlib.h>

#include <algorithm>

namespace zora6 {

namespace {

// constinit sets the list to empty at compile time, before the codec constructors run during
// static initialisation; a later dynamic initialisation could drop codecs already linked.
constinit CodecRegistry registry;

ByteBuffer copyBytes(std::span<const std::uint8_t> input) {
    return ByteBuffer(input.begin(), input.end());
}

// Also the main stage of a word that names only a filter: in 0x10000 the low 16 bits are 0, which
// is methodNone.
class NoneCodec final : public Codec {
public:
    NoneCodec() : Codec("None", "No compression", methodNone) {}
    std::optional<ByteBuffer> encode(std::span<const std::uint8_t> input) const override {
        return copyBytes(input);
    }
    std::optional<ByteBuffer> decode(std::span<const std::uint8_t> input) const override {
        return copyBytes(input);
    }
};

// Stored form: u32 decoded size, then a zlib stream (zlib's default level).
class ZlibCodec final : public Codec {
public:
    ZlibCodec()
        : Codec("ZLIB", "zlib deflate compression (zlib library, default level)", methodZlib) {}

    std::optional<ByteBuffer> encode(std::span<const std::uint8_t> input) const override {
        if (input.size() > UINT32_MAX)
            return std::nullopt;
        // Capacity 12 + n x 1.01f, the product taken in double and truncated: 100 -> 112.
        const uLong capacity =
            12 + static_cast<uLong>(static_cast<double>(input.size()) * static_cast<double>(1.01f));
        ByteBuffer out(4 + capacity);
        // In: the room after the 4-byte size. Out: the compressed length, which sets the final
        // size below.
        uLongf written = capacity;
        if (compress(out.data() + 4, &written, input.data(), static_cast<uLong>(input.size())) < 0)
            return std::nullopt;
        writeLe32(out.data(), static_cast<std::uint32_t>(input.size()));
        out.resize(4 + written);
        return out;
    }

    std::optional<ByteBuffer> decode(std::span<const std::uint8_t> input) const override {
        if (input.size() < 4)
            return std::nullopt;
        const std::uint32_t decodedSize = readLe32(input.data());
        const std::span<const std::uint8_t> stream = input.subspan(4);
        // A deflate stream yields at most 1032 bytes per input byte, so a destination larger
        // than that bound can never fill: capping it changes no result, only the allocation.
        const std::uint64_t reachable = (static_cast<std::uint64_t>(stream.size()) + 1) * 1032 + 1;
        // A 100-byte stream can reach 101 x 1032 + 1 = 104233 bytes: a stated size of 500
        // allocates 500, one of four billion only 104233.
        const std::uint64_t capacity = std::min<std::uint64_t>(decodedSize, reachable);
        ByteBuffer out(static_cast<std::size_t>(capacity));
        uLongf length = static_cast<uLongf>(capacity);
        const int result =
            uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
        // Z_BUF_ERROR with a full destination is a stream that stops before its check value.
        if (result < 0 && result != Z_BUF_ERROR)
            return std::nullopt;
        // A stream that ends early gives a short result, not a failure; readEntry compares the
        // length with the directory's size.
        out.resize(std::min<std::uint64_t>(length, capacity));
        return out;
    }
};

// Byte differences, modulo 256.
class Delta8Codec final : public Codec {
public:
    Delta8Codec() : Codec("Delta8", "8-bit delta encoding", methodDelta8) {}

    std::optional<ByteBuffer> encode(std::span<const std::uint8_t> input) const override {
        ByteBuffer out(input.size());
        std::uint8_t previous = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            // 5, 3, 250 become 5, 254, 247; decode's running sum, wrapping the same way, gives 5,
            // 3, 250 back.
            out[i] = static_cast<std::uint8_t>(input[i] - previous);
            previous = input[i];
        }
        return out;
    }

    std::optional<ByteBuffer> decode(std::span<const std::uint8_t> input) const override {
        ByteBuffer out(input.size());
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            sum = static_cast<std::uint8_t>(sum + input[i]);
            out[i] = sum;
        }
        return out;
    }
};

// Differences of little-endian 32-bit words, modulo 2^32; the 0-3 trailing bytes are copied.
class Delta32Codec final : public Codec {
public:
    Delta32Codec() : Codec("Delta32", "32-bit delta encoding", methodDelta32) {}

    std::optional<ByteBuffer> encode(std::span<const std::uint8_t> input) const override {
        ByteBuffer out = copyBytes(input);
        std::uint32_t previous = 0;
        // For 10 bytes the loop handles the words at 0 and 4; bytes 8 and 9 stay as copyBytes left
        // them.
        for (std::size_t i = 0; i + 4 <= input.size(); i += 4) {
            const std::uint32_t word = readLe32(&input[i]);
            writeLe32(&out[i], word - previous);
            previous = word;
        }
        return out;
    }

    std::optional<ByteBuffer> decode(std::span<const std::uint8_t> input) const override {
        ByteBuffer out = copyBytes(input);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 4 <= input.size(); i += 4) {
            // Unsigned wrap-around undoes the wrap in encode's subtraction, so large steps
            // survive.
            sum += readLe32(&input[i]);
            writeLe32(&out[i], sum);
        }
        return out;
    }
};

// Constructed in this order, so the registry reads ZLIB, None, Delta8, Delta32.
const Delta32Codec delta32Codec;
const Delta8Codec delta8Codec;
const NoneCodec noneCodec;
const ZlibCodec zlibCodec;

// The masks do not shift, so codec numbers keep their bit positions. None of the four codecs has
// outer bits in its number, so a word that sets them decodes only if some other codec registers
// that number.
constexpr std::uint32_t outerBits = 0xFF000000;
constexpr std::uint32_t filterBits = 0x00FF0000;

// 0x0201 matches none of the four codecs in full and falls back to its low byte, 1, which is ZLIB.
const Codec* findMainCodec(std::uint32_t methodWord) {
    if (const Codec* codec = findCodec(methodWord & 0xFFFF))
        return codec;
    return findCodec(methodWord & 0xFF);
}

} // namespace

// next takes the old head before the body replaces it. Nothing unlinks a codec and the strings are
// kept as pointers, so both must live as long as the registry is used.
Codec::Codec(const char* codecName, const char* codecDescription, std::uint32_t number)
    : next(registry.first), description(codecDescription), name(codecName), methodNumber(number) {
    registry.first = this;
}

CodecRegistry& codecRegistry() { return registry; }

const Codec* findCodec(std::uint32_t methodNumber) {
    for (const Codec* codec = registry.first; codec; codec = codec->next)
        if (codec->methodNumber == methodNumber)
            return codec;
    return nullptr;
}

std::optional<ByteBuffer> decodeBlock(std::span<const std::uint8_t> stored,
                                      std::uint32_t methodWord) {
    std::optional<ByteBuffer> outer;
    if (methodWord & outerBits) {
        const Codec* codec = findCodec(methodWord & outerBits);
        if (!codec)
            return std::nullopt;
        outer = codec->decode(stored);
        if (!outer)
            return std::nullopt;
        // stored now views outer's bytes, so outer must live until the main stage has decoded
        // them.
        stored = *outer;
    }
    const Codec* mainCodec = findMainCodec(methodWord);
    if (!mainCodec)
        return std::nullopt;
    std::optional<ByteBuffer> current = mainCodec->decode(stored);
    outer.reset();
    if (!current || !(methodWord & filterBits))
        return current;
    const Codec* filter = findCodec(methodWord & filterBits);
    if (!filter)
        return std::nullopt;
    // For 0x30001, ZLIB decodes first and Delta32 then sums the words.
    return filter->decode(*current);
}

std::optional<ByteBuffer> decodeBlock(const StoredBlock& block, std::uint32_t methodWord) {
    return decodeBlock(std::span<const std::uint8_t>(block.bytes), methodWord);
}

std::optional<ByteBuffer> encodeBlock(std::span<const std::uint8_t> bytes,
                                      std::uint32_t methodWord) {
    // Declared outside the block because bytes views it until the main encoder has run.
    std::optional<ByteBuffer> filtered;
    if (methodWord & filterBits) {
        const Codec* filter = findCodec(methodWord & filterBits);
        if (!filter || !(filtered = filter->encode(bytes)))
            return std::nullopt;
        bytes = *filtered;
    }
    const Codec* mainCodec = findMainCodec(methodWord);
    if (!mainCodec)
        return std::nullopt;
    std::optional<ByteBuffer> current = mainCodec->encode(bytes);
    if (!current || !(methodWord & outerBits))
        return current;
    const Codec* outer = findCodec(methodWord & outerBits);
    if (!outer)
        return std::nullopt;
    return outer->encode(*current);
}

} // namespace zora6
