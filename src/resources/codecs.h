// Codecs that encode and decode the stored blocks of a resource archive, and the registry in
// which they find one another.
//
// A method word names a chain of up to three codecs:
//   bits 24-31  outer stage, decoded first   (codec number = word & 0xFF000000)
//   bits  0-15  main stage, decoded second   (codec number = word & 0xFFFF, else word & 0xFF)
//   bits 16-23  filter stage, decoded last   (codec number = word & 0x00FF0000)
// The outer and filter stages take part only when their bits are non-zero. Writers apply the
// stages' encoders in the opposite order: filter, main, outer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zora6 {

using ByteBuffer = std::vector<std::uint8_t>;

// A block as stored in the archive: a 32-bit length followed by that many encoded bytes.
struct StoredBlock {
    ByteBuffer bytes;
};

// One transform of the codec chain. The four codecs of the system are static objects that
// put themselves at the front of the registry while static initialisation runs.
class Codec {
public:
    Codec(const char* name, const char* description, std::uint32_t methodNumber);
    virtual ~Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Both give the transformed bytes, or nothing on failure; the input is left alone.
    virtual std::optional<ByteBuffer> encode(std::span<const std::uint8_t> input) const = 0;
    virtual std::optional<ByteBuffer> decode(std::span<const std::uint8_t> input) const = 0;

    Codec* next = nullptr;
    const char* description;
    const char* name;
    std::uint32_t methodNumber;
};

// Method numbers of the four codecs.
inline constexpr std::uint32_t methodNone = 0;
inline constexpr std::uint32_t methodZlib = 1;
inline constexpr std::uint32_t methodDelta8 = 0x10000;
inline constexpr std::uint32_t methodDelta32 = 0x30000;

// The global list of codecs, newest first: ZLIB, None, Delta8, Delta32.
struct CodecRegistry {
    Codec* first = nullptr;
};
CodecRegistry& codecRegistry();

// The first registered codec whose method number equals methodNumber, or null.
const Codec* findCodec(std::uint32_t methodNumber);

// Decodes a stored block under a method word: outer, main, then filter stage. The result's
// length is the length the last stage produced.
std::optional<ByteBuffer> decodeBlock(const StoredBlock& block, std::uint32_t methodWord);
std::optional<ByteBuffer> decodeBlock(std::span<const std::uint8_t> stored,
                                      std::uint32_t methodWord);

// The stored form of bytes under a method word (filter, main, then outer encoder); nothing when
// a stage has no codec. decodeBlock(encodeBlock(b, w), w) == b for every word it accepts.
std::optional<ByteBuffer> encodeBlock(std::span<const std::uint8_t> bytes,
                                      std::uint32_t methodWord);

} // namespace zora6
