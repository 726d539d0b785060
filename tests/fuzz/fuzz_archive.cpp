// Opens the input as a resource archive and reads every member, through the reader and
// through memory streams.
#include "fuzz_file.h"

#include "resources/archive.h"
#include "resources/memory_stream.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zora6;
    const std::string fileName = fuzzing::fileWithBytes(data, size);
    // The first byte also picks a start offset, so that headers inside the file are found too.
    const std::int32_t startOffset = size ? data[0] % 16 : 0;
    std::unique_ptr<ResourceArchive> archive = openArchive(fileName, startOffset);
    if (!archive)
        return 0;
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : archive->entries)
        names.push_back(entry.name);
    setProgramArchive(archive.get());
    for (const std::string& name : names) {
        const std::optional<ByteBuffer> bytes = readEntry(*archive, name);
        if (bytes && bytes->size() != entrySize(*archive, name))
            __builtin_trap();
        std::unique_ptr<MemoryStream> stream = openStream(name);
        if (!stream)
            continue;
        std::uint8_t buffer[64];
        while (streamRead(buffer, 7, 9, stream.get()) > 0) {
        }
        streamSeek(stream.get(), -3, seekFromEnd);
        do
            streamGetc(stream.get());
        while (stream->endFlag == 0);
        closeStream(std::move(stream));
    }
    setProgramArchive(nullptr);
    closeArchive(std::move(archive));
    return 0;
}
