/*
 * Checks escaped report text for JSON and XML in two ways. Tables compare output byte for byte
 * with literals, while the round-trip tests pass output through python3 or xmllint and compare
 * what comes back with the decoded or safe form of the input. The round trips compute their
 * expected values with decode_utf8_lossy and xml_safe_text, so it is the literal rows that pin the
 * exact replacements.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runner/report/json_text.h"
#include "runner/report/tests/external_check.h"
#include "runner/report/xml_text.h"
#include "runner/utf8.h"

namespace runner::report {
namespace {

using testing::run_command;

// U+FFFD in UTF-8. Being a std::string, it can be joined with literals by + in the tables below.
const std::string kFffd = "\xEF\xBF\xBD";

// The strings are std::string so that a row can hold a NUL byte; such rows pass an explicit
// length, since a bare literal would end at the NUL.
struct TextRow {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonTextTest, EscapesByteByByte) {
  const TextRow rows[] = {
      {"plain", "golden_setup", "\"golden_setup\""},
      {"empty", "", "\"\""},
      {"tab, carriage return, line feed", "a\tb\r\n", "\"a\\tb\\r\\n\""},
      {"backspace and form feed", "\b\f", "\"\\b\\f\""},
      {"escape", "\x1B[31m", "\"\\u001b[31m\""},
      {"vertical tab", "\v", "\"\\u000b\""},
      {"nul and unit separator", std::string("\0\x1F", 2),
       "\"\\u0000\\u001f\""},
      {"delete", "\x7F", "\"\\u007f\""},
      {"quote and backslash", "say \"C:\\x\"", "\"say \\\"C:\\\\x\\\"\""},
      {"slash", "a/b", "\"a/b\""},
      {"e acute", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"c1 control", "\xC2\x85", "\"\xC2\x85\""},
      {"emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid utf-8", "a\xFF\xC3", "\"a" + kFffd + kFffd + "\""},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(json_string(row.input), row.expected);
  }
}

// The append form adds to what `out` already holds, writes no enclosing quotes and passes FF
// through unchanged, where json_string would give U+FFFD.
TEST(JsonTextTest, AppendEscapesWithoutDecoding) {
  std::string out = "x";
  append_json_escaped(out, "\xFF\"");
  EXPECT_EQ(out, "x\xFF\\\"");
}

// What a strict reader gets back is the decoded text, for every byte value.
TEST(JsonTextTest, ReadersGetTheDecodedTextBack) {
  SKIP_UNLESS_TOOL("python3");
  // In ascending order no lead byte is followed by a continuation byte, so each of the 128 bytes
  // from 80 up is ill-formed by itself.
  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) {
    all_bytes.push_back(static_cast<char>(byte));
  }
  const std::string inputs[] = {
      all_bytes, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "\\\"/\x7F"};
  for (const std::string& input : inputs) {
    std::string decoded;
    // Line ends in the input reach python3 as \r and \n escapes, so its text-mode stdin has no raw
    // ones to translate. Writing to the binary buffer keeps the way out exact as well. A nonzero
    // status stops the test, with the captured output as the message.
    ASSERT_EQ(run_command("python3 -c 'import json,sys; "
                          "sys.stdout.buffer.write(json.loads("
                          "sys.stdin.read()).encode())'",
                          json_string(input), decoded),
              0)
        << decoded;
    EXPECT_EQ(decoded, decode_utf8_lossy(input));
  }
}

// The noncharacter rows sit on both sides of the boundary: EF BF BE and EF BF BF are replaced,
// while EF BF BC and EF BF BD pass. C0 AF gives two replacements because C0 can't start a sequence
// and AF can't stand alone.
TEST(XmlTextTest, SafeTextReplacesWhatXmlForbids) {
  const TextRow rows[] = {
      {"tab, line feed, carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"nul", std::string("a\0b", 3), "a" + kFffd + "b"},
      {"escape and vertical tab", "\x1B\v", kFffd + kFffd},
      {"delete and c1 controls kept", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"u+fffe", "\xEF\xBF\xBE", kFffd},
      {"u+ffff", "x\xEF\xBF\xBFy", "x" + kFffd + "y"},
      {"u+fffd kept", "\xEF\xBF\xBD", kFffd},
      {"u+fffc and u+10ffff kept", "\xEF\xBF\xBC\xF4\x8F\xBF\xBF",
       "\xEF\xBF\xBC\xF4\x8F\xBF\xBF"},
      {"invalid utf-8", "\xC0\xAF!", kFffd + kFffd + "!"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xml_safe_text(row.input), row.expected);
  }
}

// The rows depend on the order of the steps in xml_cdata. Two line feeds first give
// "]]>&#xA;<![CDATA[]]>&#xA;<![CDATA["; the empty section in the middle is then removed. The outer
// markers are added after that, so empty sections at either end survive, as in the row for one
// line feed.
TEST(XmlTextTest, CdataForm) {
  const TextRow rows[] = {
      {"end marker", "x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"processing instruction start", "<?a", "<![CDATA[<]]><![CDATA[?a]]>"},
      {"one line feed", "\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"two line feeds", "\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"two lines", "first\nsecond\n",
       "<![CDATA[first]]>&#xA;<![CDATA[second]]>&#xA;<![CDATA[]]>"},
      {"empty", "", "<![CDATA[]]>"},
      {"no line feed at end", "a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"end marker before line feed", "]]>\n",
       "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      {"carriage return and tab kept", "a\r\n\tb",
       "<![CDATA[a\r]]>&#xA;<![CDATA[\tb]]>"},
      {"forbidden characters", "\x1B[0m\xEF\xBF\xBF",
       "<![CDATA[" + kFffd + "[0m" + kFffd + "]]>"},
      {"invalid utf-8", "\xFF", "<![CDATA[" + kFffd + "]]>"},
      // An opening marker in the text itself, just before a line feed, is
      // taken out with the closing marker that follows it.
      {"opening marker in the text", "a<![CDATA[\nb",
       "<![CDATA[a&#xA;<![CDATA[b]]>"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xml_cdata(row.input), row.expected);
  }
}

// The apostrophe stays as it is because the value is meant for double quotes. E2 82 is one
// truncated sequence and gives a single U+FFFD, not one for each byte.
TEST(XmlTextTest, AttributeEscapes) {
  const TextRow rows[] = {
      {"plain", "golden_setup", "golden_setup"},
      {"markup characters", "a \"b\" & <c> 'd'",
       "a &quot;b&quot; &amp; &lt;c&gt; 'd'"},
      {"line feed", "first\nsecond", "first&#xA;second"},
      {"carriage return and tab", "\r\t", "&#xD;&#x9;"},
      {"forbidden character", "bell\x07", "bell" + kFffd},
      {"invalid utf-8", "\xE2\x82", kFffd},
      {"e acute", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xml_attribute(row.input), row.expected);
  }
}

// An XML reader gets the safe text back from both forms, whitespace and
// markup characters included.
TEST(XmlTextTest, ReadersGetTheSafeTextBack) {
  SKIP_UNLESS_TOOL("xmllint");
  // These mix markers that overlap, stand next to line feeds or already look like CDATA, so that
  // the steps of xml_cdata act on each other's surroundings.
  const std::string inputs[] = {
      "first\nsecond\n",
      "x]]>y]]]>z<?a?>",
      "\n\n\r\n\t<&>\"'",
      "<![CDATA[x]]>",
      "]]><?\n]]>",
      "\x1B[31mred\x1B[0m\xEF\xBF\xBE\xFF",
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    // One element carries both forms, so a single document serves both XPath queries.
    const std::string document =
        "<r a=\"" + xml_attribute(input) + "\">" + xml_cdata(input) + "</r>";
    // Both forms write a line feed as &#xA;, so even input with several lines must leave the
    // document on one line.
    EXPECT_EQ(document.find('\n'), std::string::npos);
    // xmllint ends the value it prints with a line feed.
    const std::string expected = xml_safe_text(input) + "\n";
    std::string attribute;
    EXPECT_EQ(
        run_command("xmllint --xpath 'string(/r/@a)' -", document, attribute),
        0);
    // Carriage returns and tabs survive here because they were written as character references,
    // which attribute normalization leaves alone.
    EXPECT_EQ(attribute, expected);
    // Carriage returns are written raw into CDATA, and a reader's line-end
    // handling turns each of them into a line feed.
    std::string expected_text = expected;
    // In "\r\n" the line feed is written as a reference, so the raw carriage return doesn't pair
    // with it: the reader gives two line feeds, not one.
    std::replace(expected_text.begin(), expected_text.end(), '\r', '\n');
    std::string text;
    EXPECT_EQ(run_command("xmllint --xpath 'string(/r)' -", document, text), 0);
    EXPECT_EQ(text, expected_text);
  }
}

}  // namespace
}  // namespace runner::report
