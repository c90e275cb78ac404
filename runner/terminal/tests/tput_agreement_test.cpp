// The reader and the expander against the database's own tools: what
// infocmp shows of an entry and what tput prints for a capability are the
// reference for every entry installed on this machine and for the fixtures.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runner/terminal/param_string.h"
#include "runner/terminal/terminfo_reader.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;
using testing::shell_quote;

// One run of a database tool: `TERMINFO=<dir> <command> -T <name> <args>`.
struct ToolRun {
  std::string command;  // "tput" or "infocmp -1 -I -A <dir>"
  // Passed as TERMINFO, so that the tool looks the name up in this database first.
  std::filesystem::path dir;
  std::string name;
  std::vector<std::string> args;
};

// `ok` means that the tool exited with status 0; `output` is its standard output, byte for byte.
struct ToolResult {
  bool ok = false;
  std::string output;
};

// Runs every request from one shell script (one process per tool run, but
// a single script), each writing its output and status to files.
std::vector<ToolResult> run_tools(const std::vector<ToolRun>& runs,
                                  const ScopedTempDir& scratch) {
  std::ostringstream script;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ToolRun& run = runs[i];
    std::string out = (scratch.path() / std::to_string(i)).string();
    // The command goes in unquoted because it may carry options. A path inside it must therefore
    // be quoted by the caller, as ReaderAgreesWithInfocmp does.
    script << "TERMINFO=" << shell_quote(run.dir.string()) << ' '
           << run.command;
    // tput takes the terminal's name through -T, infocmp as a plain operand.
    if (run.command == "tput") script << " -T";
    script << ' ' << shell_quote(run.name);
    // Arguments are not quoted either, so they have to be plain words; the callers pass capability
    // names and decimal numbers.
    for (const std::string& arg : run.args) script << ' ' << arg;
    // Run i writes to i.out and i.rc. The `;` lets the status be recorded after a failure too, and
    // the script goes on to the next run.
    script << " >" << shell_quote(out + ".out") << " 2>/dev/null; echo $? >"
           << shell_quote(out + ".rc") << '\n';
  }
  std::filesystem::path script_path = scratch.path() / "script.sh";
  testing::write_file(script_path, script.str());
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
  EXPECT_TRUE(testing::run_shell("sh " + shell_quote(script_path.string())));
  std::vector<ToolResult> results(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string out = (scratch.path() / std::to_string(i)).string();
    // Anything but a recorded zero counts as a failed run, an empty status file included.
    results[i].ok = testing::read_file(out + ".rc") == "0\n";
    results[i].output = testing::read_file(out + ".out");
  }
  return results;
}

// --- Fixture entries -------------------------------------------------------

TEST(TputAgreementTest, FixtureOperatorsExpandAsTputDoes) {
  SKIP_WITHOUT_DATABASE_TOOLS();
  ScopedTempDir db;
  ASSERT_TRUE(testing::compile_entries(testing::fixture_source("operators.src"),
                                       db.path()));
  Result<TerminalEntry> entry =
      parse_terminal_entry(testing::read_file(db.path() / "f" / "fixture-ops"));
  ASSERT_TRUE(entry.ok()) << entry.error().debug();

  // Each inner list holds the parameters of one expansion; `one` suits capabilities that take a
  // single parameter, `two` those that take a row and a column or another pair.
  const std::vector<std::vector<std::int32_t>> one = {{0}, {1},  {3},  {7},
                                                      {9}, {15}, {100}};
  const std::vector<std::vector<std::int32_t>> two = {
      {0, 0}, {3, 4}, {7, 2}, {10, 0}, {12, 10}, {255, 1}};
  const std::vector<
      std::pair<std::string, std::vector<std::vector<std::int32_t>>>>
      cases = {
          {"setaf", one},
          {"setab", one},
          {"cup", two},
          {"csr", two},
          {"mrcup", two},
          {"hpa", one},
          {"vpa", one},
          {"sgr", {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}},
          {"ech", one},
          {"dch", one},
          {"il", one},
          {"rin", one},
          {"initc", {{1, 500, 250, 1000}, {0, 0, 0, 0}, {255, 1, 2, 3}}}};

  // `runs` and `expansions` grow together, so index i means the same expansion in both and in the
  // results. The cases make 79 in all: 8 capabilities with 7 lists, 3 with 6, then 2 for sgr and 3
  // for initc.
  std::vector<ToolRun> runs;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> expansions;
  for (const auto& [name, param_lists] : cases) {
    for (const std::vector<std::int32_t>& params : param_lists) {
      // For cup with {3, 4} this becomes: tput -T 'fixture-ops' cup 3 4.
      ToolRun run{"tput", db.path(), "fixture-ops", {name}};
      for (std::int32_t param : params)
        run.args.push_back(std::to_string(param));
      runs.push_back(run);
      expansions.emplace_back(name, params);
    }
  }
  ScopedTempDir scratch;
  std::vector<ToolResult> results = run_tools(runs, scratch);

  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& [name, params] = expansions[i];
    SCOPED_TRACE(name + " " + ::testing::PrintToString(params));
    // Without a successful tput run there is no reference to compare with.
    ASSERT_TRUE(results[i].ok);
    Result<std::string> ours =
        expand_param_string(entry.value().strings.at(name), params);
    ASSERT_TRUE(ours.ok()) << ours.error().debug();
    EXPECT_EQ(ours.value(), results[i].output);
  }
}

