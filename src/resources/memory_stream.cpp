/*
 * Serves archive members from memory: openStream decodes a whole member up front, and the read,
 * byte and seek calls then move one shared position through it. Those calls clear endFlag first
 * and set it again only on meeting an end, so the flag speaks for the last call alone. Position
 * stays within 0..size, which the copy in streamRead relies on.
 */
#include "resources/memory_stream.h"

#include "resources/archive.h"

#include <cstring>

namespace zora6 {

namespace {

constexpr std::int32_t endOfData = -1; // every bit set

} // namespace

std::unique_ptr<MemoryStream> openStream(std::string_view name) {
    const ResourceArchive* archive = programArchive();
    if (!archive || !hasEntry(*archive, name))
        return nullptr;
    std::optional<ByteBuffer> data = readEntry(*archive, name);
    const std::uint32_t size = entrySize(*archive, name);
    // Position and size are signed 32-bit, so a larger member gives no stream.
    if (!data || size > INT32_MAX)
        return nullptr;
    auto stream = std::make_unique<MemoryStream>();
    stream->data = std::move(*data);
    stream->size = static_cast<std::int32_t>(size);
    return stream;
}

std::size_t streamRead(void* destination, std::size_t itemSize, std::size_t itemCount,
                       MemoryStream* stream) {
    if (!stream)
        return 0;
    stream->endFlag = 0;
    // A byte count past 32 bits counts as no bytes, like a negative one.
    std::int64_t count = 0;
    // Dividing keeps the check itself from overflowing: for 4 items, sizes up to 536870911 pass.
    if (itemCount == 0 || itemSize <= static_cast<std::size_t>(INT32_MAX) / itemCount)
        count = static_cast<std::int64_t>(itemSize * itemCount);
    const std::int64_t left = stream->size - stream->position;
    if (count > left)
        count = left;
    if (count > 0) {
        std::memcpy(destination, stream->data.data() + stream->position,
                    static_cast<std::size_t>(count));
        // With 10 bytes left, three items of 4 ask for 12, copy 10 and give 2: the partial item is
        // consumed too, and endFlag stays 0.
        stream->position += static_cast<std::int32_t>(count);
    } else {
        count = 0;
        stream->endFlag = endOfData;
    }
    return itemSize == 0 ? 0 : static_cast<std::size_t>(count) / itemSize;
}

int streamGetc(MemoryStream* stream) {
    if (!stream)
        return -1;
    stream->endFlag = 0;
    if (stream->position >= stream->size) {
        stream->endFlag = endOfData;
        return -1;
    }
    return static_cast<std::int8_t>(stream->data[static_cast<std::size_t>(stream->position++)]);
}

int streamSeek(MemoryStream* stream, std::int32_t offset, int origin) {
    if (!stream)
        return 1;
    stream->endFlag = 0;
    // Held in 64 bits so that adding the offset cannot overflow before the clamping below.
    std::int64_t position = stream->position;
    if (origin == seekFromStart)
        position = offset;
    else if (origin == seekFromCurrent)
        position += offset;
    else if (origin == seekFromEnd)
        position = static_cast<std::int64_t>(stream->size) + offset;
    if (position > stream->size) {
        position = stream->size;
        stream->endFlag = endOfData;
    }
    if (position < 0) {
        position = 0;
        stream->endFlag = endOfData;
    }
    stream->position = static_cast<std::int32_t>(position);
    return 0;
}

int closeStream(std::unique_ptr<MemoryStream> stream) { return stream ? 0 : -1; }

} // namespace zora6
