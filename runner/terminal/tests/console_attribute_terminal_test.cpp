/*
 * Checks how colours are set on a console that takes attribute numbers instead of escape bytes.
 * The terminal under test writes through a logging sink and changes a fake console, and both
 * append to one shared EventLog, so a test can compare the exact order of text, flushes and
 * attribute changes. A separate test covers the mapping between palette numbers and console bits.
 */
#include "runner/terminal/console_attribute_terminal.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace runner::terminal {
namespace {

// Records writes, flushes and attribute changes in one list, so that a test
// sees their order.
struct EventLog {
  std::vector<std::string> events;
};

class LoggingSink final : public OutputSink {
 public:
  explicit LoggingSink(EventLog& log) : log_(log) {}
  Status write(std::string_view bytes) override {
    log_.events.push_back("write " + std::string(bytes));
    return {};
  }
  Status flush() override {
    // The event is logged before the result is chosen, so a failing flush still shows in the list.
    log_.events.push_back("flush");
    return flush_error_ ? Status(SystemError::bare(ErrorKind::broken_pipe))
                        : Status();
  }
  bool flush_error_ = false;

 private:
  EventLog& log_;
};

class FakeConsole final : public Console {
 public:
  FakeConsole(EventLog& log, std::optional<std::uint16_t> attributes)
      : log_(log), attributes_(attributes) {}
  std::optional<std::uint16_t> query_attributes() override {
    // Keeps answering the starting attributes, whatever set_attributes was given.
    return attributes_;
  }
  void set_attributes(std::uint16_t attributes) override {
    // A 16-bit value prints as two to four hex digits, so eight bytes hold it with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%02X", attributes);
    log_.events.push_back(std::string("attributes ") + text);
  }

 private:
  EventLog& log_;
  std::optional<std::uint16_t> attributes_;
};

class ConsoleAttributeTerminalTest : public ::testing::Test {
 protected:
  ConsoleAttributeTerminal make(std::optional<std::uint16_t> attributes) {
    return ConsoleAttributeTerminal(
        sink_, std::make_unique<FakeConsole>(log_, attributes));
  }

  // Must stay declared before sink_, which binds a reference to it when constructed.
  EventLog log_;
  LoggingSink sink_{log_};
};

// The palette keeps red in bit 0 and blue in bit 2, the console the other way round; green (bit 1)
// and bright (bit 3) stay in place. So 3, red and green, becomes 0x6, and 6 becomes 0x3. Swapping
// twice restores the number, which is why one table serves both directions.
TEST(ConsoleAttributeBitsTest, PaletteMapsToConsoleBits) {
  const std::uint16_t expected[16] = {0x0, 0x4, 0x2, 0x6, 0x1, 0x5, 0x3, 0x7,
                                      0x8, 0xC, 0xA, 0xE, 0x9, 0xD, 0xB, 0xF};
  for (unsigned color = 0; color < 16; ++color) {
    SCOPED_TRACE(color);
    EXPECT_EQ(color_to_attribute(color), expected[color]);
    EXPECT_EQ(attribute_to_color(expected[color]), color);
  }
}

// The flush has to come first, or buffered text would reach the console after the change and take
// the wrong colour. Palette 1 maps to bits 0x4, which replace only the low half of 0x97 and give
// 0x94; the reset brings back 0x97.
TEST_F(ConsoleAttributeTerminalTest, ColoredWordFlushesBeforeEachChange) {
  // Grey (7) on blue (1 -> bits 0x1) with a bright background.
  ConsoleAttributeTerminal terminal = make(0x97);
  ASSERT_TRUE(sink_.write("test a ... ").ok());
  EXPECT_TRUE(terminal.set_foreground(1).value());
  ASSERT_TRUE(sink_.write("FAILED").ok());
  EXPECT_TRUE(terminal.reset_attributes().value());
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "write test a ... ", "flush", "attributes 94",
                             "write FAILED", "flush", "attributes 97"}));
}

// A new foreground keeps the background half: 0x4E with colour 10 (bits 0xA) becomes 0x4A. When
// the query fails, 0x07 stands in as the default, so colour 2 gives 0x02 and the reset 0x07.
TEST_F(ConsoleAttributeTerminalTest, DefaultsComeFromTheConsole) {
  struct Row {
    const char* name;
    std::optional<std::uint16_t> attributes;
    unsigned color;
    const char* set;
    const char* reset;
  };
  const Row rows[] = {
      {"failed query: white on black", std::nullopt, 2, "attributes 02",
       "attributes 07"},
      {"bright yellow on red", 0x4E, 10, "attributes 4A", "attributes 4E"},
      {"bright foreground colour", 0x07, 11, "attributes 0E", "attributes 07"},
      {"black on white", 0x70, 0, "attributes 70", "attributes 70"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share the fixture's log, so events of the previous row must go first.
    log_.events.clear();
    ConsoleAttributeTerminal terminal = make(row.attributes);
    ASSERT_TRUE(terminal.set_foreground(row.color).ok());
    ASSERT_TRUE(terminal.reset_attributes().ok());
    EXPECT_EQ(log_.events,
              (std::vector<std::string>{"flush", row.set, "flush", row.reset}));
  }
}

// A broken pipe on flush is not reported by set_foreground: it still returns true and sets 0x06,
// the bits of palette colour 3 on black.
TEST_F(ConsoleAttributeTerminalTest, FailedFlushStillChangesColors) {
  sink_.flush_error_ = true;
  ConsoleAttributeTerminal terminal = make(0x07);
  Result<bool> set = terminal.set_foreground(3);
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set.value());
  EXPECT_EQ(log_.events, (std::vector<std::string>{"flush", "attributes 06"}));
}

}  // namespace
}  // namespace runner::terminal
