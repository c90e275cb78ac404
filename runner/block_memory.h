// File: runner/block_memory.h
//
// Memory for ByteBlocks' largest blocks, mapped from the system and given
// back to it when freed. Where the system allows, the pages come backed
// with large pages and are all faulted in by one request when mapped:
// filling a block then costs no page fault at all, where first touching it
// would trap once for each small page, the larger part of what storing a
// long output costs on a virtual machine. Only blocks that will be filled
// should come from here, as every page is in memory from the start.
//
// Example:
//   char* bytes = map_block_memory(kBlockMemoryUnit);
//   if (bytes != nullptr) unmap_block_memory(bytes, kBlockMemoryUnit);
#pragma once

#include <cstddef>

namespace runner {

// Sizes that are a multiple of this can be backed with large pages
// (2 MiB, the large page of the common 64-bit systems).
inline constexpr std::size_t kBlockMemoryUnit = std::size_t{2} << 20;

// `size` bytes of fresh, writable memory, in memory already where the
// system can do that, or nullptr when the system gives none: the caller
// then allocates as usual. Freed only by unmap_block_memory with the same
// size.
char* map_block_memory(std::size_t size) noexcept;

void unmap_block_memory(char* bytes, std::size_t size) noexcept;

}  // namespace runner
