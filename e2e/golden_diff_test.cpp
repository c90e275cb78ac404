// The readable difference of a golden file and a tool's output: whole
// blocks byte for byte for each kind of difference, the notation of what no
// eye can see, large inputs and the bound on the work, the cap on the
// block, outputs stored in many pieces, and a round trip: the hunks applied
// to the golden file give the output.

#include "tests/golden_diff.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace golden {
namespace {

// The two labels every call through difference_of uses. sides() spells the same text out by hand,
// as do no other helpers here, so a change to either label has to be made there too or each
// expected header stops matching.
constexpr std::string_view kGoldenLabel = "tests/golden/morl/list.stdout";
constexpr std::string_view kToolLabel = "morl.sh list";

// Ties both sides to the fixed labels, so that a test states only the bytes. The golden side comes
// first: swapping the arguments would turn added lines into removed ones.
Difference difference_of(const runner::ByteBlocks& golden,
                         const runner::ByteBlocks& output,
                         bool with_block = true) {
  return describe_difference({kGoldenLabel, golden}, {kToolLabel, output},
                             with_block);
}

// Takes plain text and stores each side in a ByteBlocks before handing over to the overload above.
// A literal that holds a NUL has to come with its length, since a string_view made from a bare
// literal ends at the first NUL.
Difference difference_of(std::string_view golden, std::string_view output,
                         bool with_block = true) {
  return difference_of(runner::ByteBlocks(golden), runner::ByteBlocks(output),
                       with_block);
}

// `bytes` stored in pieces of `size` bytes, each its own block.
runner::ByteBlocks in_pieces(std::string_view bytes, std::size_t size) {
  runner::ByteBlocks blocks;
  // `size` must be at least 1, or the loop would not advance. substr shortens the last piece: 7
  // bytes in pieces of 3 give 3, 3 and 1. Empty input appends nothing and returns the blocks as
  // they were created.
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    blocks.append(bytes.substr(at, size));
    blocks.end_block();
  }
  return blocks;
}

// The two-line header of a block with the sizes given.
std::string sides(std::size_t golden_size, std::size_t output_size) {
  // Sizes are bytes, not characters or lines: "one\ntwo\nthree\n" counts 4 + 4 + 6 = 14. Writing
  // the labels out keeps the expected header independent of the constants passed to the code under
  // test.
  return "--- tests/golden/morl/list.stdout (" + std::to_string(golden_size) +
         " bytes)\n+++ morl.sh list (" + std::to_string(output_size) +
         " bytes)\n";
}

