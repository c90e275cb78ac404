// Boundary cases of lossy UTF-8 decoding, as the reports meet them in
// captured output.
#include <gtest/gtest.h>

#include <string>

#include "runner/utf8.h"

namespace runner {
namespace {

// `input` and `expected` are std::string so that the NUL row can carry its full three bytes.
struct Utf8Row {
  const char* name;
  std::string input;
  std::string expected;
};

// The number of replacements matters as much as their place. A truncated but so far valid prefix
// gives one: F0 9F 98 before "!" becomes a single U+FFFD. Bytes that can't begin or continue a
// valid sequence give one each: 80 may not follow F0, so F0 80 80 80 becomes four. After a
// truncated prefix, decoding resumes at the byte that broke it, so the E2 82 AC that follows E2 82
// is kept whole.
TEST(Utf8LossyTest, Boundaries) {
  const std::string r = "\xEF\xBF\xBD";
  const Utf8Row rows[] = {
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"last one-byte", "\x7F", "\x7F"},
      {"first two-byte", "\xC2\x80", "\xC2\x80"},
      {"overlong lead c1", "\xC1\xBF", r + r},
      {"last three-byte below surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"first three-byte above surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"u+ffff", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"overlong four-byte", "\xF0\x80\x80\x80", r + r + r + r},
      {"first four-byte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"leads beyond f4", "\xF5\x80\xF8\x88\x80\x80\x80",
       r + r + r + r + r + r + r},
      {"truncated two-byte at end", "ab\xC3", "ab" + r},
      {"truncated then a full sequence", "\xE2\x82\xE2\x82\xAC",
       r + "\xE2\x82\xAC"},
      {"truncated then ascii", "\xF0\x9F\x98!", r + "!"},
      {"continuation run", "\x80\x81\xBF", r + r + r},
      {"replacement character kept", r, r},
  };
  for (const Utf8Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf8_lossy(row.input), row.expected);
  }
}

}  // namespace
}  // namespace runner
