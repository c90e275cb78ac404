// File: bench/bench_cases.h
//
// The synthetic suite that the per-case benchmarks share: how many trivial
// cases it has and what they are called, so that every harness runs the
// same cases.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline constexpr std::size_t kCaseCount = 10000;

// "case_00000" to "case_09999": names that sort in registration order.
// Built by hand: a formatted print per case cost the harness about a tenth
// of what run control spends on a case.
inline std::string case_name(std::size_t index) {
  std::string name = "case_00000";
  for (std::size_t at = name.size(); index > 0 && at > 5; index /= 10) {
    name[--at] = static_cast<char>('0' + index % 10);
  }
  return name;
}

}  // namespace bench
