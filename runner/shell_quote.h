// File: runner/shell_quote.h
//
// One argument for a POSIX shell (sh, bash), in single quotes so that the
// shell passes it on unchanged: nothing inside single quotes is special
// but the quote itself, which is written as '\'' (close, an escaped quote,
// open again).
//
// Example:
//   shell_quote("it's") == "'it'\\''s'"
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

}  // namespace runner