// Needed beside the std::string(n, c) constructor because that repeats a single char, while "é"
// takes two bytes in UTF-8. A count of 0 gives an empty string.
std::string repeated(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

// One row of the table that two tests share: the whole-block test passes the texts as they are,
// the pieces test cuts them up first, and both expect the same count and block.
struct DiffCase {
  const char* name;
  // An owning string rather than a char pointer, so that the binary cases keep their NUL bytes and
  // their full length.
  std::string golden;
  std::string output;
  // Written in the table as binary, added, removed, exact: {false, 1, 0, true} goes with "1 line
  // added, 0 removed". The binary cases carry zero for both line counts.
  ChangeCount count;
  // The complete expected text, from the line break that opens it to the one that ends it,
  // compared byte for byte.
  std::string block;
};

// Built on the first call and kept for the rest of the program, so both tests read the same table
// through the reference.
const std::vector<DiffCase>& diff_cases() {
  static const std::vector<DiffCase> cases = {
      {"changed line",
       "one\ntwo\nthree\n",
       "one\n2\nthree\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(14, 12) +
           "@@ -1,3 +1,3 @@\n"
           " one\n"
           "-two\n"
           "+2\n"
           " three\n"},
      {"line added at the end",
       "No morls.\n",
       "No morls.\nextra line here\n",
       {false, 1, 0, true},
       "\ndifference (golden file -> tool output), 1 line added, 0 removed:\n" +
           sides(10, 26) +
           "@@ -1 +1,2 @@\n"
           " No morls.\n"
           "+extra line here\n"},
      {"output without final line break",
       "a\nb\n",
       "a\nb",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(4, 3) +
           "@@ -1,2 +1,2 @@\n"
           " a\n"
           "-b\n"
           "+b\n"
           "\\ No newline at end of file\n"},
      {"golden file without final line break",
       "a\nb",
       "a\nb\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(3, 4) +
           "@@ -1,2 +1,2 @@\n"
           " a\n"
           "-b\n"
           "\\ No newline at end of file\n"
           "+b\n"},
      {"neither ends its last line",
       "a\nb\nc",
       "a\nB\nc",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(5, 5) +
           "@@ -1,3 +1,3 @@\n"
           " a\n"
           "-b\n"
           "+B\n"
           " c\n"
           "\\ No newline at end of file\n"},
      {"CR LF against LF",
       "a\nb\n",
       "a\r\nb\r\n",
       {false, 2, 2, true},
       "\ndifference (golden file -> tool output), 2 lines added, 2 "
       "removed:\n" +
           sides(4, 6) +
           "@@ -1,2 +1,2 @@\n"
           "-a\n"
           "-b\n"
           "+a⟨CR⟩\n"
           "+b⟨CR⟩\n"
           "notation: ⟨CR⟩ carriage return\n"},
      {"trailing blanks",
       "total: 3\nend\n",
       "total: 3  \t\nend\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(13, 16) +
           "@@ -1,2 +1,2 @@\n"
           "-total: 3\n"
           "+total: 3⟨SP×2⟩⟨TAB⟩\n"
           " end\n"
           "notation: ⟨SP⟩ ⟨TAB⟩ blanks ending a line (×n: n of them)\n"},
      {"empty golden file",
       "",
       "x\ny\n",
       {false, 2, 0, true},
       "\ndifference (golden file -> tool output), 2 lines added, 0 "
       "removed:\n" +
           sides(0, 4) +
           "@@ -0,0 +1,2 @@\n"
           "+x\n"
           "+y\n"},
      {"empty output",
       "x\n",
       "",
       {false, 0, 1, true},
       "\ndifference (golden file -> tool output), 0 lines added, 1 "
       "removed:\n" +
           sides(2, 0) +
           "@@ -1 +0,0 @@\n"
           "-x\n"},
      {"ordinary text stays as it is",
       "dir C:\\Temp\\new\tsize 12 😀 👨‍👩‍👧 مرحبا ⟩\n",
       "dir C:\\Temp\\new\tsize 13 😀 👨‍👩‍👧 مرحبا ⟩\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(63, 63) +
           "@@ -1 +1 @@\n"
           "-dir C:\\Temp\\new\tsize 12 😀 👨‍👩‍👧 مرحبا "
           "⟩\n"
           "+dir C:\\Temp\\new\tsize 13 😀 👨‍👩‍👧 مرحبا "
           "⟩\n"},
      {"a literal mark against the byte it names",
       "⟨CR⟩ ⟨\n",
       "\r ⟨\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(13, 6) +
           "@@ -1 +1 @@\n"
           "-⟨U+27E8⟩CR⟩ ⟨U+27E8⟩\n"
           "+⟨CR⟩ ⟨U+27E8⟩\n"
           "notation: ⟨CR⟩ carriage return, ⟨U+HHHH⟩ invisible or control "
           "character, or ⟨\n"},
      {"invisible characters and control bytes",
       "ab\n",
       "\xEF\xBB\xBF"
       "a\xE2\x80\x8B"
       "b\x1B\x7F\xC2\x85\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(3, 13) +
           "@@ -1 +1 @@\n"
           "-ab\n"
           "+⟨BOM⟩a⟨U+200B⟩b⟨x1B⟩⟨x7F⟩⟨U+0085⟩\n"
           "notation: ⟨BOM⟩ byte-order mark, ⟨xHH⟩ control byte or byte not "
           "in UTF-8, ⟨U+HHHH⟩ invisible or control character, or ⟨\n"},
      {"a long line is cut",
       "x\n",
       std::string(600, 'x') + "\n",
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(2, 601) +
           "@@ -1 +1 @@\n"
           "-x\n"
           "+" +
           std::string(500, 'x') + "… (100 more bytes)\n"},
      {"a long last line without a line break is cut between characters",
       "x\n",
       "x" + repeated("é", 250),
       {false, 1, 1, true},
       "\ndifference (golden file -> tool output), 1 line added, 1 removed:\n" +
           sides(2, 501) +
           "@@ -1 +1 @@\n"
           "-x\n"
           "+x" +
           repeated("é", 249) +
           "… (2 more bytes)\n"
           "\\ No newline at end of file\n"},
      {"binary data with a NUL",
       "No morls.\n",
       std::string("No morls.\0\n", 11),
       {true, 0, 0, true},
       "\ndifference (golden file -> tool output), binary data:\n" +
           sides(10, 11) +
           "first difference at offset 9 (0x00000009), line 1, column 10\n"
           "golden file:\n"
           "  00000000  4e 6f 20 6d 6f 72 6c 73  2e 0a                    "
           "|No morls..|\n"
           "                                        ^^\n"
           "tool output:\n"
           "  00000000  4e 6f 20 6d 6f 72 6c 73  2e 00 0a                 "
           "|No morls...|\n"
           "                                        ^^\n"},
      {"invalid UTF-8",
       "line 1\ncaf\xC3\xA9\n",
       "line 1\ncaf\xE9\n",
       {true, 0, 0, true},
       "\ndifference (golden file -> tool output), binary data:\n" +
           sides(13, 12) +
           "first difference at offset 10 (0x0000000A), line 2, column 4\n"
           "golden file:\n"
           "  00000000  6c 69 6e 65 20 31 0a 63  61 66 c3 a9 0a           "
           "|line 1.caf...|\n"
           "                                           ^^\n"
           "tool output:\n"
           "  00000000  6c 69 6e 65 20 31 0a 63  61 66 e9 0a              "
           "|line 1.caf..|\n"
           "                                           ^^\n"},
      {"a binary golden file that the output continues",
       std::string("ab\0", 3),
       std::string("ab\0cd", 5),
       {true, 0, 0, true},
       "\ndifference (golden file -> tool output), binary data:\n" +
           sides(3, 5) +
           "first difference at offset 3 (0x00000003)\n"
           "the golden file ends there: it is a prefix of the tool output\n"
           "golden file:\n"
           "  00000000  61 62 00                                          "
           "|ab.|\n"
           "tool output:\n"
           "  00000000  61 62 00 63 64                                    "
           "|ab.cd|\n"
           "                     ^^\n"},
  };
  return cases;
}

// Compares field by field, so that a failure names the field that is off, and with EXPECT, so that
// one wrong field does not hide the others.
void expect_count(const ChangeCount& actual, const ChangeCount& expected) {
  EXPECT_EQ(actual.binary, expected.binary);
  EXPECT_EQ(actual.added, expected.added);
  EXPECT_EQ(actual.removed, expected.removed);
  EXPECT_EQ(actual.exact, expected.exact);
}

TEST(GoldenDiffTest, EachKindOfDifferenceGivesItsWholeBlock) {
  for (const DiffCase& diff_case : diff_cases()) {
    // All cases run in one loop, so the trace is what tells which of them a failure belongs to.
    SCOPED_TRACE(diff_case.name);
    Difference difference = difference_of(diff_case.golden, diff_case.output);
    EXPECT_EQ(difference.block, diff_case.block);
    expect_count(difference.count, diff_case.count);
    // Without the block, the same counts and no text.
    Difference counted =
        difference_of(diff_case.golden, diff_case.output, false);
    // Turning the block off must not change the counting, so the counts are checked again against
    // the same expected values.
    EXPECT_EQ(counted.block, "");
    expect_count(counted.count, diff_case.count);
  }
}

TEST(GoldenDiffTest, OutputsInManyPiecesGiveTheSameBlock) {
  // Lines, characters and line breaks cross the edges of the pieces.
  for (const DiffCase& diff_case : diff_cases()) {
    // The sizes put the edges in different places. Size 1 splits every character of more than one
    // byte; size 2 cuts "a\r\nb\r\n" between the first CR and its LF; size 7 cuts
    // "one\ntwo\nthree\n" just before the second line break.
    for (std::size_t size : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(std::string(diff_case.name) + ", pieces of " +
                   std::to_string(size));
      // The expected block is the one for unsplit text, so how the bytes are stored must leave no
      // trace in offsets, columns, cuts or marks.
      Difference difference = difference_of(in_pieces(diff_case.golden, size),
                                            in_pieces(diff_case.output, size));
      EXPECT_EQ(difference.block, diff_case.block);
      expect_count(difference.count, diff_case.count);
    }
  }
}

TEST(GoldenDiffTest, LabelsShowTheirInvisibleBytes) {
  // Calls describe_difference directly because the helpers above fix the labels. A raw line break
  // in a label would split the header line in two, so it has to appear as ⟨x0A⟩. The compared
  // lines hold nothing that needs a mark, so the notation line at the end comes from the labels
  // alone. The blank that ends the second label stays unmarked.
  runner::ByteBlocks golden("a\n");
  runner::ByteBlocks output("b\n");
  Difference difference =
      describe_difference({"pro ject\ndir\xFF/list.stdout", golden},
                          {"morl.sh list ", output}, true);
  EXPECT_EQ(difference.block,
            "\ndifference (golden file -> tool output), 1 line added, 1 "
            "removed:\n"
            "--- pro ject⟨x0A⟩dir⟨xFF⟩/list.stdout (2 bytes)\n"
            "+++ morl.sh list  (2 bytes)\n"
            "@@ -1 +1 @@\n"
            "-a\n"
            "+b\n"
            "notation: ⟨xHH⟩ control byte or byte not in UTF-8\n");
}

TEST(GoldenDiffTest, VisibleLineMarksOnlyWhatCannotBeSeen) {
  // A line as it is passed in, without its line break, and the text a reader should see for it.
  struct Example {
    std::string_view line;
    std::string_view shown;
  };
  // Blanks are marked only where they end the line: in "a\tb  \r" the CR comes last, so the tab
  // and the two spaces before it stay. A run is counted for each kind of blank, so "x \t" gives
  // two marks and three spaces give one with ×3. A byte that is no complete UTF-8 character is
  // shown by its own value, as with "\x80\xC3". The opening bracket ⟨ is itself marked, which
  // keeps literal text from passing for a mark; the closing one stays.
  const Example examples[] = {
      {"plain text", "plain text"},
      {"a\tb  \r", "a\tb  ⟨CR⟩"},
      {"x \t", "x⟨SP⟩⟨TAB⟩"},
      {"   ", "⟨SP×3⟩"},
      {"\t\t", "⟨TAB×2⟩"},
      {"\xEF\xBB\xBF⟨", "⟨BOM⟩⟨U+27E8⟩"},
      {std::string_view("a\0b", 3), "a⟨NUL⟩b"},
      {"\x80\xC3", "⟨x80⟩⟨xC3⟩"},
      {"\xE2\x80\xAE"
       "abc\xE2\x81\xA6",
       "⟨U+202E⟩abc⟨U+2066⟩"},
      {"\xE2\x80\xA8\xC2\xAD", "⟨U+2028⟩⟨U+00AD⟩"},
      // Joiners, variation selectors and direction marks stay: scripts
      // and emoji need them.
      {"👍🏽 ❤️ ‌ß‍ \xE2\x80\x8F!",
       "👍🏽 ❤️ ‌ß‍ \xE2\x80\x8F!"},
      {"C:\\path\\to\\file \\n ⟩", "C:\\path\\to\\file \\n ⟩"},
  };
  for (const Example& example : examples) {
    EXPECT_EQ(visible_line(example.line), example.shown) << example.line;
  }
}

// Lines "line 1" to "line <count>".
std::string numbered_lines(std::size_t count) {
  std::string text;
  // Counts from 1 so that the number in the text is also the line number, which lets the expected
  // hunk headers be read off the content.
  for (std::size_t i = 1; i <= count; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  return text;
}

std::string replaced(std::string text, std::string_view from,
                     std::string_view to) {
  std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(GoldenDiffTest, OneChangeDeepInsideALongOutput) {
  // The 100000 lines take 600000 bytes for "line " and the line breaks and 488895 for the digits,
  // 1088895 in all. Adding " changed" makes the output 8 bytes longer.
  const std::string golden = numbered_lines(100000);
  const std::string output =
      replaced(golden, "\nline 76543\n", "\nline 76543 changed\n");
  Difference difference = difference_of(golden, output);
  EXPECT_EQ(difference.block,
            "\ndifference (golden file -> tool output), 1 line added, 1 "
            "removed:\n" +
                sides(1088895, 1088903) +
                "@@ -76540,7 +76540,7 @@\n"
                " line 76540\n"
                " line 76541\n"
                " line 76542\n"
                "-line 76543\n"
                "+line 76543 changed\n"
                " line 76544\n"
                " line 76545\n"
                " line 76546\n");
}

// The hunk headers of a block.
std::vector<std::string> hunk_headers(const std::string& block) {
  std::vector<std::string> headers;
  std::size_t at = 0;
  // The line break in the pattern ties the match to the start of a line; a compared line has its
  // kind in front and cannot match. The search goes on from the line break that ends the header,
  // not after it, since that one may open the next match.
  while ((at = block.find("\n@@ ", at)) != std::string::npos) {
    std::size_t end = block.find('\n', at + 1);
    headers.push_back(block.substr(at + 1, end - at - 1));
    at = end;
  }
  return headers;
}

TEST(GoldenDiffTest, ScatteredChangesInLongOutputsAreCountedExactly) {
  // Ten changes: lines changed, removed and added, far apart, and two
  // close enough to share a hunk.
  const std::string golden = numbered_lines(100000);
  std::string output = golden;
  output = replaced(output, "\nline 5000\n", "\nline 5000 changed\n");
  output = replaced(output, "\nline 12000\n", "\n");
  output = replaced(output, "\nline 20000\n", "\nline 20000\nnew line\n");
  output = replaced(output, "\nline 20005\n", "\nline 20005 changed\n");
  output = replaced(output, "\nline 33333\n", "\nline 33333 changed\n");
  output = replaced(output, "\nline 50000\n", "\n");
  output = replaced(output, "\nline 61000\n", "\nline 61000 changed\n");
  output = replaced(output, "\nline 77777\n", "\nline 77777\nmore\nlines\n");
  output = replaced(output, "\nline 88888\n", "\nline 88888 changed\n");
  // Matched without the line break in front, so an empty replacement removes exactly this line.
  output = replaced(output, "line 99999\n", "");
  Difference difference = difference_of(golden, output);
  // Five changed lines count on both sides. The one and two inserted lines bring the added to 8,
  // the three deleted lines bring the removed to 8.
  expect_count(difference.count, {false, 8, 8, true});
  EXPECT_EQ(hunk_headers(difference.block), (std::vector<std::string>{
                                                "@@ -4997,7 +4997,7 @@",
                                                "@@ -11997,7 +11997,6 @@",
                                                "@@ -19998,11 +19997,12 @@",
                                                "@@ -33330,7 +33330,7 @@",
                                                "@@ -49997,7 +49997,6 @@",
                                                "@@ -60997,7 +60996,7 @@",
                                                "@@ -77775,6 +77774,8 @@",
                                                "@@ -88885,7 +88886,7 @@",
                                                "@@ -99996,5 +99997,4 @@",
                                            }));
}

TEST(GoldenDiffTest, TheBlockIsCappedAndSaysWhatItLeftOut) {
  std::string output;
  std::string expected =
      "\ndifference (golden file -> tool output), 300 lines added, 0 "
      "removed:\n" +
      sides(0, 2892) + "@@ -0,0 +1,300 @@\n";
  for (std::size_t i = 1; i <= 300; ++i) {
    output += "added " + std::to_string(i) + "\n";
    if (i < 200) expected += "+added " + std::to_string(i) + "\n";
  }
  expected += "... and 101 more changed lines not shown\n";
  EXPECT_EQ(difference_of("", output).block, expected);
}

TEST(GoldenDiffTest, PastTheBoundTheFirstRegionIsShownAndTheRestSaid) {
  // The same 3000 lines in the reverse order: more than the bound of
  // edits apart.
  std::string golden;
  std::string output;
  for (std::size_t i = 1; i <= 3000; ++i) {
    golden += std::to_string(i) + "\n";
    output += std::to_string(3001 - i) + "\n";
  }
  golden = "same\n" + golden + "end\n";
  output = "same\n" + output + "end\n";
  // The texts do share lines, and a full comparison could keep one of the 3000. The counts are
  // therefore given as "up to", the size of the whole region on each side. The hunk covers one
  // line of context and 20 lines of the region per side, hence 21.
  std::string expected =
      "\ndifference (golden file -> tool output), up to 3000 lines added, up "
      "to 3000 removed:\n" +
      sides(golden.size(), output.size()) + "@@ -1,21 +1,21 @@\n same\n";
  for (std::size_t i = 1; i <= 20; ++i) {
    expected += "-" + std::to_string(i) + "\n";
  }
  for (std::size_t i = 1; i <= 20; ++i) {
    expected += "+" + std::to_string(3001 - i) + "\n";
  }
  expected +=
      "... the rest was not compared line by line (the comparison has a "
      "bound on its work): the differing region spans lines 2 to 3001 of "
      "the golden file and lines 2 to 3001 of the tool output\n";
  Difference difference = difference_of(golden, output);
  EXPECT_EQ(difference.block, expected);
  // `exact` is false although both numbers are set: here they are upper bounds.
  expect_count(difference.count, {false, 3000, 3000, false});
}

TEST(GoldenDiffTest, AHugeOutputAgainstASmallGoldenFileIsNotIndexed) {
  // Too many lines to compare one by one: counted, and the start shown.
  const std::string golden = "header\nNo morls.\n";
  const std::string output = "header\n" + numbered_lines(300000);
  Difference difference = difference_of(golden, output);
  // Both numbers happen to be the true ones, as "No morls." does not occur in the output, but they
  // are still reported as bounds because the lines were not compared.
  expect_count(difference.count, {false, 300000, 1, false});
  std::string expected =
      "\ndifference (golden file -> tool output), up to 300000 lines added, "
      "up to 1 removed:\n" +
      sides(golden.size(), output.size()) +
      "@@ -1,2 +1,21 @@\n"
      " header\n"
      "-No morls.\n";
  // Up to 20 lines of each side are shown. The golden side has a single line to give, so the hunk
  // is 2 lines against 21.
  for (std::size_t i = 1; i <= 20; ++i) {
    expected += "+line " + std::to_string(i) + "\n";
  }
  expected +=
      "... the rest was not compared line by line (the comparison has a "
      "bound on its work): the differing region spans line 2 of the golden "
      "file and lines 2 to 300001 of the tool output\n";
  EXPECT_EQ(difference.block, expected);
}

TEST(GoldenDiffTest, OutputsThatShareNoLineAreComparedExactly) {
  std::string golden;
  std::string output;
  // These texts are 10000 edits apart, more than the 5998 of the reversed lists above, and yet the
  // count must be exact: without a common line, every line is removed or added.
  for (std::size_t i = 0; i < 5000; ++i) {
    golden += "golden " + std::to_string(i) + "\n";
    output += "output " + std::to_string(i) + "\n";
  }
  expect_count(difference_of(golden, output, false).count,
               {false, 5000, 5000, true});
}

TEST(GoldenDiffTest, LongLinesAreComparedByAllTheirBytes) {
  // Lines far longer than a hash reads, alike but for their last byte,
  // among changed lines so that the comparison has to match them.
  const std::string same(100000, 'A');
  // Same length and same bytes up to the last one, so neither the length nor the start of the line
  // can tell the two apart.
  const std::string other = same.substr(0, same.size() - 1) + "B";
  // The long line is equal on both sides and counts as unchanged; only its two neighbours differ.
  expect_count(
      difference_of("a\n" + same + "\nb\n", "c\n" + same + "\nd\n", false)
          .count,
      {false, 2, 2, true});
  // Now the long lines differ too, which makes three. Taking them for equal would give 2 and 2 as
  // above.
  expect_count(
      difference_of("a\n" + same + "\nb\n", "c\n" + other + "\nd\n", false)
          .count,
      {false, 3, 3, true});
}

// The lines of `text`, each with its line break if it has one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break ends with the text. "a\nb" gives "a\n" and "b", while
    // "a\nb\n" gives two lines and no empty third one; empty text gives none.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The golden file with the hunks of `block` applied, as a patch tool
// applies them; each context and removed line checked against the golden
// file.
std::string apply_block(const std::string& golden, const std::string& block) {
  struct Hunk {
    std::size_t start = 0;           // the golden file's line where it starts
    std::vector<std::string> lines;  // kind and text, line break included
  };
  std::vector<Hunk> hunks;
  std::vector<std::string> block_lines = lines_of(block);
  for (std::string line : block_lines) {
    // Removes the line break that ends each line of a block. lines_of returns no empty strings, so
    // there is a character to remove.
    line.pop_back();
    if (line.starts_with("@@ -")) {
      std::size_t first = std::stoul(line.substr(4));
      std::size_t comma = line.find(',');
      // A side of one line has no count, so the first comma may belong to the output's side. In
      // "@@ -1 +0,0 @@" the comma lies past the blank after "-1", and the golden side is not
      // empty.
      bool empty =
          comma < line.find(' ', 4) && std::stoul(line.substr(comma + 1)) == 0;
      hunks.push_back({empty ? first : first - 1, {}});
    } else if (hunks.empty()) {
      // Skips everything above the first hunk. Without this, the "---" and "+++" headers would be
      // taken for a removed and an added line.
      continue;
    } else if (line == "\\ No newline at end of file") {
      // The marker refers to the line just stored, which was given a line break it does not have.
      hunks.back().lines.back().pop_back();
    } else if (line.starts_with(" ") || line.starts_with("-") ||
               line.starts_with("+")) {
      // The kind stays in front as the first character. Lines that match none of the branches,
      // such as the notation, are dropped.
      hunks.back().lines.push_back(line + "\n");
    }
  }
  std::vector<std::string> lines = lines_of(golden);
  std::string result;
  // Index of the first golden line not yet used. Lines before a hunk and after the last one are
  // copied unchanged.
  std::size_t next = 0;
  for (const Hunk& hunk : hunks) {
    while (next < hunk.start) result += lines.at(next++);
    for (const std::string& line : hunk.lines) {
      if (line[0] == '+') {
        result += line.substr(1);
        continue;
      }
      // Context and removed lines both use up a golden line and must equal it, line break
      // included; only context goes on into the result. Added lines use up none.
      EXPECT_EQ(lines.at(next), line.substr(1));
      if (line[0] == ' ') result += lines.at(next);
      ++next;
    }
  }
  while (next < lines.size()) result += lines[next++];
  return result;
}

// The length of the longest common subsequence of the lines of `a` and
// `b`, by the textbook table.
std::size_t common_lines(const std::vector<std::string>& a,
                         const std::vector<std::string>& b) {
  // Row and column 0 stand for an empty side and stay zero, so the loops need no special case at
  // the edges. Time and memory grow with the product of the line counts, which is fine for the
  // short texts used here.
  std::vector<std::vector<std::size_t>> table(
      a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Equal lines extend the best result without either of them; otherwise the better result of
      // leaving one out is kept. For a, b, c against a, c this ends at 2.
      table[i][j] = a[i - 1] == b[j - 1]
                        ? table[i - 1][j - 1] + 1
                        : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

TEST(GoldenDiffTest, RandomTextsRoundTripWithTheFewestChanges) {
  // A fixed seed, with plain remainders instead of a library distribution, gives the same texts on
  // every run and platform, so a failing round can be repeated.
  std::mt19937 random(20261218);
  // So few words make many lines repeat, which gives the comparison many ways to match them. The
  // empty word yields blank lines.
  const std::string words[] = {"a", "b", "c", "d", "ab", ""};
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    std::string text[2];
    for (std::string& side : text) {
      // From 0 to 24 lines, so an empty side occurs as well, and even a complete replacement stays
      // well below the cap on the block.
      std::size_t count = random() % 25;
      for (std::size_t i = 0; i < count; ++i) {
        side += words[random() % 6] + "\n";
      }
      // Now and then a last line without its line break.
      if (count > 0 && random() % 4 == 0) side.pop_back();
    }
    const std::vector<std::string> lines[2] = {lines_of(text[0]),
                                               lines_of(text[1])};
    Difference difference = difference_of(text[0], text[1]);
    // Stops here if the count is only a bound, since the checks below compare it with exact
    // numbers.
    ASSERT_TRUE(difference.count.exact);
    EXPECT_EQ(apply_block(text[0], difference.block), text[1])
        << "golden:\n"
        << text[0] << "\noutput:\n"
        << text[1] << "\nblock:" << difference.block;
    // The round trip alone would also accept a block that removes every line and adds them all
    // again. The fewest changes keep a longest common subsequence: 5 golden and 4 output lines
    // with 3 in common mean 2 removed and 1 added.
    std::size_t common = common_lines(lines[0], lines[1]);
    EXPECT_EQ(difference.count.removed, lines[0].size() - common);
    EXPECT_EQ(difference.count.added, lines[1].size() - common);
  }
}

}  // namespace
}  // namespace golden
