/*
 * Checks the conversion between UTF-16 and byte strings, for text that is valid Unicode and for
 * text that is not. From UTF-16 nothing is lost: a lone surrogate becomes bytes that fail
 * is_valid_utf8 but convert back. From bytes, ill-formed parts turn into U+FFFD. Paths must keep
 * their text through a similar round trip.
 */
#include "runner/utf16.h"

#include <gtest/gtest.h>

#include "runner/utf8.h"

namespace runner {
namespace {

struct Pair {
  std::u16string wide;
  std::string narrow;
};

TEST(Utf16, ConvertsBothWaysUnchanged) {
  const Pair pairs[] = {
      {u"", ""},
      {u"plain ascii", "plain ascii"},
      {u"caf\u00e9", "caf\xC3\xA9"},
      {u"\u20ac \u4e2d", "\xE2\x82\xAC \xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
  };
  for (const Pair& pair : pairs) {
    EXPECT_EQ(utf8_from_utf16(pair.wide), pair.narrow);
    EXPECT_EQ(utf16_from_utf8(pair.narrow), pair.wide);
    EXPECT_TRUE(is_valid_utf8(pair.narrow));
  }
}

// A lone surrogate is what "not valid Unicode" means for UTF-16: it must
// fail the UTF-8 check and still come back as the same UTF-16.
TEST(Utf16, LoneSurrogatesStayInvalidAndRoundTrip) {
  // 0xDC00 before 0xD800 is the wrong order for a pair, so both count as lone.
  const std::u16string cases[] = {
      std::u16string(1, char16_t{0xD800}),
      u"a" + std::u16string(1, char16_t{0xDFFF}) + u"b",
      std::u16string(1, char16_t{0xDC00}) + std::u16string(1, char16_t{0xD800}),
      u"\U0001F600" + std::u16string(1, char16_t{0xDBFF}),
  };
  for (const std::u16string& wide : cases) {
    const std::string narrow = utf8_from_utf16(wide);
    EXPECT_FALSE(is_valid_utf8(narrow));
    EXPECT_EQ(utf16_from_utf8(narrow), wide);
  }
}

TEST(Utf16, IllFormedUtf8BecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(utf16_from_utf8("a\xFF"
                            "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16_from_utf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  // A sequence cut short gives one replacement for all its bytes, whereas the two bytes above
  // cannot belong together and give one each.
  EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x98"), u"\uFFFD");
  EXPECT_EQ(utf16_from_utf8("\xE2\x82"), u"\uFFFD");
}

TEST(Utf16, PathsKeepTheirTextBothWays) {
  // The last text holds the lone surrogate U+D800 as three bytes.
  for (const std::string& text :
       {std::string("plain/dir"), std::string("caf\xC3\xA9 dir"),
        std::string("\xF0\x9F\x98\x80"), std::string("a\xED\xA0\x80z")}) {
    EXPECT_EQ(utf8_from_path(path_from_utf8(text)), text);
  }
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9"),
            std::filesystem::path(u8"caf\u00e9"));
}

}  // namespace
}  // namespace runner
