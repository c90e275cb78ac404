// Fuzz target: the text of a golden exit-code file, read the way the suite
// reads it (refused unless UTF-8, white space trimmed, then parsed), checked
// against a plain reading: an optional sign, decimal digits, and the signed
// 32-bit range.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/utf8.h"
#include "tests/golden_files.h"

namespace {

using golden::ParsedExitCode;
using Kind = golden::ExitCodeParseError::Kind;

struct Expected {
  bool ok;
  int value;
  Kind kind;
};

// When a text has both an invalid character and too many digits, the first
// fault from the left decides: digits that leave the range before the first
// other character make an overflow.
Expected plain_reading(std::string_view text) {
  if (text.empty()) return {false, 0, Kind::empty};
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return {false, 0, Kind::invalid_digit};
  const std::size_t other = text.find_first_not_of("0123456789");
  std::string_view digits = text.substr(0, other);
  // Leading zeros do not count towards the range.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  const Kind overflow =
      negative ? Kind::negative_overflow : Kind::positive_overflow;
  if (digits.size() > 10) return {false, 0, overflow};
  std::int64_t magnitude = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return {false, 0, overflow};
  if (other != std::string_view::npos) return {false, 0, Kind::invalid_digit};
  return {true, static_cast<int>(value), Kind::empty};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A file that is not UTF-8 is refused before it is parsed.
  if (!runner::is_valid_utf8(bytes)) return 0;
  const std::string_view trimmed = golden::trim_white_space(bytes);
  FUZZ_CHECK(bytes.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(runner::is_valid_utf8(trimmed));

  const ParsedExitCode parsed = golden::parse_exit_code(trimmed);
  const Expected expected = plain_reading(trimmed);
  FUZZ_CHECK(parsed.ok() == expected.ok);
  if (parsed.ok()) {
    FUZZ_CHECK(parsed.value() == expected.value);
  } else {
    FUZZ_CHECK(parsed.error().kind == expected.kind);
    FUZZ_CHECK(!parsed.error().debug().empty());
  }
  return 0;
}
