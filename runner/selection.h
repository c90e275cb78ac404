// File: runner/selection.h
//
// Which registered cases take part in a run or listing, and in which order.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/options.h"
#include "runner/test_descriptor.h"

namespace runner {

// The cases of a run or listing, in registry order: filters, skip filters,
// exclude-should-panic and the ignored mode applied. Each refers to its
// entry in the registry, which must outlive the selection, except an ignored
// case that one of the ignored modes runs: that one refers to a copy held
// here, with `ignore` cleared. The registry is never changed.
struct Selection {
  std::vector<const TestDescriptor*> cases;
  std::deque<TestDescriptor> unignored;  // stable addresses
};

Selection select_cases(const RunOptions& options,
                       const std::vector<TestDescriptor>& registry);

// The seed of a run: the shuffle_seed option; else, when shuffling, the wall
// clock in nanoseconds since the Unix epoch (low 64 bits); else none.
// A clock before the epoch is an internal failure of run control.
std::optional<std::uint64_t> shuffle_seed_for_run(const RunOptions& options);
// The same, with the wall clock's reading given.
std::optional<std::uint64_t> shuffle_seed_for_run(
    const RunOptions& options, std::chrono::system_clock::time_point now);

// Reorders `cases` in place from `seed` and the names of the cases; the same
// seed and selection give the same order on every machine.
void shuffle_cases(std::uint64_t seed,
                   std::vector<const TestDescriptor*>& cases);

// SipHash-1-3 of `bytes` with the all-zero 128-bit key.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace runner
