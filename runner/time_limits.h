// File: runner/time_limits.h
//
// Execution-time thresholds: `TimeLimits` is one warning/critical pair,
// `TimeSettings` holds a pair per kind of test and whether limits are
// enforced. Settings are built once while the command line is parsed and are
// read-only afterwards, so any thread may read them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "runner/environment.h"
#include "runner/system_error.h"
#include "runner/test_descriptor.h"

namespace runner {

using Duration = std::chrono::nanoseconds;

// Names of the threshold variables, one per kind of test.
inline constexpr const char* kUnitTimeVariable = "RUNNER_TIME_UNIT";
inline constexpr const char* kIntegrationTimeVariable =
    "RUNNER_TIME_INTEGRATION";
inline constexpr const char* kDocTimeVariable = "RUNNER_TIME_DOCTEST";

struct TimeLimits {
  Duration warn;      // a time at or above it is at least a warning
  Duration critical;  // a time at or above it is critical; never below warn
};

enum class TimeClass { normal, warning, critical };

struct TimeSettings {
  bool enforce = false;  // --ensure-time: a critical `ok` case fails
  TimeLimits unit;
  TimeLimits integration;
  TimeLimits doc;

  // The pair for `kind`; a kind not specified has fixed limits of 60 s/120 s.
  TimeLimits limits_for(TestKind kind) const;
  TimeClass classify(TestKind kind, Duration time) const;
};

// Builds the settings for the two options: nothing when neither is given
// (no variable is read then); else the three threshold variables are read
// and validated in the order unit, integration, doc, and the first
// malformed one stops the process.
Result<std::optional<TimeSettings>, ProcessStop> make_time_settings(
    bool report_time, bool ensure_time, const EnvLookup& env);

}  // namespace runner
