/*
 * Narrows the registered cases to those a run keeps and derives a repeatable order for them.
 * select_cases yields pointers in registry order; shuffle_cases permutes such a list in place from
 * a seed that shuffle_seed_for_run takes from the options or the clock. The order depends on the
 * names in the list as well as on the seed, so the selection must be complete before it is
 * shuffled.
 */
#include "runner/selection.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "runner/failure.h"

namespace runner {
namespace {

bool matches(const std::string& name, const std::string& filter, bool exact) {
  if (exact) return name == filter;
  return name.find(filter) != std::string::npos;
}

// False for an empty list. That suits the skip list, but select_cases must test for empty
// `filters` itself, or a run without filters would keep nothing.
bool matches_any(const std::string& name,
                 const std::vector<std::string>& filters, bool exact) {
  return std::any_of(
      filters.begin(), filters.end(),
      [&](const std::string& filter) { return matches(name, filter, exact); });
}

// Shifts instead of copying memory, so the bytes do not depend on the machine's byte order: 258
// gives 02 01 and six zero bytes.
void append_u64_le(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// The hash that ties the order to the selection: the number of cases and
// every name, each name framed so that no two selections give the same
// byte sequence.
std::uint64_t names_hash(const std::vector<const TestDescriptor*>& cases) {
  std::string bytes;
  append_u64_le(bytes, cases.size());
  for (const TestDescriptor* descriptor : cases) {
    append_u64_le(bytes, 2);
    bytes += descriptor->name;
    bytes.push_back(static_cast<char>(0xff));
    append_u64_le(bytes, 0);
  }
  return siphash13(bytes);
}

}  // namespace

Selection select_cases(const RunOptions& options,
                       const std::vector<TestDescriptor>& registry) {
  Selection selected;
  // Room left unused by filtered cases is address space only: a large
  // block's untouched pages cost nothing.
  selected.cases.reserve(registry.size());
  for (const TestDescriptor& descriptor : registry) {
    if (!options.filters.empty() &&
        !matches_any(descriptor.name, options.filters, options.exact)) {
      continue;
    }
    // A skip match wins over a filter match, and `exact` governs both lists.
    if (matches_any(descriptor.name, options.skip, options.exact)) continue;
    if (options.exclude_should_panic &&
        descriptor.expected_failure.mode != ExpectedFailure::Mode::none) {
      continue;
    }
    if (options.ignored_mode == IgnoredMode::only && !descriptor.ignore) {
      continue;
    }
    // Both modes that mention ignored cases run every case they keep.
    if (descriptor.ignore && options.ignored_mode != IgnoredMode::normal) {
      TestDescriptor& unignored = selected.unignored.emplace_back(descriptor);
      unignored.ignore = false;
      selected.cases.push_back(&unignored);
    } else {
      selected.cases.push_back(&descriptor);
    }
  }
  // Moving a Selection leaves the deque's elements where they are; a copy's `cases` would still
  // point into the original's `unignored`.
  return selected;
}

std::optional<std::uint64_t> shuffle_seed_for_run(const RunOptions& options) {
  return shuffle_seed_for_run(options, std::chrono::system_clock::now());
}

std::optional<std::uint64_t> shuffle_seed_for_run(
    const RunOptions& options, std::chrono::system_clock::time_point now) {
  // A given seed counts even when `shuffle` is off, and so does a seed of 0, since only its
  // presence is tested.
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      now.time_since_epoch());
  if (since_epoch.count() < 0) {
    internal_failure("Failed to get system time: clock reads " +
                     std::to_string(-since_epoch.count()) +
                     "ns before the Unix epoch");
  }
  return static_cast<std::uint64_t>(since_epoch.count());
}

void shuffle_cases(std::uint64_t seed,
                   std::vector<const TestDescriptor*>& cases) {
  const std::size_t n = cases.size();
  // Taken before the first swap: the hash depends on the order of the names, which the loop
  // changes.
  const std::uint64_t names = names_hash(cases);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < n; ++i) {
    std::string bytes;
    append_u64_le(bytes, state);
    append_u64_le(bytes, names);
    state = siphash13(bytes);
    // Picks from the places not yet settled: with n = 4 and i = 1, state % 3 is 0 to 2, so j is 1
    // to 3. n - i is at least 1 here, so the division is defined.
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    if (j != i) std::swap(cases[i], cases[j]);
  }
}

}  // namespace runner
