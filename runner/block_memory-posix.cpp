#ifndef _WIN32

#include <sys/mman.h>

#include <cstdint>

#include "runner/block_memory.h"

namespace runner {

namespace {

bool is_aligned(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) % kBlockMemoryUnit == 0;
}

void* map_anonymous(std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// A large page needs a range aligned to its size. Recent kernels align
// anonymous mappings of whole large pages themselves; elsewhere a mapping
// one unit longer is trimmed to an aligned range.
void* map_aligned(std::size_t size) {
  void* address = map_anonymous(size);
  if (address == nullptr || is_aligned(address) ||
      size % kBlockMemoryUnit != 0) {
    return address;
  }
  ::munmap(address, size);
  char* wide = static_cast<char*>(map_anonymous(size + kBlockMemoryUnit));
  if (wide == nullptr) return nullptr;
  const std::size_t before =
      (kBlockMemoryUnit -
       reinterpret_cast<std::uintptr_t>(wide) % kBlockMemoryUnit) %
      kBlockMemoryUnit;
  if (before != 0) ::munmap(wide, before);
  ::munmap(wide + before + size, kBlockMemoryUnit - before);
  return wide + before;
}

}  // namespace

char* map_block_memory(std::size_t size) noexcept {
  void* address = map_aligned(size);
  if (address == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
  // Where large pages are given only on request. Without them, or where
  // none is free, small pages back the range as they would anyway.
  (void)::madvise(address, size, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // All pages at once, in one call, instead of one fault per page. Older
  // kernels refuse the request; the pages are then faulted in as written.
  (void)::madvise(address, size, MADV_POPULATE_WRITE);
#endif
  return static_cast<char*>(address);
}

void unmap_block_memory(char* bytes, std::size_t size) noexcept {
  ::munmap(bytes, size);
}

}  // namespace runner

#endif  // _WIN32
