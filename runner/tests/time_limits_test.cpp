/*
 * Checks how time limits are read from environment variables and how a measured time is classed
 * against them. build() hands make_time_settings a lookup over a map, so these tests need no real
 * variables, and keeps the names asked for. A test can thus check the outcome (settings, none, or
 * a stop with its message) together with which variables were read and in what order. The last
 * test goes on to classify times with the settings built.
 */
#include "runner/time_limits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace runner {
namespace {

using std::chrono::milliseconds;
using Env = std::map<std::string, std::string>;

struct Built {
  Result<std::optional<TimeSettings>, ProcessStop> result;
  std::vector<std::string> looked_up;
};

Built build(bool report_time, bool ensure_time, const Env& vars) {
  std::vector<std::string> looked_up;
  Result<std::optional<TimeSettings>, ProcessStop> result = make_time_settings(
      report_time, ensure_time,
      [&](const std::string& name) -> std::optional<std::string> {
        // Recorded before the search, so a name that is not set is listed too; the defaults test,
        // with no variable set, relies on this to see all three.
        looked_up.push_back(name);
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
      });
  return {std::move(result), std::move(looked_up)};
}

// Order counts in the comparisons: unit is read first, then integration, then doc.
const std::vector<std::string> kAllThree = {
    kUnitTimeVariable, kIntegrationTimeVariable, kDocTimeVariable};

TEST(MakeTimeSettingsTest, NeitherOptionReadsNothing) {
  // The malformed unit value would stop a reading, so a look at it would show in the result as
  // well as in the list.
  const Built built =
      build(false, false, {{kUnitTimeVariable, "bad"}, {kDocTimeVariable, ""}});
  const auto* settings = built.result.ok() ? &built.result.value() : nullptr;
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(settings->has_value());
  EXPECT_TRUE(built.looked_up.empty());
}

TEST(MakeTimeSettingsTest, DefaultsWhenUnsetAndEnforceFromEnsureTime) {
  for (const bool ensure : {false, true}) {
    SCOPED_TRACE(ensure ? "ensure-time" : "report-time");
    // Exactly one option is on in each turn. Either one yields settings, but only ensure_time sets
    // enforce.
    const Built built = build(!ensure, ensure, {});
    EXPECT_EQ(built.looked_up, kAllThree);
    const auto& settings = built.result.value();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->enforce, ensure);
    EXPECT_EQ(settings->unit.warn, milliseconds(50));
    EXPECT_EQ(settings->unit.critical, milliseconds(100));
    EXPECT_EQ(settings->integration.warn, milliseconds(500));
    EXPECT_EQ(settings->integration.critical, milliseconds(1000));
    EXPECT_EQ(settings->doc.warn, milliseconds(500));
    EXPECT_EQ(settings->doc.critical, milliseconds(1000));
  }
}

struct ValueRow {
  const char* name;
  std::string value;
  Duration warn;
  Duration critical;
};

TEST(MakeTimeSettingsTest, AcceptedValues) {
  // 18446744073709551615 is 2^64 - 1, the largest value accepted. As milliseconds it is far beyond
  // a signed 64-bit count of nanoseconds, and so is 9223372036854775807. In the first huge row
  // both limits saturate to the same value, which passes as equal limits do.
  const ValueRow rows[] = {
      {"plain", "500,2000", milliseconds(500), milliseconds(2000)},
      {"plus signs", "+300,+500", milliseconds(300), milliseconds(500)},
      {"equal", "100,100", milliseconds(100), milliseconds(100)},
      {"zero", "0,0", Duration::zero(), Duration::zero()},
      {"leading zeros", "007,010", milliseconds(7), milliseconds(10)},
      // Beyond what nanoseconds hold: the limit saturates, never wraps.
      {"huge", "18446744073709551615,18446744073709551615", Duration::max(),
       Duration::max()},
      {"huge critical only", "1,9223372036854775807", milliseconds(1),
       Duration::max()},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Built built =
        build(true, false, {{kIntegrationTimeVariable, row.value}});
    const auto& settings = built.result.value();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->integration.warn, row.warn);
    EXPECT_EQ(settings->integration.critical, row.critical);
    // Setting one variable leaves the limits of the other kinds at their defaults.
    EXPECT_EQ(settings->unit.critical, milliseconds(100));
  }
}

struct StopRow {
  const char* name;
  Env vars;
  std::string message;
  std::vector<std::string> looked_up;
};

