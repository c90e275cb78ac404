// 100 MB printed through std::cout as lines of text: inside a case, into its
// capture buffer, or by a plain program whose standard output is wherever
// the caller sends it (/dev/null for the floor). `once` copies the same
// lines into a fresh 100 MB array instead: the cost of writing the bytes
// into memory once, page faults and all, which no capture can go below.
//
//   capture_write case [RUNNER ARG...]
//   capture_write plain
//   capture_write once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Returns a byte of the copy, so that the copying cannot be left out.
int copy_lines_once() {
  const std::string text(kLineBytes - 1, 'x');
  // Not zeroed: its pages are first touched by the copy.
  std::unique_ptr<char[]> memory(new char[kTotalBytes]);
  for (std::size_t at = 0; at < kTotalBytes; at += kLineBytes) {
    std::memcpy(memory.get() + at, text.data(), text.size());
    memory[at + text.size()] = '\n';
  }
  return memory[kTotalBytes - 1] == '\n' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "plain") {
    print_lines();
    std::cout.flush();
    return 0;
  }
  if (mode == "once") return copy_lines_once();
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
