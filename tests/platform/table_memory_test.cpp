// Table memory: blocks of any size, each writable to its end; on Linux each starts on a 2 MB
// boundary, so that the system can back it with one large page.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace zora6 {
namespace {

TEST(TableMemory, BlocksOfEverySizeAreWholeAndApart) {
    const std::size_t sizes[] = {1, 4096, 512 * 1024, (2u << 20) + 1};
    void* blocks[4] = {};
    for (int i = 0; i < 4; ++i) {
        blocks[i] = allocateTableMemory(sizes[i]);
        ASSERT_NE(blocks[i], nullptr) << sizes[i] << " bytes";
        std::memset(blocks[i], i + 1, sizes[i]);
#ifdef __linux__
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % (2u << 20), 0u)
            << sizes[i] << " bytes";
#endif
    }
    // Every block still holds what was written to it: none overlaps another.
    for (int i = 0; i < 4; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
        EXPECT_EQ(bytes[0], i + 1) << sizes[i] << " bytes";
        EXPECT_EQ(bytes[sizes[i] - 1], i + 1) << sizes[i] << " bytes";
        releaseTableMemory(blocks[i]);
    }
    EXPECT_EQ(allocateTableMemory(0), nullptr);
    releaseTableMemory(nullptr);
}

} // namespace
} // namespace zora6
