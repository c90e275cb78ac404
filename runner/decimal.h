// File: runner/decimal.h
//
// Unsigned decimal numbers as run control reads them from options and
// environment variables: an optional single "+", then one or more digits
// 0-9 and nothing else (no white space, no "-").
//
// Example:
//   ParsedDecimal parsed = parse_decimal("+42", UINT64_MAX);
//   if (parsed.ok()) use(parsed.value);
//   else message += decimal_error_text(parsed.error);
#pragma once

#include <cstdint>
#include <string_view>

namespace runner {

enum class DecimalError { none, empty, invalid_digit, too_large };

struct ParsedDecimal {
  std::uint64_t value = 0;
  DecimalError error = DecimalError::none;

  bool ok() const { return error == DecimalError::none; }
};

// Reads `text` as a number no greater than `max`. The characters are taken
// from left to right and the first problem found is the error: a value that
// passes `max` before a stray character is `too_large`, a stray character
// before the value passes `max` is `invalid_digit`. A lone "+" is
// `invalid_digit`; an empty text is `empty`.
[[nodiscard]] inline ParsedDecimal parse_decimal(std::string_view text,
                                                 std::uint64_t max) {
  if (text.empty()) return {0, DecimalError::empty};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {0, DecimalError::invalid_digit};
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, DecimalError::invalid_digit};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return {0, DecimalError::too_large};
    value = value * 10 + digit;
  }
  return {value, DecimalError::none};
}

// The reason that option errors quote for `error`.
inline std::string_view decimal_error_text(DecimalError error) {
  switch (error) {
    case DecimalError::empty:
      return "cannot parse integer from empty string";
    case DecimalError::invalid_digit:
      return "invalid digit found in string";
    case DecimalError::too_large:
      return "number too large to fit in target type";
    case DecimalError::none:
      break;
  }
  return "";
}

}  // namespace runner
