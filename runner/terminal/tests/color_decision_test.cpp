#include "gtest/gtest.h"
#include "runner/terminal/color_terminal.h"

namespace runner::terminal {
namespace {

TEST(ColorDecisionTest, ChoiceCaptureAndTerminalDecide) {
  struct Row {
    const char* name;
    ColorChoice choice;
    bool capture_on;
    bool terminal;
    bool expected;
  };
  const Row rows[] = {
      {"always, even into a file without capture", ColorChoice::always, false,
       false, true},
      {"never, even on a terminal", ColorChoice::never, true, true, false},
      {"auto on a terminal with capture", ColorChoice::automatic, true, true,
       true},
      {"auto without capture", ColorChoice::automatic, false, true, false},
      {"auto into a file", ColorChoice::automatic, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(color_enabled(row.choice, row.capture_on, row.terminal),
              row.expected);
  }
}

}  // namespace
}  // namespace runner::terminal
