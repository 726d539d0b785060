// Decodes the input as a PCX member of the program archive.
#include "fuzz_file.h"

#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "resources/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zora6;
    const std::optional<ByteBuffer> packed =
        packArchive({{"image.pcx", ByteBuffer(data, data + size), 0}}, 0);
    if (!packed)
        return 0;
    const std::string fileName = fuzzing::fileWithBytes(packed->data(), packed->size());
    std::unique_ptr<ResourceArchive> archive = openArchive(fileName, 0);
    if (!archive)
        __builtin_trap();
    setProgramArchive(archive.get());
    int width = 0, height = 0;
    pcxSize("image.pcx", width, height);
    const auto pixels = loadPcxPixels("image.pcx");
    const auto palette = loadPcxPalette("image.pcx");
    if (palette && palette->size() != 768)
        __builtin_trap();
    if (pixels) {
        // Touch every byte, so that a short buffer shows under the address sanitizer.
        unsigned sum = 0;
        for (const std::uint8_t p : *pixels)
            sum += p;
        static_cast<void>(sum);
    }
    setProgramArchive(nullptr);
    return 0;
}
