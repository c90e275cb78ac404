#include "runner/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

struct Utf8Row {
  const char* name;
  std::string input;
  std::string expected;
};

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8Test, DecodesWithMaximalSubpartReplacement) {
  const std::string r = kFffd;
  const Utf8Row rows[] = {
      {"ascii", "abc", "abc"},
      {"empty", "", ""},
      {"two byte", "\xC3\xA9", "\xC3\xA9"},
      {"four byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated four byte at end", "a\xF0\x9F\x98", "a" + r},
      {"truncated three byte mid", "\xE2\x82x", r + "x"},
      {"overlong two byte", "\xC0\xAF", r + r},
      {"overlong three byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above max", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead", "\xFF\xFE", r + r},
      // The example of the Unicode standard's replacement practice.
      {"unicode example",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const Utf8Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf8_lossy(row.input), row.expected);
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected);
  }
}

}  // namespace
}  // namespace runner
