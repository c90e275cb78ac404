// 100 MB printed through std::cout as lines of text: inside a case, into its
// capture buffer, or by a plain program whose standard output is wherever
// the caller sends it (/dev/null for the floor). `once` prints the same
// lines through std::cout straight into one fresh 100 MB array instead: the
// same printing with each byte written into memory once, which no capture
// can go below. The array is prepared as the capture's own blocks are
// (runner/block_memory.h: large pages, all faulted in by one request), so
// that the floor pays for memory no more than the capture does.
//
//   capture_write case [RUNNER ARG...]
//   capture_write plain
//   capture_write once

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "runner/block_memory.h"
#include "runner/run_suite.h"
#include "runner/test_descriptor.h"

namespace {

constexpr std::size_t kTotalBytes = 100'000'000;
constexpr std::size_t kLineBytes = 100;  // with its line break

void print_lines() {
  const std::string text(kLineBytes - 1, 'x');
  for (std::size_t written = 0; written < kTotalBytes; written += kLineBytes) {
    std::cout << text << '\n';
  }
}

// A stream buffer over one array that is large enough: std::cout's writes
// go straight into it, with no flush, no check and no copy besides.
class ArrayBuffer : public std::streambuf {
 public:
  ArrayBuffer(char* bytes, std::size_t size) { setp(bytes, bytes + size); }
  std::size_t written() const {
    return static_cast<std::size_t>(pptr() - pbase());
  }
};

// Returns whether every byte arrived, so that no write can be left out.
int print_lines_once() {
  const std::size_t mapped = (kTotalBytes + runner::kBlockMemoryUnit - 1) /
                             runner::kBlockMemoryUnit *
                             runner::kBlockMemoryUnit;
  char* const memory = runner::map_block_memory(mapped);
  if (memory == nullptr) return 1;
  ArrayBuffer buffer(memory, mapped);
  std::streambuf* const previous = std::cout.rdbuf(&buffer);
  print_lines();
  std::cout.rdbuf(previous);
  const int result =
      buffer.written() == kTotalBytes && memory[kTotalBytes - 1] == '\n' ? 0
                                                                         : 1;
  runner::unmap_block_memory(memory, mapped);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "plain") {
    print_lines();
    std::cout.flush();
    return 0;
  }
  if (mode == "once") return print_lines_once();
  if (mode != "case") {
    std::fprintf(stderr,
                 "usage: capture_write case|plain|once [RUNNER ARG...]\n");
    return 2;
  }
  runner::TestDescriptor descriptor;
  descriptor.name = "print_100_mb";
  descriptor.source_path = "bench\\capture_write.cpp";
  descriptor.kind = runner::TestKind::unit;
  descriptor.body = []() -> std::optional<std::string> {
    print_lines();
    return std::nullopt;
  };
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  runner::run_suite(args, {descriptor});
  return 0;
}
