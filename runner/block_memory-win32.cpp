#ifdef _WIN32

#include "runner/block_memory.h"
#include "runner/win32.h"

namespace runner {

// Committed memory is faulted in on first touch here: large pages need a
// privilege that a test run does not have, and Windows documents no request
// that faults in fresh memory ahead of use. Mapping it still gives it back
// to the system as soon as the block is freed.
char* map_block_memory(std::size_t size) noexcept {
  return static_cast<char*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmap_block_memory(char* bytes, std::size_t size) noexcept {
  (void)size;
  VirtualFree(bytes, 0, MEM_RELEASE);
}

}  // namespace runner

#endif  // _WIN32
