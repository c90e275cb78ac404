#include "runner/time_limits.h"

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

}  // namespace runner
