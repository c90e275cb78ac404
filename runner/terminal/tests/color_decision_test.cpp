/*
 * Pins down, with tables of rows, the two decisions behind coloured output: whether colour is on
 * for a given choice, capture, terminal and NO_COLOR state, and whether an environment asks for no
 * colour. Both take their inputs as arguments, so the tests need no real terminal and leave the
 * process's environment alone.
 */
#include <map>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "runner/terminal/color_terminal.h"

namespace runner::terminal {
namespace {

// The automatic rows start from the one combination that gives colour (capture on, terminal, no
// NO_COLOR) and flip one input at a time; each flip alone must turn colour off.
TEST(ColorDecisionTest, ChoiceCaptureTerminalAndNoColorDecide) {
  struct Row {
    const char* name;
    ColorChoice choice;
    bool capture_on;
    bool terminal;
    bool no_color;
    bool expected;
  };
  // clang-format off
  const Row rows[] = {
      {"always, even into a file without capture", ColorChoice::always, false, false, false, true},
      {"always, even with NO_COLOR",               ColorChoice::always, true,  true,  true,  true},
      {"never, even on a terminal",                ColorChoice::never,  true,  true,  false, false},
      {"auto on a terminal with capture",          ColorChoice::automatic, true, true, false, true},
      {"auto on a terminal with NO_COLOR",         ColorChoice::automatic, true, true, true, false},
      {"auto without capture",                     ColorChoice::automatic, false, true, false, false},
      {"auto into a file",                         ColorChoice::automatic, true, false, false, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        color_enabled(row.choice, row.capture_on, row.terminal, row.no_color),
        row.expected);
  }
}

TEST(ColorDecisionTest, NoColorCountsWhenNotEmpty) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    bool expected;
  };
  const Row rows[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"1", "1", true},
      {"0 counts too: any value does", "0", true},
      {"a value that is not text", "\xff", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Answers for NO_COLOR alone, so asking for a different name finds it unset and the "1" row
    // would fail.
    const EnvLookup env = [&row](const std::string& name) {
      return name == "NO_COLOR" ? row.value : std::nullopt;
    };
    EXPECT_EQ(no_color_requested(env), row.expected);
  }
}

}  // namespace
}  // namespace runner::terminal
