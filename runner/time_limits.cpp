#include "runner/time_limits.h"

#include <cstdint>
#include <string_view>

#include "runner/decimal.h"

namespace runner {

TimeLimits TimeSettings::limits_for(TestKind kind) const {
  switch (kind) {
    case TestKind::unit:
      return unit;
    case TestKind::integration:
      return integration;
    case TestKind::doc:
      return doc;
    case TestKind::unspecified:
      break;
  }
  return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

TimeClass TimeSettings::classify(TestKind kind, Duration time) const {
  const TimeLimits limits = limits_for(kind);
  if (time >= limits.critical) return TimeClass::critical;
  if (time >= limits.warn) return TimeClass::warning;
  return TimeClass::normal;
}

namespace {

// Thresholds are given in milliseconds as unsigned 64-bit numbers, which can
// exceed what a nanosecond count holds; such a threshold is out of reach of
// any real execution time, so it saturates instead of wrapping.
Duration from_millis(std::uint64_t millis) {
  constexpr auto kMaxMillis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max())
          .count());
  if (millis > kMaxMillis) return Duration::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

// The pair that `name` gives, `fallback` when it is unset; a malformed value
// is the stop message.
Result<TimeLimits, ProcessStop> read_limits(const char* name,
                                            const TimeLimits& fallback,
                                            const EnvLookup& env) {
  const std::optional<std::string> value = env(name);
  if (!value) return fallback;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return ProcessStop{"Duration variable " + std::string(name) +
                       " expected to have 2 numbers separated by "
                       "comma, but got " +
                       *value};
  }
  const std::string_view text = *value;
  const std::string_view parts[] = {text.substr(0, comma),
                                    text.substr(comma + 1)};
  std::uint64_t millis[2] = {};
  for (int i = 0; i < 2; ++i) {
    const ParsedDecimal parsed = parse_decimal(parts[i], UINT64_MAX);
    if (!parsed.ok()) {
      return ProcessStop{"Duration value in variable " + std::string(name) +
                         " is expected to be a number, but got " +
                         std::string(parts[i])};
    }
    millis[i] = parsed.value;
  }
  if (millis[0] > millis[1]) {
    return ProcessStop{
        "Test execution warn time should be less or equal to the critical "
        "time"};
  }
  return TimeLimits{from_millis(millis[0]), from_millis(millis[1])};
}

}  // namespace

Result<std::optional<TimeSettings>, ProcessStop> make_time_settings(
    bool report_time, bool ensure_time, const EnvLookup& env) {
  if (!report_time && !ensure_time) return std::optional<TimeSettings>();
  using std::chrono::milliseconds;
  struct Kind {
    const char* variable;
    TimeLimits fallback;
    TimeLimits TimeSettings::*field;
  };
  // Read in this order, all three every time, so that a malformed variable
  // stops the run even when no case of its kind exists.
  const Kind kinds[] = {
      {kUnitTimeVariable,
       {milliseconds(50), milliseconds(100)},
       &TimeSettings::unit},
      {kIntegrationTimeVariable,
       {milliseconds(500), milliseconds(1000)},
       &TimeSettings::integration},
      {kDocTimeVariable,
       {milliseconds(500), milliseconds(1000)},
       &TimeSettings::doc},
  };
  TimeSettings settings;
  settings.enforce = ensure_time;
  for (const Kind& kind : kinds) {
    Result<TimeLimits, ProcessStop> limits =
        read_limits(kind.variable, kind.fallback, env);
    if (!limits.ok()) return limits.error();
    settings.*kind.field = limits.value();
  }
  return std::optional<TimeSettings>(settings);
}

}  // namespace runner