TEST(MakeTimeSettingsTest, MalformedValuesStop) {
  const std::string no_comma =
      " expected to have 2 numbers separated by comma, but got ";
  const std::string not_number = " is expected to be a number, but got ";
  const std::string integration = kIntegrationTimeVariable;
  const std::string warn_above =
      "Test execution warn time should be less or equal to the critical time";
  // A stop ends the reading: the variables after the malformed one are not
  // looked at.
  const std::vector<std::string> first_two = {kUnitTimeVariable,
                                              kIntegrationTimeVariable};
  // The value is split at the first comma, so "1,2,3" gives "1" and "2,3", and the second part is
  // refused. The warning part is parsed first, hence "x,y" is reported for x. Nothing is trimmed:
  // " 300" appears in the message with its space. 18446744073709551616 is 2^64, one more than the
  // largest value accepted, and is reported as not a number.
  const StopRow rows[] = {
      {"no comma",
       {{integration, "300"}},
       "Duration variable " + integration + no_comma + "300",
       first_two},
      {"empty",
       {{integration, ""}},
       "Duration variable " + integration + no_comma,
       first_two},
      {"critical not a number",
       {{integration, "300,abc"}},
       "Duration value in variable " + integration + not_number + "abc",
       first_two},
      {"leading space",
       {{integration, " 300,500"}},
       "Duration value in variable " + integration + not_number + " 300",
       first_two},
      {"second comma",
       {{integration, "1,2,3"}},
       "Duration value in variable " + integration + not_number + "2,3",
       first_two},
      {"negative",
       {{integration, "-1,5"}},
       "Duration value in variable " + integration + not_number + "-1",
       first_two},
      {"empty warning part",
       {{integration, ",5"}},
       "Duration value in variable " + integration + not_number,
       first_two},
      {"warning checked before critical",
       {{integration, "x,y"}},
       "Duration value in variable " + integration + not_number + "x",
       first_two},
      {"too large",
       {{integration, "1,18446744073709551616"}},
       "Duration value in variable " + integration + not_number +
           "18446744073709551616",
       first_two},
      {"warn above critical",
       {{integration, "500,100"}},
       warn_above,
       first_two},
      {"doc variable, absent from this suite",
       {{kDocTimeVariable, "1"}},
       std::string("Duration variable ") + kDocTimeVariable + no_comma + "1",
       kAllThree},
      {"unit variable stops before the others are read",
       {{kUnitTimeVariable, "9,1"}, {kDocTimeVariable, "bad"}},
       warn_above,
       {kUnitTimeVariable}},
  };
  for (const StopRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Built built = build(false, true, row.vars);
    // The error is asked for only when there is one; if the build wrongly succeeds, the assertion
    // ends the test before the null pointer is used.
    const auto* stop = built.result.ok() ? nullptr : &built.result.error();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->message, row.message);
    EXPECT_EQ(built.looked_up, row.looked_up);
  }
}

TEST(MakeTimeSettingsTest, ThresholdsClassifyAtOrAbove) {
  // Equal limits leave the unit kind no warning band: 99 ms is normal and 100 ms is critical at
  // once, so the critical limit has to win over the warning one.
  const Built built = build(false, true, {{kUnitTimeVariable, "100,100"}});
  const TimeSettings settings = *built.result.value();
  struct Row {
    TestKind kind;
    Duration time;
    TimeClass expected;
  };
  // Integration and doc keep their defaults, so 999 ms is still a warning and 1000 ms is critical.
  // The unspecified kind is judged by larger limits: 60 s, critical for the other kinds, is only a
  // warning there.
  const Row rows[] = {
      {TestKind::unit, milliseconds(99), TimeClass::normal},
      {TestKind::unit, milliseconds(100), TimeClass::critical},
      {TestKind::integration, milliseconds(499), TimeClass::normal},
      {TestKind::integration, milliseconds(999), TimeClass::warning},
      {TestKind::integration, milliseconds(1000), TimeClass::critical},
      {TestKind::doc, milliseconds(500), TimeClass::warning},
      {TestKind::unspecified, std::chrono::seconds(60), TimeClass::warning},
      {TestKind::unspecified, std::chrono::seconds(120), TimeClass::critical},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time.count());
    EXPECT_EQ(settings.classify(row.kind, row.time), row.expected);
  }
}

}  // namespace
}  // namespace runner
