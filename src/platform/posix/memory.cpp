#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace zora6 {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20; // x86-64's and arm64's 2 MB page

} // namespace

void* allocateTableMemory(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - kLargePage)
        return nullptr;
    // Whole large pages: a page the block shared with other data could not be made large.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* memory = std::aligned_alloc(kLargePage, rounded);
    if (!memory)
        return std::malloc(bytes);
#ifdef MADV_HUGEPAGE
    // A hint: refused (large pages turned off, none free), the memory stays ordinary pages.
    madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
}

void releaseTableMemory(void* memory) { std::free(memory); }

} // namespace zora6
