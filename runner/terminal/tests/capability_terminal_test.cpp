/*
 * Drives a CapabilityTerminal over small hand-made entries and compares the exact bytes that reach
 * an in-memory sink. The tests start from one eight-colour entry and remove or replace single
 * capabilities, so each expected result hangs on that change. They keep apart three outcomes:
 * applied, not applied (a successful result holding false, with nothing written), and failed with
 * an error.
 */
#include "runner/terminal/capability_terminal.h"

#include <string>

#include "gtest/gtest.h"

namespace runner::terminal {
namespace {

// An eight-colour entry like a plain ANSI terminal's.
TerminalEntry ansi_entry() {
  TerminalEntry entry;
  entry.names = {"ansi-test"};
  entry.numbers.emplace("colors", 8);
  entry.strings.emplace("setaf", "\x1b[3%p1%dm");
  entry.strings.emplace("setab", "\x1b[4%p1%dm");
  entry.strings.emplace("sgr0", "\x1b[m");
  // Plain markers instead of real sequences, so that a reset's output shows which capability it
  // came from.
  entry.strings.emplace("sgr", "<sgr>");
  entry.strings.emplace("op", "<op>");
  return entry;
}

// Fails every write, like a standard output whose reader is gone.
class BrokenSink final : public OutputSink {
 public:
  Status write(std::string_view) override {
    return SystemError::bare(ErrorKind::broken_pipe);
  }
  // Flushing succeeds, so an error seen by a test can only come from write().
  Status flush() override { return {}; }
};

// Writes one coloured word the way the console reports do.
std::string colored_word(ColorTerminal& terminal, StringOutput& sink,
                         unsigned color, std::string_view word) {
  // Checks only for the absence of an error, not that a colour was applied, so the helper also
  // serves terminals without colours.
  EXPECT_TRUE(terminal.set_foreground(color).ok());
  EXPECT_TRUE(sink.write(word).ok());
  EXPECT_TRUE(terminal.reset_attributes().ok());
  // This is everything the sink has received so far, not only the current word.
  return sink.text();
}

TEST(CapabilityTerminalTest, ColorCountNeedsBothColorStrings) {
  struct Row {
    const char* name;
    const char* removed;
    std::uint32_t expected;
  };
  const Row rows[] = {{"both present", nullptr, 8},
                      {"no setab", "setab", 0},
                      {"no setaf", "setaf", 0},
                      {"no colors", "colors", 0}};
  StringOutput sink;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TerminalEntry entry = ansi_entry();
    if (row.removed != nullptr) {
      // The name is erased from both maps; where it is not a key, erase does nothing.
      entry.strings.erase(row.removed);
      entry.numbers.erase(row.removed);
    }
    EXPECT_EQ(CapabilityTerminal(sink, entry).color_count(), row.expected);
  }
}

TEST(CapabilityTerminalTest, SetsColorsWithinTheCount) {
  struct Row {
    const char* name;
    std::uint32_t colors;
    unsigned color;
    bool applied;
    const char* written;
  };
  // With 8 colours, 9 is expected to become 9 - 8 = 1 and print as "31". With 16 it stays 9, and
  // this entry's plain "3%p1%d" prints "39".
  const Row rows[] = {
      {"red", 8, 1, true, "\x1b[31m"},
      {"bright red falls back to red", 8, 9, true, "\x1b[31m"},
      {"bright red kept with 16 colours", 16, 9, true, "\x1b[39m"},
      {"beyond any bright form", 8, 20, false, ""},
      {"monochrome", 0, 1, false, ""},
      {"bright on monochrome", 0, 9, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TerminalEntry entry = ansi_entry();
    // Assignment replaces the 8 already there; emplace would have kept it.
    entry.numbers["colors"] = row.colors;
    StringOutput sink;
    CapabilityTerminal terminal(sink, entry);
    Result<bool> applied = terminal.set_foreground(row.color);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied.value(), row.applied);
    EXPECT_EQ(sink.text(), row.written);
  }
}

TEST(CapabilityTerminalTest, ResetUsesTheFirstOfSgr0SgrOp) {
  struct Row {
    const char* name;
    std::vector<const char*> removed;
    bool applied;
    const char* written;
  };
  // Each row removes one more string from the front of the order, so the next one must take over.
  const Row rows[] = {
      {"sgr0", {}, true, "\x1b[m"},
      {"sgr without sgr0", {"sgr0"}, true, "<sgr>"},
      {"op alone", {"sgr0", "sgr"}, true, "<op>"},
      {"none of them", {"sgr0", "sgr", "op"}, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TerminalEntry entry = ansi_entry();
    for (const char* name : row.removed) entry.strings.erase(name);
    StringOutput sink;
    CapabilityTerminal terminal(sink, entry);
    Result<bool> applied = terminal.reset_attributes();
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied.value(), row.applied);
    EXPECT_EQ(sink.text(), row.written);
  }
}

TEST(CapabilityTerminalTest, ResetFollowsAWordThatGotNoColor) {
  TerminalEntry entry = ansi_entry();
  // Leaves setaf in place but brings the colour count to 0, so no colour is written while the
  // reset still is.
  entry.strings.erase("setab");
  StringOutput sink;
  CapabilityTerminal terminal(sink, entry);
  EXPECT_EQ(colored_word(terminal, sink, 1, "FAILED"), "FAILED\x1b[m");
}

TEST(CapabilityTerminalTest, MinttyEntryWritesStandardSequences) {
  StringOutput sink;
  CapabilityTerminal terminal(sink, mintty_entry());
  EXPECT_EQ(terminal.color_count(), 8u);
  colored_word(terminal, sink, 1, "FAILED");
  colored_word(terminal, sink, 2, "ok");
  // The sink is shared by all three calls, so the last result holds all three words.
  EXPECT_EQ(colored_word(terminal, sink, 3, "ignored"),
            "\x1b[31mFAILED\x1b[0m\x1b[32mok\x1b[0m\x1b[33mignored\x1b[0m");
}

TEST(CapabilityTerminalTest, ExpansionFailureIsInvalidData) {
  TerminalEntry entry = ansi_entry();
  // Two parameters are pushed; the first "%+" replaces them with their sum, and the second finds
  // only that one value, hence "stack is empty".
  entry.strings["setaf"] = "\x1b[3%p1%p2%+%+m";
  entry.strings["sgr0"] = "%z";
  StringOutput sink;
  CapabilityTerminal terminal(sink, entry);

  Result<bool> set = terminal.set_foreground(1);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), ErrorKind::invalid_data);
  EXPECT_EQ(set.error().display(), "stack is empty");

  Result<bool> reset = terminal.reset_attributes();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().display(), "unrecognized format option z");
  // Not even the literal text before the fault may be written: expansion has to succeed as a whole
  // first.
  EXPECT_EQ(sink.text(), "");
}

TEST(CapabilityTerminalTest, WriteFailuresComeBack) {
  BrokenSink sink;
  // The unmodified entry has both colour strings and sgr0, so both calls below get as far as
  // writing.
  CapabilityTerminal terminal(sink, ansi_entry());
  Result<bool> set = terminal.set_foreground(2);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), ErrorKind::broken_pipe);
  Result<bool> reset = terminal.reset_attributes();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().kind(), ErrorKind::broken_pipe);
}

}  // namespace
}  // namespace runner::terminal
