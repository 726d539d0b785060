#include "platform/memory.h"

#include <cstdlib>

namespace zora6 {

// Ordinary memory: large pages need a right (SeLockMemoryPrivilege) a program lacks by default.
void* allocateTableMemory(std::size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void releaseTableMemory(void* memory) { std::free(memory); }

} // namespace zora6
