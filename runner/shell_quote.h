// File: runner/shell_quote.h
//
// One argument for a POSIX shell (sh, bash), in single quotes so that the
// shell passes it on unchanged: nothing inside single quotes is special
// but the quote itself, which is written as '\'' (close, an escaped quote,
// open again).
//
// Example:
//   shell_quote("it's") == "'it'\\''s'"
//   shell_word("deliver") == "deliver"
#pragma once

#include <string>
#include <string_view>

namespace runner {

inline std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// `text` as it is when a shell would take it back unchanged (letters,
// digits and _ - . / , : = + @ %), else quoted by shell_quote.
inline std::string shell_word(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') ||
                                 (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9');
    if (!letter_or_digit &&
        std::string_view("_-./,:=+@%").find(c) == std::string_view::npos) {
      plain = false;
      break;
    }
  }
  return plain ? std::string(text) : shell_quote(text);
}

}  // namespace runner