TEST(TputAgreementTest, FixtureFaultsGiveTheirMessages) {
  SKIP_WITHOUT_DATABASE_TOOLS();
  ScopedTempDir db;
  ASSERT_TRUE(testing::compile_entries(testing::fixture_source("errors.src"),
                                       db.path()));
  Result<TerminalEntry> entry = parse_terminal_entry(
      testing::read_file(db.path() / "f" / "fixture-errors"));
  ASSERT_TRUE(entry.ok()) << entry.error().debug();

  // Here the reference is this table and not a tool: each capability of the fixture holds a string
  // that must fail with the message beside it. The database tools are needed just to compile the
  // fixture.
  const std::map<std::string, std::string> expected = {
      {"cuu", "stack is empty"},
      {"cud", "a non-str was used with %l"},
      {"cub", "non-number on stack with %s"},
      {"cuf", "unrecognized format option z"},
      {"hpa", "bad variable name in %P"},
      {"vpa", "bad variable name in %g"},
      {"ech", "bad param number"},
      {"dch", "malformed character constant"},
      {"dl", "int constant too large"},
      {"il", "bad int constant"},
      {"ich", "format width overflow"},
      {"indn", "format precision overflow"},
      {"rin", "invalid format specifier"}};
  const std::vector<std::int32_t> params = {1};
  for (const auto& [name, message] : expected) {
    SCOPED_TRACE(name);
    Result<std::string> result =
        expand_param_string(entry.value().strings.at(name), params);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::invalid_data);
    // The whole text is compared, so rewording a message in the expander means changing it here as
    // well.
    EXPECT_EQ(result.error().display(), message);
  }
}

// --- The installed database ------------------------------------------------

struct InstalledEntry {
  std::filesystem::path dir;  // the database directory
  std::string name;           // the file name, one of the terminal's names
  std::string bytes;
};

// Every distinct entry installed on this machine (aliases share their bytes
// and are read once).
std::vector<InstalledEntry> installed_entries() {
  std::vector<InstalledEntry> entries;
  // Holds the full contents of the entries met so far. The first file with given bytes decides the
  // directory and name under which they are tested.
  std::set<std::string> seen;
  for (const char* root :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    // With an error code, a directory that does not exist is passed over instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) continue;
    for (const auto& item :
         std::filesystem::recursive_directory_iterator(root, error)) {
      // Entries lie one level down, as in x/xterm; a file directly in the root is not one. A
      // symbolic link to a regular file passes this test and is dropped below as a duplicate.
      if (!item.is_regular_file() || item.path().parent_path() == root) {
        continue;
      }
      std::string bytes = testing::read_file(item.path());
      if (!seen.insert(bytes).second) continue;
      entries.push_back({root, item.path().filename().string(), bytes});
    }
  }
  return entries;
}

