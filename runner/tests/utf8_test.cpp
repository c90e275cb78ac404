/*
 * Runs tables of byte strings through the UTF-8 functions and compares each result with a value
 * written out by hand. One table covers lossy decoding and validity together, one the splitting
 * into units, and one the counts and cuts built on those units. The row's name goes into a scoped
 * trace, so a failing check inside the shared loop tells which input it was.
 */
#include "runner/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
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
  // An ill-formed row expects one U+FFFD per unit, not per sequence. E0 80 AF gives three: E0
  // needs A0..BF next, so it stands alone, and 80 and AF cannot start a sequence.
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
    // Replacement always changes ill-formed input, so a row is valid exactly when its expected
    // text equals its input.
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected);
  }
}

TEST(Utf8Test, SplitsTextIntoUnits) {
  struct Row {
    const char* name;
    std::string input;
    Utf8Surrogates surrogates;
    Utf8Unit expected;
  };
  const auto rejected = Utf8Surrogates::rejected;
  // The two surrogate rows share their bytes and differ only in the mode: ED alone is a unit when
  // surrogates are rejected, and all three bytes are when they are accepted.
  const Row rows[] = {
      {"ascii", "ab", rejected, {1, true, U'a'}},
      {"two byte", "\xC3\xA9x", rejected, {2, true, 0xE9}},
      {"three byte", "\xE2\x82\xAC", rejected, {3, true, 0x20AC}},
      {"four byte", "\xF0\x9F\x98\x80", rejected, {4, true, 0x1F600}},
      {"largest", "\xF4\x8F\xBF\xBF", rejected, {4, true, 0x10FFFF}},
      {"continuation", "\x80\x80", rejected, {1, false, 0xFFFD}},
      {"overlong lead", "\xC1\xBF", rejected, {1, false, 0xFFFD}},
      {"lead past F4", "\xF5\x80\x80\x80", rejected, {1, false, 0xFFFD}},
      {"overlong three byte", "\xE0\x9F\x80", rejected, {1, false, 0xFFFD}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", rejected, {1, false, 0xFFFD}},
      {"cut before ascii", "\xF0\x9F\x98x", rejected, {3, false, 0xFFFD}},
      {"cut at the end", "\xE2\x82", rejected, {2, false, 0xFFFD}},
      {"surrogate", "\xED\xA0\x80", rejected, {1, false, 0xFFFD}},
      {"surrogate accepted",
       "\xED\xA0\x80",
       Utf8Surrogates::accepted,
       {3, true, 0xD800}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Utf8Unit unit = utf8_unit_at(row.input, row.surrogates);
    // Utf8Unit has no equality operator, so its fields are compared one by one.
    EXPECT_EQ(unit.length, row.expected.length);
    EXPECT_EQ(unit.well_formed, row.expected.well_formed);
    EXPECT_EQ(unit.code_point, row.expected.code_point);
  }
}

TEST(Utf8Test, CountsAndCutsWholeUnits) {
  struct Row {
    const char* name;
    std::string input;
    std::size_t length;
    std::string prefix_of_3;
  };
  // The length column counts units, while the prefix column is limited in bytes. The last row
  // splits its literals because a hex escape would otherwise take the letters a and b as further
  // digits.
  const Row rows[] = {
      {"ascii", "abcd", 4, "abc"},
      {"short", "a\xC3\xA9", 2, "a\xC3\xA9"},
      {"sequence across the cut", "ab\xC3\xA9", 3, "ab"},
      {"four byte past the cut", "\xF0\x9F\x98\x80", 1, ""},
      {"ill-formed bytes are units", "\xFF\xFE\xC3\xA9", 3, "\xFF\xFE"},
      {"cut sequence is one unit",
       "\xE2\x82"
       "ab",
       3,
       "\xE2\x82"
       "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_length(row.input), row.length);
    EXPECT_EQ(utf8_prefix(row.input, 3), row.prefix_of_3);
  }
}

}  // namespace
}  // namespace runner
