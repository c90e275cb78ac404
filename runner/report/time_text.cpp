#include "runner/report/time_text.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace runner::report {

namespace {

// The seconds of `time` as the reports print them: the sub-second part and
// the whole seconds are converted separately, so a time reads the same in
// every report whatever its size.
double seconds_of(Duration time) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t count = time.count();
  const double nanos = static_cast<double>(count % kNanosPerSecond);
  // Whole seconds; the rest is in `nanos`.
  // NOLINTNEXTLINE(bugprone-integer-division): see above.
  const double whole = static_cast<double>(count / kNanosPerSecond);
  return nanos / 1e9 + whole;
}

}  // namespace

std::string seconds_fixed(Duration time, int decimals) {
  if (decimals < 0) decimals = 0;
  // A Duration holds at most about 9.2e9 seconds: eleven digits with a sign,
  // the point and the decimals always fit.
  std::string text(32 + static_cast<std::size_t>(decimals), '\0');
  const std::to_chars_result result =
      std::to_chars(text.data(), text.data() + text.size(), seconds_of(time),
                    std::chars_format::fixed, decimals);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  text += 's';
  return text;
}

std::string seconds_shortest(Duration time) {
  // Without a precision, the fixed format gives the shortest digits that
  // read back as the same double, and never an exponent; a whole number has
  // no fraction part.
  char buffer[400];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds_of(time),
                    std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace runner::report