// The capabilities as infocmp lists them one per line: "name," for a true
// boolean, "name#number," and "name=value,". Extended capabilities, which
// the reader leaves out, are dropped here too.
struct ListedEntry {
  std::set<std::string, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  // Names only: infocmp prints the values in source notation with escapes, which would have to be
  // decoded before a comparison.
  std::set<std::string> strings;
};

// `lookup` maps an index below `count` to the reader's own name for it, so a name is standard when
// the reader's table has it.
bool is_standard_name(const std::string& name,
                      std::string_view (*lookup)(std::size_t),
                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (lookup(i) == name) return true;
  }
  return false;
}

ListedEntry parse_listing(const std::string& listing) {
  ListedEntry listed;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // Capability lines are indented by a tab; this passes over the leading comment and the line
    // with the terminal's names.
    if (line.empty() || line[0] != '\t') continue;
    // Two characters fewer than the line has: "\tcols#80," is 9 long and leaves the 7 of
    // "cols#80".
    line = line.substr(1, line.size() - 2);  // the tab and the final comma
    // The first mark decides, since a string's value may contain these characters too. A name
    // marked with "@" is cancelled; it matches no branch below and is dropped.
    std::size_t mark = line.find_first_of("#=@");
    std::string name = line.substr(0, mark);
    if (mark == std::string::npos) {
      if (is_standard_name(name, boolean_name, 44))
        listed.booleans.insert(name);
    } else if (line[mark] == '#') {
      if (is_standard_name(name, number_name, 39)) {
        // Base 0 accepts decimal and hexadecimal, so "80" gives 80 and "0x100" gives 256.
        listed.numbers[name] = static_cast<std::uint32_t>(
            std::stoul(line.substr(mark + 1), nullptr, 0));
      }
    } else if (line[mark] == '=') {
      if (is_standard_name(name, string_name, 414)) listed.strings.insert(name);
    }
  }
  return listed;
}

// Collects the installed entries afresh for each test. A skip in SetUp keeps the test body from
// running, so the bodies can count on at least one entry.
class InstalledDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DATABASE_TOOLS();
    entries_ = installed_entries();
    if (entries_.empty()) GTEST_SKIP() << "no terminfo database installed";
  }

  std::vector<InstalledEntry> entries_;
};

TEST_F(InstalledDatabaseTest, ReaderAgreesWithInfocmp) {
  std::vector<ToolRun> runs;
  for (const InstalledEntry& entry : entries_) {
    // -1 puts one capability on a line and -I uses terminfo names, which is the form parse_listing
    // expects. -A names the directory to read from.
    runs.push_back({"infocmp -1 -I -A " + shell_quote(entry.dir.string()),
                    entry.dir,
                    entry.name,
                    {}});
  }
  ScopedTempDir scratch;
  std::vector<ToolResult> results = run_tools(runs, scratch);

  std::size_t compared = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    SCOPED_TRACE(entries_[i].name);
    Result<TerminalEntry> ours = parse_terminal_entry(entries_[i].bytes);
    ASSERT_TRUE(ours.ok()) << ours.error().debug();
    ASSERT_TRUE(results[i].ok);
    ListedEntry listed = parse_listing(results[i].output);
    EXPECT_EQ(ours.value().booleans, listed.booleans);
    // A cancelled capability (stored as -2) is one that infocmp leaves out,
    // while the reader keeps it: a number as -2 read unsigned, a string as
    // an empty one.
    std::map<std::string, std::uint32_t, std::less<>> our_numbers;
    // The second byte is the high half of the magic: 01 for 16-bit numbers, 02 for 32-bit ones. It
    // decides how wide a stored -2 is.
    std::uint32_t cancelled =
        entries_[i].bytes[1] == '\x01' ? 0xFFFE : 0xFFFFFFFE;
    for (const auto& [name, value] : ours.value().numbers) {
      if (value != cancelled) our_numbers.emplace(name, value);
    }
    EXPECT_EQ(our_numbers, listed.numbers);
    std::set<std::string> our_strings;
    for (const auto& [name, value] : ours.value().strings) {
      // An empty string may be cancelled or truly empty, and the reader does not tell them apart,
      // so infocmp's list settles it. A non-empty string that infocmp lacks still shows as a
      // difference, and so does a listed one that the reader lost.
      if (!value.empty() || listed.strings.contains(name)) {
        our_strings.insert(name);
      }
    }
    EXPECT_EQ(our_strings, listed.strings);
    ++compared;
  }
  EXPECT_EQ(compared, entries_.size());
}

