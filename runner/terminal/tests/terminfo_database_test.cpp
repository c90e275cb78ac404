#include "runner/terminal/terminfo_database.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runner/report/output.h"
#include "runner/terminal/color_terminal.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;
using Paths = std::vector<std::filesystem::path>;

EnvLookup fake_env(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TerminfoSearchDirsTest, ListsTheDirectoriesInOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "the rows are POSIX's: HOME as the home, paths as bytes";
#endif
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    Paths expected;
  };
  const Paths system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/boot/system/data/terminfo"};
  auto with_system = [&system](Paths first) {
    first.insert(first.end(), system.begin(), system.end());
    return first;
  };
  const Row rows[] = {
      {"nothing set", {}, system},
      {"home", {{"HOME", "/home/u"}}, with_system({"/home/u/.terminfo"})},
      {"TERMINFO first",
       {{"TERMINFO", "/opt/ti"}, {"HOME", "/home/u"}},
       with_system({"/opt/ti", "/home/u/.terminfo"})},
      {"TERMINFO_DIRS replaces the defaults",
       {{"TERMINFO_DIRS", "/a:/b"}, {"HOME", "/home/u"}},
       {"/a", "/b"}},
      {"empty parts stand for the system directory",
       {{"TERMINFO", "/opt/ti"}, {"TERMINFO_DIRS", ":"}},
       {"/opt/ti", "/usr/share/terminfo", "/usr/share/terminfo"}},
      {"empty TERMINFO_DIRS", {{"TERMINFO_DIRS", ""}}, {"/usr/share/terminfo"}},
      // Paths are bytes: TERMINFO and HOME need not be text, while a
      // TERMINFO_DIRS that is not text counts as unset.
      {"TERMINFO and HOME that are not text",
       {{"TERMINFO", "/opt/t\xFFi"}, {"HOME", "/home/\xFE"}},
       with_system({"/opt/t\xFFi", "/home/\xFE/.terminfo"})},
      {"TERMINFO_DIRS that is not text",
       {{"TERMINFO_DIRS", "/a\xFF"}, {"HOME", "/home/u"}},
       with_system({"/home/u/.terminfo"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(terminfo_search_dirs(fake_env(row.env)), row.expected);
  }
}

class TerminfoLookupTest : public ::testing::Test {
 protected:
  std::filesystem::path make_file(const std::filesystem::path& relative) {
    std::filesystem::path path = scratch_.path() / relative;
    testing::write_file(path, "entry");
    return path;
  }

  ScopedTempDir scratch_;
};

TEST_F(TerminfoLookupTest, FindsTheFirstExistingPath) {
#ifdef _WIN32
  GTEST_SKIP() << "the names are POSIX byte paths";
#endif
  const std::filesystem::path root = scratch_.path();
  std::filesystem::path first_char = make_file("one/x/xterm");
  make_file("one/78/xterm");
  std::filesystem::path hex_only = make_file("two/78/xterm-hex");
  make_file("three/x/xterm-hex");
  std::filesystem::path later = make_file("two/v/vt100");
  std::filesystem::path upper = make_file("two/58/Xterm");
  std::filesystem::path non_ascii = make_file("two/e9/\xC3\xA9t");

  const Paths dirs = {root / "missing", root / "one", root / "two",
                      root / "three"};
  struct Row {
    const char* name;
    const char* terminal;
    std::optional<std::filesystem::path> expected;
  };
  const Row rows[] = {
      {"first character directory wins", "xterm", first_char},
      {"hex form before the next directory", "xterm-hex", hex_only},
      {"later directory", "vt100", later},
      {"hex of an upper-case letter", "Xterm", upper},
      {"hex of a code point", "\xC3\xA9t", non_ascii},
      {"not found", "nosuch", std::nullopt},
      {"empty name", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_entry_file(row.terminal, dirs), row.expected);
  }
}

TEST_F(TerminfoLookupTest, UnreadableEntriesAreNoEntry) {
  make_file("db/b/bad");
  std::filesystem::create_directories(scratch_.path() / "db" / "d" / "dir");
  EnvLookup env = fake_env({{"TERMINFO", (scratch_.path() / "db").string()},
                            {"TERMINFO_DIRS", "/nonexistent"}});
  EXPECT_FALSE(load_terminal_entry("bad", env).has_value());
  EXPECT_FALSE(load_terminal_entry("dir", env).has_value());
  EXPECT_FALSE(load_terminal_entry("missing", env).has_value());
}

// open_color_terminal over a database made with tic, with the environment
// given in full so that nothing of this machine's database leaks in.
class OpenColorTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DATABASE_TOOLS();
    ASSERT_TRUE(testing::compile_entries(
        testing::fixture_source("reader_entries.src"), db_.path()));
  }

  std::string red_word(const std::map<std::string, std::string>& env,
                       bool* opened) {
    report::StringOutput sink;
    std::unique_ptr<ColorTerminal> terminal =
        open_color_terminal(sink, fake_env(env));
    *opened = terminal != nullptr;
    if (terminal) {
      EXPECT_TRUE(terminal->set_foreground(kRed).ok());
      EXPECT_TRUE(sink.write("FAILED").ok());
      EXPECT_TRUE(terminal->reset_attributes().ok());
    }
    return sink.text();
  }

  std::map<std::string, std::string> env_with(
      std::map<std::string, std::string> extra) {
    extra.emplace("TERMINFO", db_.path().string());
    extra.emplace("TERMINFO_DIRS", (db_.path() / "none").string());
    return extra;
  }

  ScopedTempDir db_;
};

TEST_F(OpenColorTerminalTest, ChoosesTheWayOfColoring) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    bool opened;
    const char* written;
  };
  const Row rows[] = {
      {"entry from TERM",
       {{"TERM", "fixture-legacy"}},
       true,
       "\x1b[31mFAILED\x1b(B\x1b[m"},
      {"entry by an alias",
       {{"TERM", "fx-legacy"}, {"MSYSCON", "mintty.exe"}},
       true,
       "\x1b[31mFAILED\x1b(B\x1b[m"},
      {"mintty without an entry",
       {{"TERM", "nosuch"}, {"MSYSCON", "mintty.exe"}},
       true,
       "\x1b[31mFAILED\x1b[0m"},
      {"mintty with an empty TERM",
       {{"TERM", ""}, {"MSYSCON", "mintty.exe"}},
       true,
       "\x1b[31mFAILED\x1b[0m"},
      {"MSYSCON must match exactly",
       {{"TERM", "nosuch"}, {"MSYSCON", "mintty"}},
       false,
       ""},
      {"no TERM: mintty not consulted", {{"MSYSCON", "mintty.exe"}}, false, ""},
      {"no TERM, no MSYSCON", {}, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool opened = false;
    std::string written = red_word(env_with(row.env), &opened);
#ifdef _WIN32
    // The console's attributes take over where POSIX stays raw.
    if (!row.opened) continue;
#endif
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(written, row.written);
  }
}

}  // namespace
}  // namespace runner::terminal
