/*
 * Pins the exact text of durations in both report forms: a fixed number of decimals with an "s",
 * and the shortest digits that read back as the same double. Both go through the same conversion
 * to a double, so a change in that arithmetic can show up in either table.
 */
#include "runner/report/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct FixedRow {
  const char* name;
  Duration time;
  int decimals;
  std::string expected;
};

// Rounding applies to the whole value, so it can carry: 59.999 s at two decimals becomes "60.00s".
// With zero decimals the point goes too, as in "7s".
TEST(TimeTextTest, FixedDecimals) {
  const FixedRow rows[] = {
      {"case time", milliseconds(153), 3, "0.153s"},
      {"run total", milliseconds(420), 2, "0.42s"},
      {"zero", Duration(0), 3, "0.000s"},
      {"cut below half", nanoseconds(412'345'678), 3, "0.412s"},
      {"rounds up", nanoseconds(412'600'000), 3, "0.413s"},
      {"carry into seconds", nanoseconds(59'999'000'000), 2, "60.00s"},
      {"minutes", seconds(125) + milliseconds(500), 2, "125.50s"},
      {"no decimals", seconds(7), 0, "7s"},
  };
  for (const FixedRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seconds_fixed(row.time, row.decimals), row.expected);
  }
}

struct ShortestRow {
  const char* name;
  Duration time;
  std::string expected;
};

// The comparison is on text, so a difference in the last bit of the double is enough to fail. In
// the last row 0.543642159 is rounded once as a fraction and again when 13 is added, which leaves
// the trailing 1.
TEST(TimeTextTest, ShortestRoundTripInPositionalNotation) {
  const ShortestRow rows[] = {
      {"zero", Duration(0), "0"},
      {"whole seconds", seconds(2), "2"},
      {"one and a half", milliseconds(1500), "1.5"},
      {"milliseconds", milliseconds(42), "0.042"},
      {"example run", nanoseconds(418'756'300), "0.4187563"},
      {"one nanosecond, no exponent", nanoseconds(1), "0.000000001"},
      {"large, no exponent", seconds(100'000'000), "100000000"},
      // The fraction and the whole seconds are converted apart and then
      // added; dividing the whole count at once would give 13.543642159.
      {"two-step sum", nanoseconds(13'543'642'159), "13.543642159000001"},
  };
  for (const ShortestRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seconds_shortest(row.time), row.expected);
  }
}

}  // namespace
}  // namespace runner::report