TEST_F(InstalledDatabaseTest, ColorSequencesMatchTput) {
  struct Request {
    // Index into both `entries_` and `parsed`, which therefore must gain exactly one element per
    // entry.
    std::size_t entry;
    std::string capability;
    std::vector<std::int32_t> params;
  };
  std::vector<Request> requests;
  std::vector<ToolRun> runs;
  std::vector<TerminalEntry> parsed;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Result<TerminalEntry> entry = parse_terminal_entry(entries_[i].bytes);
    ASSERT_TRUE(entry.ok()) << entries_[i].name;
    parsed.push_back(entry.value());
    // Adds to `runs` and `requests` together, which keeps result i matched to request i. A
    // capability that the entry lacks adds nothing to either.
    auto add = [&](std::string capability, std::vector<std::int32_t> params) {
      if (!parsed.back().strings.contains(capability)) return;
      ToolRun run{"tput", entries_[i].dir, entries_[i].name, {capability}};
      for (std::int32_t param : params)
        run.args.push_back(std::to_string(param));
      runs.push_back(run);
      requests.push_back({i, capability, params});
    };
    add("setaf", {1});
    add("setaf", {2});
    add("setaf", {3});
    add("sgr0", {});
  }
  ScopedTempDir scratch;
  std::vector<ToolResult> results = run_tools(runs, scratch);

  // A request ends up in one of these four counts, so the summary printed below shows how much was
  // really compared.
  std::size_t compared = 0;
  std::size_t refused = 0;
  std::size_t padded = 0;
  std::size_t unexpanded = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& request = requests[i];
    const std::string& capability =
        parsed[request.entry].strings.at(request.capability);
    // tput refuses, or shows the padding it would wait for as text.
    if (!results[i].ok) {
      ++refused;
      continue;
    }
    // "$<" opens a delay such as "$<5>". Text like this in the output is not part of the sequence,
    // so the output is no reference.
    if (results[i].output.find("$<") != std::string::npos) {
      ++padded;
      continue;
    }
    // tput prints a capability that takes no parameters as it is stored,
    // less its padding, without expanding it; it is a reference only for
    // those free of "%".
    if (request.params.empty() && capability.find('%') != std::string::npos) {
      ++unexpanded;
      continue;
    }
    SCOPED_TRACE(entries_[request.entry].name + " " + request.capability);
    Result<std::string> ours = expand_param_string(capability, request.params);
    ASSERT_TRUE(ours.ok()) << ours.error().debug();
    EXPECT_EQ(ours.value(), results[i].output);
    ++compared;
  }
  std::cout << "compared " << compared << " expansions with tput; skipped "
            << refused << " refused, " << padded << " with padding text, "
            << unexpanded << " not expanded by tput\n";
  // Guards against passing with nothing checked when tput refuses or pads all it is asked for.
  EXPECT_GT(compared, 0u);
}

// There is no reference here: a string may expand to anything, but if it fails, the error has to
// be invalid_data.
TEST_F(InstalledDatabaseTest, EveryInstalledStringExpandsOrFails) {
  // Nine values cover the parameters %p1 to %p9. They are all numbers, so a string that wants text
  // may fail, which is allowed.
  const std::vector<std::int32_t> params = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const InstalledEntry& installed : entries_) {
    Result<TerminalEntry> entry = parse_terminal_entry(installed.bytes);
    ASSERT_TRUE(entry.ok()) << installed.name;
    for (const auto& [name, value] : entry.value().strings) {
      Result<std::string> result = expand_param_string(value, params);
      if (!result.ok()) {
        EXPECT_EQ(result.error().kind(), ErrorKind::invalid_data)
            << installed.name << ' ' << name;
      }
    }
  }
}

}  // namespace
}  // namespace runner::terminal
