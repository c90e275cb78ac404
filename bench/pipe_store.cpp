// The floor of keeping a tool's output: reads standard input to its end
// into one fresh array of SIZE bytes, each byte written into memory once,
// and keeps it until the end. Fed by `flood_tool |` it costs what storing
// the 200 MB that the suite reads from a pipe cannot go below. The array is
// prepared as the suite's own output blocks are (runner/block_memory.h:
// large pages, all faulted in by one request), so that the floor pays for
// memory no more than the suite does.
//
//   pipe_store SIZE

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "runner/block_memory.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipe_store SIZE\n");
    return 2;
  }
  const auto size =
      static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  // One byte more than expected is room to notice a longer input.
  const std::size_t mapped = (size + 1 + runner::kBlockMemoryUnit - 1) /
                             runner::kBlockMemoryUnit *
                             runner::kBlockMemoryUnit;
  char* const memory = runner::map_block_memory(mapped);
  if (memory == nullptr) return 1;
  std::size_t stored = 0;
  for (;;) {
    const ssize_t got =
        ::read(STDIN_FILENO, memory + stored, size + 1 - stored);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) break;
    stored += static_cast<std::size_t>(got);
    if (stored > size) {
      std::fprintf(stderr, "pipe_store: more than %zu bytes\n", size);
      return 1;
    }
  }
  // The bytes must count as used, so that no read can be left out.
  const bool whole = stored == size && (size == 0 || memory[size - 1] != '\0');
  runner::unmap_block_memory(memory, mapped);
  return whole ? 0 : 1;
}
