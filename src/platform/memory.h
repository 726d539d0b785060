// Memory for a lookup table that every frame reads at scattered places.
#pragma once

#include <cstddef>

namespace zora6 {

// At least bytes of memory for such a table, or null when there is none. Where the system has
// large pages (Linux's transparent 2 MB pages), the block starts on one and asks to be backed
// by them: the shade table's 512 KB then needs one address translation instead of 128 of 4 KB.
// After the 40 ms the show sleeps between frames the translations are gone from the TLB, and
// a frame's 4000 look-ups, over some 70 of the 128 small pages, walked the page tables for
// each. Elsewhere, and where the system says no, ordinary memory. A large page is 2 MB of
// memory however small the table.
void* allocateTableMemory(std::size_t bytes);

// Gives back a block from allocateTableMemory; null does nothing.
void releaseTableMemory(void* memory);

} // namespace zora6
