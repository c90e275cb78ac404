// File: fuzz/fuzz_check.h
//
// What the fuzz targets share: an invariant check that stops the run with a
// report libFuzzer records as a crash, and cutting an input into pieces.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

// Prints what broke and aborts, so that libFuzzer saves the input.
[[noreturn]] inline void invariant_broken(const char* condition,
                                          const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

// The pieces of `bytes` between occurrences of `separator`; an empty input
// is one empty piece.
inline std::vector<std::string_view> split(std::string_view bytes,
                                           char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = bytes.find(separator);
    pieces.push_back(bytes.substr(0, at));
    if (at == std::string_view::npos) break;
    bytes.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                   \
  do {                                                          \
    if (!(condition)) {                                         \
      ::fuzz::invariant_broken(#condition, __FILE__, __LINE__); \
    }                                                           \
  } while (false)
