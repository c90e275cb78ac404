/*
 * Checks which registered cases a run picks, the order a shuffle puts them in, and the seed that
 * order comes from. Rows of options go through select_cases and fixed seeds through shuffle_cases;
 * the outcomes are compared as lists of names, order included. The lists hold pointers to
 * descriptors, so a registry has to stay alive and keep its size while a list made from it is in
 * use. The hash is checked on its own, which tells a broken hash from a broken shuffle.
 */
#include "runner/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runner/siphash.h"

namespace runner {
namespace {

using Names = std::vector<std::string>;

// The expected lists below follow this order, and both golden shuffles start from it, so adding,
// removing or moving a name means working out those expectations again.
const Names kGoldenNames = {
    "golden_cleanup_session_empty",
    "golden_deliver",
    "golden_deliver_no_target",
    "golden_list_empty",
    "golden_session_resume_empty",
    "golden_setup",
    "golden_stop_all",
    "golden_stop_nonexistent",
    "golden_unknown_cmd",
};

// Sets only the name and the kind. The rows that expect no case to be ignored or to have an
// expected failure rely on the defaults of the other fields.
std::vector<TestDescriptor> registry_of(const Names& names) {
  std::vector<TestDescriptor> registry;
  for (const std::string& name : names) {
    TestDescriptor descriptor;
    descriptor.name = name;
    descriptor.kind = TestKind::integration;
    registry.push_back(descriptor);
  }
  return registry;
}

Names names_of(const std::vector<const TestDescriptor*>& cases) {
  Names names;
  for (const TestDescriptor* descriptor : cases) {
    names.push_back(descriptor->name);
  }
  return names;
}

// The loop variable has to be a reference: the address of a copy would dangle after each turn. The
// caller's registry needs a name of its own too, since a temporary would be gone before the
// pointers are used.
std::vector<const TestDescriptor*> pointers_to(
    const std::vector<TestDescriptor>& registry) {
  std::vector<const TestDescriptor*> cases;
  for (const TestDescriptor& descriptor : registry) {
    cases.push_back(&descriptor);
  }
  return cases;
}

struct SelectRow {
  const char* name;
  std::function<void(RunOptions&)> options;
  Names expected;
};

TEST(SelectCasesTest, FiltersAndSkipFilters) {
  const SelectRow rows[] = {
      {"no option", [](RunOptions&) {}, kGoldenNames},
      {"substring",
       [](RunOptions& o) { o.filters = {"deliver"}; },
       {"golden_deliver", "golden_deliver_no_target"}},
      {"substring with exact",
       [](RunOptions& o) {
         // Two names contain this text but none equals it, so the exact match selects nothing.
         o.filters = {"deliver"};
         o.exact = true;
       },
       {}},
      {"whole name with exact",
       [](RunOptions& o) {
         o.filters = {"golden_deliver"};
         o.exact = true;
       },
       {"golden_deliver"}},
      {"any of several filters, registry order",
       [](RunOptions& o) {
         // The filters name stop first, yet the list case comes out first: the result follows the
         // registry, not the filters.
         o.filters = {"stop", "list"};
       },
       {"golden_list_empty", "golden_stop_all", "golden_stop_nonexistent"}},
      {"skip",
       [](RunOptions& o) { o.skip = {"stop"}; },
       {"golden_cleanup_session_empty", "golden_deliver",
        "golden_deliver_no_target", "golden_list_empty",
        "golden_session_resume_empty", "golden_setup", "golden_unknown_cmd"}},
      {"two skips",
       [](RunOptions& o) {
         o.skip = {"stop", "list"};
       },
       {"golden_cleanup_session_empty", "golden_deliver",
        "golden_deliver_no_target", "golden_session_resume_empty",
        "golden_setup", "golden_unknown_cmd"}},
      {"skip wins over a filter",
       [](RunOptions& o) {
         // The filter takes golden_stop_all and golden_stop_nonexistent; the skip then removes the
         // first, which contains "all".
         o.filters = {"stop"};
         o.skip = {"all"};
       },
       {"golden_stop_nonexistent"}},
      {"exact skip",
       [](RunOptions& o) {
         // With exact set, "stop" equals no name and removes nothing, so only golden_setup goes.
         o.skip = {"stop", "golden_setup"};
         o.exact = true;
       },
       {"golden_cleanup_session_empty", "golden_deliver",
        "golden_deliver_no_target", "golden_list_empty",
        "golden_session_resume_empty", "golden_stop_all",
        "golden_stop_nonexistent", "golden_unknown_cmd"}},
      {"case matters", [](RunOptions& o) { o.filters = {"Golden"}; }, {}},
      {"nothing trimmed", [](RunOptions& o) { o.filters = {" setup"}; }, {}},
      {"empty filter matches all", [](RunOptions& o) { o.filters = {""}; },
       kGoldenNames},
      {"empty skip removes all", [](RunOptions& o) { o.skip = {""}; }, {}},
      {"empty exact filter matches none",
       [](RunOptions& o) {
         o.filters = {""};
         o.exact = true;
       },
       {}},
      {"empty exact skip removes none",
       [](RunOptions& o) {
         o.skip = {""};
         o.exact = true;
       },
       kGoldenNames},
      {"only ignored, none is",
       [](RunOptions& o) { o.ignored_mode = IgnoredMode::only; },
       {}},
      {"include ignored",
       [](RunOptions& o) { o.ignored_mode = IgnoredMode::include; },
       kGoldenNames},
      {"exclude expected failures, none is",
       [](RunOptions& o) { o.exclude_should_panic = true; }, kGoldenNames},
  };
  const std::vector<TestDescriptor> registry = registry_of(kGoldenNames);
  for (const SelectRow& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions options;
    row.options(options);
    const Selection selected = select_cases(options, registry);
    EXPECT_EQ(names_of(selected.cases), row.expected);
    // Outside the ignored modes every case is the registry's own.
    EXPECT_TRUE(selected.unignored.empty());
  }
}

// The ignore flags stand in the order of the expected names, one for each selected case.
struct IgnoredRow {
  const char* name;
  IgnoredMode mode;
  bool exclude_should_panic;
  Names expected;
  std::vector<bool> ignore;
};

TEST(SelectCasesTest, IgnoredCasesAndExpectedFailures) {
  std::vector<TestDescriptor> registry = registry_of({"a", "b", "c", "d"});
  // Case a is plain, b ignored, c an expected failure, and d both. Leaving out expected failures
  // drops c and d; keeping only ignored ones then leaves b alone.
  registry[1].ignore = true;
  registry[3].ignore = true;
  registry[2].expected_failure.mode = ExpectedFailure::Mode::with_message;
  registry[3].expected_failure.mode = ExpectedFailure::Mode::any;
  const IgnoredRow rows[] = {
      {"normal keeps the flags",
       IgnoredMode::normal,
       false,
       {"a", "b", "c", "d"},
       {false, true, false, true}},
      {"include clears the flags",
       IgnoredMode::include,
       false,
       {"a", "b", "c", "d"},
       {false, false, false, false}},
      {"only keeps the ignored and clears them",
       IgnoredMode::only,
       false,
       {"b", "d"},
       {false, false}},
      {"expected failures excluded",
       IgnoredMode::normal,
       true,
       {"a", "b"},
       {false, true}},
      {"expected failures excluded before only ignored",
       IgnoredMode::only,
       true,
       {"b"},
       {false}},
  };
  for (const IgnoredRow& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions options;
    options.ignored_mode = row.mode;
    options.exclude_should_panic = row.exclude_should_panic;
    const Selection selected = select_cases(options, registry);
    EXPECT_EQ(names_of(selected.cases), row.expected);
    std::vector<bool> ignore;
    for (const TestDescriptor* descriptor : selected.cases) {
      ignore.push_back(descriptor->ignore);
      // A case the run sees as it was registered is the registry's own.
      const bool own = descriptor >= registry.data() &&
                       descriptor < registry.data() + registry.size();
      // Names are single letters in registry order, so 'c' - 'a' = 2 finds the registered
      // descriptor. With include, b is registered as ignored but comes back with the flag cleared,
      // so it must lie outside the registry; a is unchanged and must lie inside.
      EXPECT_EQ(
          own, registry[descriptor->name[0] - 'a'].ignore == descriptor->ignore)
          << descriptor->name;
    }
    EXPECT_EQ(ignore, row.ignore);
  }
  // Clearing a flag must not reach the registry, or later rows would start from changed cases.
  EXPECT_TRUE(registry[1].ignore);
  EXPECT_TRUE(registry[3].ignore);
}

// Published SipHash-2-4 vectors (key 00 01 .. 0f, message 00 01 .. of the
// given length): the same code run with one compression and three
// finalisation rounds is the shuffle's hash.
TEST(SipHashTest, MatchesPublishedVectorsWithTwoAndFourRounds) {
  struct Row {
    std::size_t length;
    std::uint64_t expected;
  };
  // SipHash takes its message in blocks of eight bytes: the lengths cover no input, a short tail,
  // one full block, and a block with the longest tail, 8 + 7 = 15.
  const Row rows[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  // The key bytes are read as two little-endian words, so byte 00 is the lowest of the first word
  // and 08 the lowest of the second.
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    std::string message;
    for (std::size_t i = 0; i < row.length; ++i) {
      message.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(siphash(2, 4, key, message), row.expected);
  }
  EXPECT_EQ(siphash13("abc"), siphash(1, 3, SipKey{}, "abc"));
  EXPECT_NE(siphash13("abc"), siphash(2, 4, SipKey{}, "abc"));
}

// Pins the exact orders. A change in how a seed becomes an order could still be repeatable and
// pass the next test, but it would break the replay of a known seed.
TEST(ShuffleCasesTest, GoldenOrdersForKnownSeeds) {
  struct Row {
    std::uint64_t seed;
    Names expected;
  };
  const Row rows[] = {
      {42,
       {"golden_deliver", "golden_setup", "golden_deliver_no_target",
        "golden_unknown_cmd", "golden_session_resume_empty", "golden_stop_all",
        "golden_cleanup_session_empty", "golden_stop_nonexistent",
        "golden_list_empty"}},
      {0,
       {"golden_deliver", "golden_deliver_no_target", "golden_list_empty",
        "golden_setup", "golden_unknown_cmd", "golden_stop_nonexistent",
        "golden_session_resume_empty", "golden_stop_all",
        "golden_cleanup_session_empty"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seed);
    const std::vector<TestDescriptor> registry = registry_of(kGoldenNames);
    // Shuffling works in place, so each seed needs a list in registry order; a reused one would
    // start from the previous shuffle.
    std::vector<const TestDescriptor*> cases = pointers_to(registry);
    shuffle_cases(row.seed, cases);
    EXPECT_EQ(names_of(cases), row.expected);
  }
}

TEST(ShuffleCasesTest, SmallListsAndRepeatability) {
  std::vector<const TestDescriptor*> none;
  shuffle_cases(42, none);
  EXPECT_TRUE(none.empty());

  const std::vector<TestDescriptor> single = registry_of({"golden_setup"});
  std::vector<const TestDescriptor*> one = pointers_to(single);
  shuffle_cases(42, one);
  EXPECT_EQ(names_of(one), Names{"golden_setup"});

  const std::vector<TestDescriptor> registry = registry_of(kGoldenNames);
  std::vector<const TestDescriptor*> first = pointers_to(registry);
  std::vector<const TestDescriptor*> second = pointers_to(registry);
  shuffle_cases(0x123456789abcdefULL, first);
  shuffle_cases(0x123456789abcdefULL, second);
  EXPECT_EQ(names_of(first), names_of(second));
}

TEST(ShuffleSeedForRunTest, OptionThenClockThenNone) {
  // The clock's tick depends on the standard library and may be coarser than a nanosecond. With
  // ticks of 100 ns the value ends in 700 instead of 789, which is why the expected seed below is
  // computed from now and not from the literal.
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(1'700'000'000'123'456'789LL)));
  RunOptions options;
  EXPECT_EQ(shuffle_seed_for_run(options, now), std::nullopt);

  options.shuffle = true;
  EXPECT_EQ(shuffle_seed_for_run(options, now),
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    now.time_since_epoch())
                    .count()));

  // A given seed wins over the clock, and it stays in force when shuffle is turned off again.
  options.shuffle_seed = 7;
  EXPECT_EQ(shuffle_seed_for_run(options, now), 7u);
  options.shuffle = false;
  EXPECT_EQ(shuffle_seed_for_run(options, now), 7u);
}

TEST(ShuffleSeedForRunDeathTest, ClockBeforeTheEpochIsAnInternalFailure) {
  RunOptions options;
  options.shuffle = true;
  // One second before the epoch is -1,000,000,000 ns, which an unsigned seed could hold only by
  // wrapping to a huge value.
  const auto before_epoch =
      std::chrono::system_clock::time_point(std::chrono::seconds(-1));
  EXPECT_EXIT((void)shuffle_seed_for_run(options, before_epoch),
              testing::ExitedWithCode(101), "Failed to get system time: ");
}

}  // namespace
}  // namespace runner
