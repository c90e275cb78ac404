/*
 * Follows the way from environment variables to a coloured word: which directories are searched,
 * which file in them answers for a terminal name, when a file counts as no entry, and which
 * colouring method is opened in the end. Every environment is a map wrapped by fake_env, so the
 * variables of the machine running the tests have no influence. The lookup tests use placeholder
 * files in a scratch directory, while the last fixture compiles real entries with tic.
 */
#include "runner/terminal/terminfo_database.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runner/output.h"
#include "runner/terminal/color_terminal.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;
using Paths = std::vector<std::filesystem::path>;

// The lookup owns a copy of the map, so it may outlive the argument. A name not in the map gives
// nullopt, while one set to "" gives an empty string; the search treats these two differently.
EnvLookup fake_env(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The home directory's variable, and a value that is not text: bytes that
// are not UTF-8 on POSIX systems, a lone surrogate (kept in its three-byte
// form) on Windows.
#ifdef _WIN32
constexpr const char* kHome = "USERPROFILE";
// The three bytes encode U+D800, which strict UTF-8 forbids.
constexpr const char* kNotText = "\xED\xA0\x80";
#else
constexpr const char* kHome = "HOME";
// The byte 0xFF occurs nowhere in valid UTF-8.
constexpr const char* kNotText = "\xFF";
#endif

// TERMINFO comes first, then .terminfo in the home directory, then the system directories. A
// TERMINFO_DIRS that is set replaces the home directory as well as the system ones, but not
// TERMINFO. Its value is split at colons and each empty part becomes /usr/share/terminfo: ":" has
// two empty parts and lists it twice, "" has one.
TEST(TerminfoSearchDirsTest, ListsTheDirectoriesInOrder) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    Paths expected;
  };
  const Paths system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/boot/system/data/terminfo"};
  // Takes its list by value, so it can append the system directories and return the result.
  auto with_system = [&system](Paths first) {
    first.insert(first.end(), system.begin(), system.end());
    return first;
  };
  const std::string not_text(kNotText);
  std::vector<Row> rows = {
      {"home", {{kHome, "/home/u"}}, with_system({"/home/u/.terminfo"})},
      {"TERMINFO first",
       {{"TERMINFO", "/opt/ti"}, {kHome, "/home/u"}},
       with_system({"/opt/ti", "/home/u/.terminfo"})},
      {"TERMINFO_DIRS replaces the defaults",
       {{"TERMINFO_DIRS", "/a:/b"}, {kHome, "/home/u"}},
       {"/a", "/b"}},
      {"empty parts stand for the system directory",
       {{"TERMINFO", "/opt/ti"}, {"TERMINFO_DIRS", ":"}},
       {"/opt/ti", "/usr/share/terminfo", "/usr/share/terminfo"}},
      {"empty TERMINFO_DIRS", {{"TERMINFO_DIRS", ""}}, {"/usr/share/terminfo"}},
      // Paths need not be text: TERMINFO and the home are taken as they
      // are, while a TERMINFO_DIRS that is not text counts as unset.
      {"TERMINFO and home that are not text",
       {{"TERMINFO", "/opt/t" + not_text + "i"}, {kHome, "/home/" + not_text}},
       with_system({path_from_utf8("/opt/t" + not_text + "i"),
                    path_from_utf8("/home/" + not_text) / ".terminfo"})},
      {"TERMINFO_DIRS that is not text",
       {{"TERMINFO_DIRS", "/a" + not_text}, {kHome, "/home/u"}},
       with_system({"/home/u/.terminfo"})},
  };
#ifndef _WIN32
  // Windows falls back to the profile directory the system reports.
  rows.push_back({"nothing set", {}, system});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(terminfo_search_dirs(fake_env(row.env)), row.expected);
  }
}

class TerminfoLookupTest : public ::testing::Test {
 protected:
  std::filesystem::path make_file(const std::filesystem::path& relative) {
    std::filesystem::path path = scratch_.path() / relative;
    // The content is not a compiled entry. That is enough for find_entry_file, which goes by the
    // path, and it is what makes the "bad" entry unreadable.
    testing::write_file(path, "entry");
    return path;
  }

  ScopedTempDir scratch_;
};

// An entry lies in a subdirectory named after the first character of its name, or after that
// character's code in lower-case hex: x is 78, X is 58. Both forms are tried in one directory
// before the next directory is looked at. one/78/xterm and three/x/xterm-hex exist only to lose to
// better matches.
TEST_F(TerminfoLookupTest, FindsTheFirstExistingPath) {
  const std::filesystem::path root = scratch_.path();
  std::filesystem::path first_char = make_file("one/x/xterm");
  make_file("one/78/xterm");
  std::filesystem::path hex_only = make_file("two/78/xterm-hex");
  make_file("three/x/xterm-hex");
  std::filesystem::path later = make_file("two/v/vt100");
  // Used by a single row that is left out on Windows, hence maybe_unused.
  [[maybe_unused]] std::filesystem::path upper = make_file("two/58/Xterm");
  // The subdirectory comes from the code point U+00E9, not from the first UTF-8 byte, which would
  // give c3.
  std::filesystem::path non_ascii =
      make_file(path_from_utf8("two/e9/\xC3\xA9t"));

  // The first directory does not exist, so each row also shows that the search passes over it.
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
#ifndef _WIN32
      // Windows file names ignore case: one/x/xterm would answer.
      {"hex of an upper-case letter", "Xterm", upper},
#endif
      {"hex of a code point", "\xC3\xA9t", non_ascii},
      {"not found", "nosuch", std::nullopt},
      {"empty name", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_entry_file(row.terminal, dirs), row.expected);
  }
}

// Three ways to fail look the same to the caller: a file whose content is no entry, a directory
// where the file should be, and nothing at all. TERMINFO_DIRS points nowhere to keep the system
// directories out of the search.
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
    // The macro returns from SetUp when it skips, so tic is not run where it isn't installed, and
    // the test body is skipped too.
    SKIP_WITHOUT_DATABASE_TOOLS();
    ASSERT_TRUE(testing::compile_entries(
        testing::fixture_source("reader_entries.src"), db_.path()));
  }

  // Returns the bytes written for a red "FAILED", or an empty string when no terminal opens. The
  // sink is declared before the terminal that writes to it, so it is destroyed after it.
  std::string red_word(const std::map<std::string, std::string>& env,
                       bool* opened) {
    StringOutput sink;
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
    // emplace leaves an existing key alone, so a row could still bring its own TERMINFO or
    // TERMINFO_DIRS.
    extra.emplace("TERMINFO", db_.path().string());
    // No such directory is created; setting the variable at all is what keeps the system
    // directories from being searched.
    extra.emplace("TERMINFO_DIRS", (db_.path() / "none").string());
    return extra;
  }

  ScopedTempDir db_;
};

// The reset bytes tell which way was taken: the compiled entry ends with \x1b(B\x1b[m, the
// built-in mintty sequences with \x1b[0m. An entry wins even when MSYSCON names mintty. An empty
// TERM still lets MSYSCON decide, but an unset TERM rules it out.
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
