#include "platform/memory.h"

#include <cstdlib>

namespace zora6 {

// Ordinary memory: a page has no say in the pages of its memory.
void* allocateTableMemory(std::size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void releaseTableMemory(void* memory) { std::free(memory); }

} // namespace zora6
