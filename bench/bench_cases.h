// File: bench/bench_cases.h
//
// The synthetic suite that the per-case benchmarks share: how many trivial
// cases it has and what they are called, so that every harness runs the
// same cases.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace bench {

inline constexpr std::size_t kCaseCount = 10000;

// "case_00000" to "case_09999": names that sort in registration order.
inline std::string case_name(std::size_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "case_%05zu", index);
  return name;
}

}  // namespace bench
