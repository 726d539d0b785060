// A read-only stream over one decoded member of the program archive, with the operations of
// a buffered file: read items, get a byte, seek (0 start, 1 current, 2 end), close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zora6 {

struct MemoryStream {
    std::vector<std::uint8_t> data;
    std::int32_t position = 0; // bytes, 0..size
    std::int32_t size = 0;     // the member's decoded size
    std::int32_t endFlag = 0;  // 0, or -1 (all bits set) when the last operation met the end
};

inline constexpr int seekFromStart = 0;
inline constexpr int seekFromCurrent = 1;
inline constexpr int seekFromEnd = 2;

// Decodes the member of the program archive into a new stream, or gives nothing.
std::unique_ptr<MemoryStream> openStream(std::string_view name);

// Copies up to itemSize x itemCount bytes; gives the number of whole items copied.
std::size_t streamRead(void* destination, std::size_t itemSize, std::size_t itemCount,
                       MemoryStream* stream);

// The next byte sign-extended (0xFF gives -1 too; only endFlag tells it from the end).
int streamGetc(MemoryStream* stream);

// Gives 0, or 1 without a stream. Positions outside 0..size are clamped and set endFlag.
int streamSeek(MemoryStream* stream, std::int32_t offset, int origin);

// Gives 0, or -1 without a stream.
int closeStream(std::unique_ptr<MemoryStream> stream);

} // namespace zora6
