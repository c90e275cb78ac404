// File: tests/golden_diff.h
//
// The difference between a golden file and what the tool wrote, as a block
// of text a reader takes in at a glance: written after the failure report
// of a standard-output mismatch (GOLDEN_DIFF=1) and counted in the update
// mode's announcements.
//
// Text (both sides valid UTF-8 without NUL) gets a unified line diff: the
// golden file's lines as `-`, the tool's as `+`, three lines of context,
// `@@ -l,n +l,n @@` hunk headers numbered as `diff -u` numbers them (a count
// of 1 is left out, an empty range names the line before it). Applied to
// the golden file, the hunks give the tool's output. What no eye can see is
// written in a notation that every `⟨` on screen starts, so that two
// different lines always look different:
//   ⟨CR⟩ a carriage return, ⟨BOM⟩ the byte-order mark U+FEFF, ⟨NUL⟩ a zero
//   byte, ⟨xHH⟩ any other control byte (00..1F but the tab, 7F) or a byte
//   that is not UTF-8, ⟨U+HHHH⟩ a C1 control, an invisible character (zero
//   width space, word joiner, bidirectional controls, line and paragraph
//   separators, soft hyphen, interlinear annotation marks) or a literal ⟨
//   (⟨U+27E8⟩), and ⟨SP⟩ ⟨TAB⟩ for the blanks that end a line, a run of
//   several as ⟨SP×3⟩.
// Everything else stays as it is: tabs inside a line, backslashes, Windows
// paths, every script and emoji (joiners and variation selectors too). A
// line without a final line break is followed by `\ No newline at end of
// file`. When the notation was used, the block ends with a "notation:" line
// that explains the marks it holds. Lines longer than 500 bytes are cut
// ("… (N more bytes)"), and past 200 lines of hunks the block ends with
// "... and N more changed lines not shown".
//
// Binary data (either side not UTF-8 or holding NUL) gets the offset of the
// first differing byte (with its line and column, in characters, where the
// bytes before it are text), whether one side is a prefix of the other, and
// a hex view of up to five rows of 16 bytes around that offset on each side,
// `^^` under the first differing byte.
//
// The work is bounded: lines common to both ends are set aside first, then
// the rest is compared with Myers' algorithm up to 2000 edits and a fixed
// number of steps (lines found in one side only are set aside before a
// second try). When a differing region holds more than 250,000 lines, no
// line is indexed beyond those the block shows. Past the bound the counts are
// the lines of the differing regions (`exact` false), and the block shows the
// first 20 lines of each region, then says "... the rest was not compared
// line by line (...)" and which lines the regions span. A 200 MB output
// costs about one pass over its bytes and no copy of them, and a 100,000-line
// comparison with a few changes milliseconds.
//
// Example (GOLDEN_DIFF=1, one line added to the output):
//
//   difference (golden file -> tool output), 1 line added, 0 removed:
//   --- tests/golden/morl/list_empty.stdout (10 bytes)
//   +++ morl.sh list (27 bytes)
//   @@ -1 +1,2 @@
//    No morls.
//   +extra line here⟨CR⟩
//   notation: ⟨CR⟩ carriage return
//
// (the block starts with an empty line, which sets it apart from the report
// above it). Binary data:
//
//   difference (golden file -> tool output), binary data:
//   --- tests/golden/morl/list_empty.stdout (10 bytes)
//   +++ morl.sh list (11 bytes)
//   first difference at offset 9 (0x00000009), line 1, column 10
//   golden file:
//     00000000  4e 6f 20 6d 6f 72 6c 73  2e 0a                    |No morls..|
//                                           ^^
//   tool output:
//     00000000  4e 6f 20 6d 6f 72 6c 73  2e 00 0a                 |No morls...|
//                                           ^^
//
// Example (in code):
//   Difference difference = describe_difference(
//       {"tests/golden/morl/list.stdout", golden}, {"morl.sh list", output},
//       diff_enabled);
//   report += difference.block;
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/byte_blocks.h"

namespace golden {

// One side of a comparison: how the block's header names it, and its bytes.
// Both are only read during the call.
struct DiffSide {
  std::string_view label;  // the golden file's path, or the tool's command
  const runner::ByteBlocks& bytes;
};

// How much two outputs differ.
struct ChangeCount {
  bool binary = false;      // either side is not valid UTF-8, or holds a NUL
  std::size_t added = 0;    // text: lines only the tool's output has
  std::size_t removed = 0;  // text: lines only the golden file has
  bool exact = true;  // false: the bound on the work cut the line comparison
                      // short, and the counts are the lines of the region
                      // that differs (an upper bound)
};

// The difference between golden file and tool output. `block` is empty
// unless `with_block`; otherwise it is the whole readable block, every line
// ending with "\n".
struct Difference {
  ChangeCount count;
  std::string block;
};
Difference describe_difference(const DiffSide& golden, const DiffSide& tool,
                               bool with_block);

// `line` (without its line break) in the notation above: how one line of a
// text difference shows.
//
// Example:
//   visible_line("a\tb  \r") == "a\tb  ⟨CR⟩"
//   visible_line("x \t") == "x⟨SP⟩⟨TAB⟩"
//   visible_line("\xEF\xBB\xBF⟨") == "⟨BOM⟩⟨U+27E8⟩"
std::string visible_line(std::string_view line);

}  // namespace golden
