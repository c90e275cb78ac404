// End-to-end tests of the golden suite: a build of golden_morl whose project
// directory is a fixture folder in the build tree runs against a fake tool
// (a bash script each test chooses) and golden files each test writes. The
// tests compare exit statuses and whole reports byte for byte, masking only
// thread ids, run times and random home names. Failure positions are looked
// up in the suite's source, so they follow its layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::FakeTool;
using e2e::ProcessRun;
using e2e::read_file;
using e2e::write_file;

// Drives the suite program as a child process and checks what it prints and returns. The fixture
// resets the project and scratch directories, each test then adds rules to the fake tool or edits
// golden files, and run() installs the tool, builds the environment and starts the suite. Expected
// reports are put together by one_failure() from a position that position_of() finds, and mask()
// makes the real output comparable with them. The tests share the same directories on disk, so two
// of them must not run at the same time.
const fs::path kProject = FIXTURE_PROJECT;
// A second project directory, used by the last test. SetUp() does not clean it, so that test
// removes it itself.
const fs::path kSpacedProject = SPACED_PROJECT;
// Holds the suite's TMPDIR as a subdirectory and, next to it, the files that the fake tool's
// scripts write through FAKE_DIR.
const fs::path kScratch = SCRATCH_ROOT;
constexpr std::string_view kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";

// "<line>:<column>" of the call `call` that holds `needle`: the first line of
// the suite's source holding `needle`, or the nearest line above it where
// `call` begins (a call broken over several lines).
std::string position_of(std::string_view call, std::string_view needle) {
  std::istringstream source(read_file(SUITE_SOURCE));
  std::vector<std::string> lines;
  for (std::string line; std::getline(source, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) == std::string::npos) continue;
    // Looks at the needle's own line and up to three lines above it. The test back <= i stops at
    // the top of the file, where i - back would wrap around, both being unsigned.
    for (std::size_t back = 0; back <= 3 && back <= i; ++back) {
      const std::size_t column = lines[i - back].find(call);
      if (column != std::string::npos) {
        // Indexes count from 0 and reported positions from 1: a call found at index 119, offset 2,
        // gives "120:3". If no call stands near this needle, the outer loop goes on to the next
        // line that holds it.
        return std::to_string(i - back + 1) + ":" + std::to_string(column + 1);
      }
    }
  }
  // Marks the test as failed but lets it go on. A report built from the "?" cannot match either,
  // so a renamed call in the suite shows up at both places.
  ADD_FAILURE() << "no " << call << " holding " << needle << " in the suite";
  return "?";
}

// Thread ids, run times and home names differ from run to run.
std::string mask(std::string text) {
  // The word after the number is part of the pattern, so other numbers in parentheses, such as the
  // one in "(os error 2)", stay and are compared.
  text = std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"),
                            "(<tid>) panicked");
  // Requires exactly two decimals: "finished in 0.05s" is masked, while "finished in 0.5s" stays
  // and fails the comparison. The format of the time is thus still tested.
  text = std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"),
                            "finished in <time>");
  // Takes exactly six letters or digits. A longer name would leave its tail behind "<name>" and a
  // shorter one would stay unmasked, so the length of home names is tested too.
  return std::regex_replace(text, std::regex(R"(\.tmp[A-Za-z0-9]{6})"),
                            ".tmp<name>");
}

// The whole report of a run of the one case `name`, failing at `position`
// with `message`.
std::string one_failure(std::string_view name, std::string_view position,
                        std::string_view message) {
  const std::string n(name);
  // The text has the masked form, so compare it with mask(result.out), not with the raw output.
  // The 8 cases filtered out are the suite's nine less the one that runs; adding a case to the
  // suite changes this number. The message gets its closing newline here, and kNote brings its
  // own.
  return "\nrunning 1 test\ntest " + n + " ... FAILED\n\nfailures:\n\n---- " +
         n + " stdout ----\n\nthread '" + n +
         "' (<tid>) panicked at tests\\golden_morl.cpp:" +
         std::string(position) + ":\n" + std::string(message) + "\n" +
         std::string(kNote) + "\n\nfailures:\n    " + n +
         "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
         "8 filtered out; finished in <time>\n\n";
}

// GoogleTest makes a new object for each test, so tool_ and write_tool_ start afresh, while the
// directories on disk persist and need SetUp() to restore them. Tests set up their rules and
// golden files first and then call run() or run_case(), which writes the tool out as it stands at
// that moment.
class GoldenSuiteTest : public ::testing::Test {
 protected:
  // FailureReports also calls this by hand between its rows, so it has to work on directories that
  // an earlier run has used.
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    // Made after the removal, because it lies inside kScratch. It must exist and be empty: homes
    // are created in it, and run() takes anything left there for a forgotten home.
    fs::create_directories(temp_dir());
  }

  // A subdirectory of its own, so that logs and marks written into kScratch by the tool do not
  // count as homes left behind.
  static fs::path temp_dir() { return kScratch / "tmp"; }
  // Where the fixture suite looks for its tool when MORL_BINARY is not set, and where its
  // pipelines find it even when it is.
  static fs::path tool_path() { return kProject / "target/debug/morl"; }
  static void golden(std::string_view file, std::string_view content) {
    write_file(kProject / "tests/golden/morl" / file, content);
  }
  static void remove_golden(std::string_view file) {
    fs::remove(kProject / "tests/golden/morl" / file);
  }

  // Runs `suite` with `args` in an environment of PATH, TMPDIR (a scratch
  // directory) and `env`, and checks that no home was left behind.
  ProcessRun run(const std::string& suite, std::vector<std::string> args,
                 std::vector<std::string> env = {}) {
    // Written at every run, so rules added between two runs of one test take effect. A test that
    // wants no tool there has to clear write_tool_ before it calls this.
    if (write_tool_) tool_.write(tool_path());
    // The program's path goes first, as run_process() expects the command and its arguments in one
    // list.
    args.insert(args.begin(), suite);
    // PATH lets the fake tool's script find bash's helpers such as cat and touch. It must be set
    // in the environment of the test program itself.
    env.push_back("PATH=" + std::string(std::getenv("PATH")));
    env.push_back("TMPDIR=" + temp_dir().string());
    env.push_back("FAKE_DIR=" + kScratch.string());
    ProcessRun result = e2e::run_process(args, env);
    // An EXPECT rather than an ASSERT: the function returns a value, which GoogleTest's fatal
    // assertions do not allow, and the caller still gets the result to compare.
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    return result;
  }
  // Runs the one case `name` of the fixture suite.
  ProcessRun run_case(const std::string& name,
                      std::vector<std::string> env = {}) {
    // With --exact the name has to match as a whole. golden_deliver is also the start of
    // golden_deliver_no_target, and one_failure() expects a report of a single case.
    return run(FIXTURE_SUITE, {"--exact", name}, std::move(env));
  }

  // Without rules it behaves as the fixture's golden files record, so a test states just what
  // differs.
  FakeTool tool_;
  bool write_tool_ = true;  // false: leave the default tool path empty
};

// One thread makes the result lines come in the order of suite_case_names(), which lets the whole
// report be compared as one string.
TEST_F(GoldenSuiteTest, AllNinePassAgainstARecordedTool) {
  const ProcessRun result = run(FIXTURE_SUITE, {"--test-threads", "1"});
  std::string expected = "\nrunning 9 tests\n";
  for (const std::string& name : e2e::suite_case_names()) {
    expected += "test " + name + " ... ok\n";
  }
  expected +=
      "\ntest result: ok. 9 passed; 0 failed; 0 ignored; 0 measured; 0 "
      "filtered out; finished in <time>\n\n";
  EXPECT_EQ(mask(result.out), expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

TEST_F(GoldenSuiteTest, RegistryAnnouncesWhereEachNameStands) {
  const ProcessRun result = run(
      FIXTURE_SUITE, {"-Z", "unstable-options", "--format", "json", "--list"},
      {"RUNNER_UNSTABLE=1"});
  std::string expected = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
  for (const std::string& name : e2e::suite_case_names()) {
    // The parentheses around the name keep golden_deliver from matching the line of
    // golden_deliver_no_target.
    const std::string at = position_of("GOLDEN_CASE(", "(" + name + ")");
    const std::string line = at.substr(0, at.find(':'));
    // Moves from the start of the macro call to the name inside it. "GOLDEN_CASE(" has 12
    // characters, so a call in column 1 puts the name in column 13, and the 12 letters of
    // golden_setup end at column 25, the first column after the name.
    const std::size_t column = std::stoul(at.substr(at.find(':') + 1)) +
                               std::string("GOLDEN_CASE(").size();
    // The end line equals the start line since a name stands on one line. The path's backslash is
    // doubled in the expected output because JSON escapes it.
    expected +=
        "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + name +
        "\", \"ignore\": false, \"ignore_message\": \"\", "
        "\"source_path\": \"tests\\\\golden_morl.cpp\", "
        "\"start_line\": " +
        line + ", \"start_col\": " + std::to_string(column) +
        ", \"end_line\": " + line +
        ", \"end_col\": " + std::to_string(column + name.size()) + " }\n";
  }
  expected +=
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 9, "
      "\"benchmarks\": 0, \"total\": 9, \"ignored\": 0 }\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_status, 0);
}

// One failing case per row: what the tool does differently, or which golden
// file is changed, and the report that follows.
struct FailureRow {
  const char* label;
  std::string case_name;
  // Pairs of a pattern for the tool's arguments and the shell commands to run for it. A pattern
  // with a blank in it carries its own single quotes.
  std::vector<std::pair<std::string, std::string>> tool_rules;
  std::vector<std::pair<std::string, std::string>>
      goldens;  // "" content: removed
  // As position_of() returns it, "line:column".
  std::string position;
  // Without the newline that one_failure() adds. Where a message does end in one, it belongs to
  // the standard error that the message quotes.
  std::string message;
};

TEST_F(GoldenSuiteTest, FailureReports) {
  const std::string golden_dir = (kProject / "tests/golden/morl").string();
  const std::string not_found =
      "OsError { code: 2, kind: NotFound, text: \"No such file or directory\" "
      "}";
  // Completed in the rows by the kind of error and a closing " }".
  const std::string parse_failure =
      "called value() on a result that holds an error: ExitCodeParseError { "
      "kind: ";
  const std::string exit_code_read =
      position_of("EXPECT_READ(", "EXPECT_READ(read_text(path), path)");
  const std::string exit_code_parse =
      position_of("UNWRAP(", "ParsedExitCode::parse(");
  // Each row breaks one thing. The first shows the order of checks: its tool prints no marker
  // either, yet the exit code is what gets reported. "ab" and a newline appear as the bytes 97, 98
  // and 10, and each of two invalid bytes becomes one replacement character. The numbers
  // 2147483648 and -2147483649 lie one step outside the 32-bit range. Literals such as "\xff"
  // "0\n" are split because a hex escape would otherwise swallow the digit after it.
  const FailureRow rows[] = {
      {"exit code differs; the marker is not looked at",
       "golden_setup",
       {{"'setup testid'", "exit 1"}},
       {},
       position_of("CHECK_GOLDEN_EXIT_CODE(", "\"setup\");"),
       "assertion `left == right` failed: exit code mismatch for setup\n"
       "  left: 1\n right: 0"},
      {"a tool ended by a signal counts as -1",
       "golden_stop_all",
       {{"'stop --all'", "kill -9 $$"}},
       {},
       position_of("CHECK_GOLDEN_EXIT_CODE(", "\"stop_all\");"),
       "assertion `left == right` failed: exit code mismatch for stop_all\n"
       "  left: -1\n right: 6"},
      {"standard output as byte lists",
       "golden_list_empty",
       {{"list", "printf 'ab\\n'; echo 'No morls.' >&2"}},
       {{"list_empty.stdout", "\n"}},
       position_of("CHECK_GOLDEN_STDOUT(", "\"list_empty\");"),
       "assertion `left == right` failed\n  left: [97, 98, 10]\n right: [10]"},
      {"list marker, with the whole standard error",
       "golden_list_empty",
       {{"list",
         "printf 'no morls here\\n'; printf 'Nothing.\\nAt all.\\n' >&2"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'No morls.'"),
       "list_empty stderr should contain 'No morls.', got: Nothing.\nAt "
       "all.\n"},
      {"invalid UTF-8 in standard error is replaced",
       "golden_unknown_cmd",
       {{"foobar", "printf 'Usage: morl\\n\\xff\\xfe bad\\n' >&2; exit 2"}},
       {},
       position_of("CHECK_CONTAINS(", "should mention 'foobar'"),
       "unknown_cmd stderr should mention 'foobar', got: Usage: "
       "morl\n\xEF\xBF\xBD\xEF\xBF\xBD bad\n"},
      {"usage marker",
       "golden_unknown_cmd",
       {{"foobar", "printf 'no foobar here' >&2; exit 2"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'Usage:'"),
       "unknown_cmd stderr should contain 'Usage:', got: no foobar here"},
      {"stopped marker",
       "golden_stop_nonexistent",
       {{"'stop nosuchid'", "echo STOPPED:other >&2; exit 4"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'STOPPED:nosuchid'"),
       "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "
       "STOPPED:other\n"},
      {"ready marker",
       "golden_setup",
       {{"'setup testid'", "echo ready >&2"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'READY:testid'"),
       "setup stderr should contain 'READY:testid', got: ready\n"},
      {"sent marker",
       "golden_deliver",
       {{"'deliver recvr senderid'", "cat >&2"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'SENT:recvr'"),
       "deliver stderr should contain 'SENT:recvr', got: hello world\n"},
      {"no-perch marker",
       "golden_deliver_no_target",
       {{"'deliver nosuchid fromid'", "cat >&2; exit 3"}},
       {},
       position_of("CHECK_CONTAINS(", "should contain 'NO_PERCH:nosuchid'"),
       "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: "
       "msg\n"},
      {"the ready entry is missing",
       "golden_setup",
       {{"'setup testid'", "echo READY:testid >&2"}},
       {},
       position_of("CHECK(", ".zub/morlery/testid/ready"),
       "assertion failed: "
       "home.path().join(\".zub/morlery/testid/ready\").exists()"},
      {"missing exit-code file",
       "golden_session_resume_empty",
       {},
       {{"session_resume_empty.exitcode", ""}},
       exit_code_read,
       "Failed to read " + golden_dir +
           "/session_resume_empty.exitcode: No such file or directory (os "
           "error 2)"},
      {"missing stdout file",
       "golden_list_empty",
       {},
       {{"list_empty.stdout", ""}},
       position_of("EXPECT_READ(", "EXPECT_READ(read_file(path), path)"),
       "Failed to read " + golden_dir +
           "/list_empty.stdout: No such file or directory (os error 2)"},
      {"exit-code file that is not UTF-8",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode",
         "\xff"
         "0\n"}},
       exit_code_read,
       "Failed to read " + golden_dir +
           "/cleanup_session_empty.exitcode: stream did not contain valid "
           "UTF-8"},
      {"blank exit-code file",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode", " \n\t"}},
       exit_code_parse,
       parse_failure + "Empty }"},
      {"two numbers",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode", "1 2\n"}},
       exit_code_parse,
       parse_failure + "InvalidDigit }"},
      {"a lone sign",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode", "-\n"}},
       exit_code_parse,
       parse_failure + "InvalidDigit }"},
      {"a byte-order mark is no white space",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode",
         "\xEF\xBB\xBF"
         "0\n"}},
       exit_code_parse,
       parse_failure + "InvalidDigit }"},
      {"above the 32-bit range",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode", "2147483648\n"}},
       exit_code_parse,
       parse_failure + "PositiveOverflow }"},
      {"below the 32-bit range",
       "golden_cleanup_session_empty",
       {},
       {{"cleanup_session_empty.exitcode", "-2147483649\n"}},
       exit_code_parse,
       parse_failure + "NegativeOverflow }"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.label);
    // GoogleTest calls this once per test, not per row. Without it a golden file changed or
    // removed by one row would still be so in the next, and several rows use the same case.
    SetUp();
    // Drops the rules of the row before.
    tool_ = FakeTool();
    for (const auto& [pattern, command] : row.tool_rules) {
      tool_.on(pattern, command);
    }
    for (const auto& [file, content] : row.goldens) {
      // Empty content stands for removal, so a row cannot describe a golden file that exists but
      // is empty.
      if (content.empty()) {
        remove_golden(file);
      } else {
        golden(file, content);
      }
    }
    const ProcessRun result = run_case(row.case_name);
    EXPECT_EQ(mask(result.out),
              one_failure(row.case_name, row.position, row.message));
    EXPECT_EQ(result.err, "");
    // The suite's status for a run with a failed case. A tool's own exit status, such as the 1 of
    // the first row, does not come through.
    EXPECT_EQ(result.exit_status, 101);
  }
}

TEST_F(GoldenSuiteTest, ExitCodeFilesMayCarryWhiteSpaceAndASign) {
  // The golden content and the tool's exit status must agree after parsing: " +3 \r\n" has to be
  // read as 3 and matches "exit 3", and "-1" matches the -1 that stands for a tool ended by a
  // signal. The second row's literal is split around the 7 so that the hex escape before it does
  // not take it in.
  const struct {
    const char* label;
    const char* content;
    const char* tool_command;
  } rows[] = {
      {"plus sign, blanks, CRLF", " +3 \r\n", "exit 3"},
      {"Unicode white space",
       "\xE3\x80\x80\xC2\x85"
       "7\xE2\x80\xA9",
       "exit 7"},
      {"minus one matches a killed tool", "-1", "kill -9 $$"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The rows run without a reset between them. The file is simply overwritten, and the test
    // counts on a later rule for the same pattern taking the place of the earlier one.
    golden("stop_all.exitcode", row.content);
    tool_.on("'stop --all'", row.tool_command);
    const ProcessRun result = run_case("golden_stop_all");
    EXPECT_NE(result.out.find("test golden_stop_all ... ok\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exit_status, 0);
  }
}

// The runs of setup and stop around the pipeline print noise and exit with 9, and the case still
// passes, so neither their status nor their output may become part of its checks. The setup rule
// still creates the ready entry.
TEST_F(GoldenSuiteTest, DeliverLooksOnlyAtThePipelineRun) {
  tool_.on(
      "'setup recvr'",
      R"sh(mkdir -p "$ZUB_HOME/morlery/recvr" && touch "$ZUB_HOME/morlery/recvr/ready"; echo oops; exit 9)sh");
  tool_.on("'stop recvr'", "echo oops >&2; exit 9");
  const ProcessRun result = run_case("golden_deliver");
  EXPECT_NE(result.out.find("test golden_deliver ... ok\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.exit_status, 0);
}

// Three ways to a tool that is not there lead to the same system error, each reported at the call
// that starts that case's tool.
TEST_F(GoldenSuiteTest, MissingToolFailsToStart) {
  const std::string start_error =
      ": OsError { code: 2, kind: NotFound, text: \"No such file or "
      "directory\" }";
  {
    SCOPED_TRACE("MORL_BINARY names a missing file");
    // SetUp() has just emptied kScratch and nothing creates "absent", so the path leads nowhere.
    const ProcessRun result = run_case(
        "golden_setup", {"MORL_BINARY=" + (kScratch / "absent").string()});
    EXPECT_EQ(mask(result.out),
              one_failure("golden_setup",
                          position_of("EXPECT_OK(",
                                      "\"failed to run morl.sh setup testid\""),
                          "failed to run morl.sh setup testid" + start_error));
    EXPECT_EQ(result.exit_status, 101);
  }
  {
    SCOPED_TRACE("MORL_BINARY is empty");
    // The default tool is in place here, as run() writes it. That the case fails all the same
    // shows that an empty value counts as a path of its own and does not fall back to the default.
    const ProcessRun result = run_case("golden_stop_all", {"MORL_BINARY="});
    EXPECT_EQ(mask(result.out),
              one_failure("golden_stop_all",
                          position_of("EXPECT_OK(",
                                      "\"failed to run morl.sh stop --all\""),
                          "failed to run morl.sh stop --all" + start_error));
  }
  {
    SCOPED_TRACE("nothing at the default path");
    // Both steps are needed: the runs above have already written the tool, and run() would put it
    // back if the flag stayed true.
    write_tool_ = false;
    fs::remove(tool_path());
    const ProcessRun result = run_case("golden_stop_nonexistent");
    EXPECT_EQ(
        mask(result.out),
        one_failure("golden_stop_nonexistent",
                    position_of("EXPECT_OK(",
                                "\"failed to run morl.sh stop nosuchid\""),
                    "failed to run morl.sh stop nosuchid" + start_error));
  }
}

TEST_F(GoldenSuiteTest, HomeThatCannotBeMade) {
  const std::string absent = (kScratch / "absent").string();
  // Calls run_process() directly because run() sets TMPDIR to a directory that exists. No fake
  // tool is written, since the case fails before it gets to start one.
  const ProcessRun result = e2e::run_process(
      {FIXTURE_SUITE, "--exact", "golden_stop_all"},
      {"PATH=" + std::string(std::getenv("PATH")), "TMPDIR=" + absent});
  EXPECT_EQ(
      mask(result.out),
      one_failure("golden_stop_all",
                  position_of("UNWRAP(", "UNWRAP(create_home_directory())"),
                  "called value() on a result that holds an error: Error { "
                  "kind: NotFound, error: PathError { path: \"" +
                      absent +
                      "/.tmp<name>\", err: OsError { code: 2, kind: NotFound, "
                      "text: \"No such file or directory\" } } }"));
  EXPECT_EQ(result.exit_status, 101);
}

// The fake tool's log line for one run: its arguments, the executable that
// ran, the sandbox variables and its standard input.
constexpr const char* kLogRun =
    R"sh(printf '%s|%s|HOME=%s|USERPROFILE=%s|ZUB_HOME=%s|MORL=%s|LIVE=%s|stdin=%s\n' "$*" "$0" "$HOME" "$USERPROFILE" "$ZUB_HOME" "$MORL" "$LIVE" "$(cat)" >> "$FAKE_DIR/log"; exec < /dev/null)sh";

TEST_F(GoldenSuiteTest, HomeHoldsOnlyTheSettingsFile) {
  // The log has to come first: it reads standard input to the end and then reopens it from
  // /dev/null, so later commands find nothing left to read.
  tool_.prologue(kLogRun);
  tool_.prologue(
      R"sh((cd "$HOME" && find . | sort) > "$FAKE_DIR/home"; cp "$HOME/.dazedu/settings.json" "$FAKE_DIR/settings"; [ -e "$ZUB_HOME" ] && touch "$FAKE_DIR/zub")sh");
  const ProcessRun result = run_case("golden_setup");
  EXPECT_EQ(result.exit_status, 0) << result.out;

  const std::string tool = tool_path().string();
  // In the masked form, to be compared with mask() output. The real name is random and known just
  // to the suite.
  const std::string home = temp_dir().string() + "/.tmp<name>";
  EXPECT_EQ(mask(read_file(kScratch / "log")),
            "setup testid|" + tool + "|HOME=" + home + "|USERPROFILE=" + home +
                "|ZUB_HOME=" + home + "/.zub|MORL=" + tool + "|LIVE=" + tool +
                " live|stdin=\n");
  // Sorted by the script, since find lists entries in no fixed order. A further file in a fresh
  // home would show up as an extra line.
  EXPECT_EQ(read_file(kScratch / "home"),
            ".\n./.dazedu\n./.dazedu/settings.json\n");
  // Compared as a whole, so the order of the keys and the lack of a final newline are fixed as
  // well.
  EXPECT_EQ(read_file(kScratch / "settings"), "{\"env\":{\"MORL\":\"" + tool +
                                                  "\",\"LIVE\":\"" + tool +
                                                  " live\"},\"hooks\":{}}");
  // The tool's prologue makes this mark if the directory exists when the tool starts, as later
  // commands of the tool may create it themselves.
  EXPECT_FALSE(fs::exists(kScratch / "zub")) << "ZUB_HOME existed at start";
}

TEST_F(GoldenSuiteTest, MorlBinaryChangesDirectRunsButNotPipelines) {
  tool_.prologue(kLogRun);
  tool_.prologue(
      R"sh(cat "$HOME/.dazedu/settings.json" >> "$FAKE_DIR/settings"; echo >> "$FAKE_DIR/settings")sh");
  // The directory name has a blank in it, so this also covers a MORL_BINARY that would fall apart
  // if split into words.
  const fs::path other = kScratch / "other tool" / "morl";
  tool_.write(other);
  // run() writes the same script to the default path too, so both tools can answer and the logged
  // "$0" tells which one ran.
  const ProcessRun result =
      run_case("golden_deliver", {"MORL_BINARY=" + other.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out;

  const std::string tool = tool_path().string();
  const std::string home = temp_dir().string() + "/.tmp<name>";
  // One log line. The path stands for the executable and for the MORL and LIVE variables alike, so
  // a run whose variables name the other tool does not match.
  const auto line = [&](const std::string& args, const std::string& path,
                        const std::string& input) {
    return args + "|" + path + "|HOME=" + home + "|USERPROFILE=" + home +
           "|ZUB_HOME=" + home + "/.zub|MORL=" + path + "|LIVE=" + path +
           " live|stdin=" + input + "\n";
  };
  // The case makes three runs in this order, and just the pipeline in the middle uses the default
  // tool. Its input shows no newline because the shell's $(cat) strips those at the end.
  EXPECT_EQ(mask(read_file(kScratch / "log")),
            line("setup recvr", other.string(), "") +
                line("deliver recvr senderid", tool, "hello world") +
                line("stop recvr", other.string(), ""));
  const std::string settings = "{\"env\":{\"MORL\":\"" + tool +
                               "\",\"LIVE\":\"" + tool +
                               " live\"},\"hooks\":{}}\n";
  // The prologue appends the file once per run. All three copies name the default tool, even where
  // the run's own variables name the other one.
  EXPECT_EQ(read_file(kScratch / "settings"), settings + settings + settings);
}

TEST_F(GoldenSuiteTest, ToolsHoldNoPipesOfTheSuite) {
  // Descriptors 0 to 2 are the run's own streams, 3 the test's side channel
  // and 255 the script bash is reading.
  tool_.prologue(R"sh(ls -l /proc/$$/fd > "$FAKE_DIR/fds.$$")sh");
  // Nine threads let tools start while other cases have their pipes open, which is when a
  // descriptor could be inherited by the wrong tool. Each tool writes a listing under its own
  // process id, so they do not overwrite each other.
  const ProcessRun result = run(FIXTURE_SUITE, {"--test-threads", "9"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  int listings = 0;
  for (const auto& entry : fs::directory_iterator(kScratch)) {
    if (entry.path().filename().string().rfind("fds.", 0) != 0) continue;
    ++listings;
    std::istringstream fds(read_file(entry.path()));
    const std::set<std::string> expected = {"0", "1", "2", "3", "255"};
    for (std::string line; std::getline(fds, line);) {
      // A line of ls -l ends like "3 -> pipe:[7]". Lines without an arrow, such as the total at
      // the top, describe no descriptor.
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      // Steps back from the arrow to the blank before the number, so start and arrow enclose just
      // the "3".
      const std::size_t start = line.rfind(' ', arrow - 1) + 1;
      EXPECT_TRUE(expected.count(line.substr(start, arrow - start)))
          << "a tool holds " << line;
    }
  }
  // Without a listing the loop would check nothing and the test would pass for no reason.
  EXPECT_GT(listings, 0);
}

TEST_F(GoldenSuiteTest, ALingeringProcessDelaysNoOtherCase) {
  // golden_stop_all starts first and waits until golden_deliver's tool has
  // left a process behind. That process keeps running until golden_stop_all
  // has ended and removed its home, which happens only if it holds none of
  // golden_stop_all's pipes; it then reports on the side channel. The waits
  // are bounded so that a fault shows as a failure, not a hang.
  const std::string wait_for =
      R"sh(wait_for() { for _ in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; })sh";
  // Waits for a file in 600 steps of 0.05 s, so about 30 seconds at most, and returns 1 if it does
  // not appear.
  tool_.prologue(wait_for);
  // Writes the home's path under another name and renames it, so whoever waits for b-home finds it
  // complete.
  tool_.on(
      "'stop --all'",
      R"sh(echo "$HOME" > "$FAKE_DIR/b-home.tmp"; mv "$FAKE_DIR/b-home.tmp" "$FAKE_DIR/b-home"; wait_for "$FAKE_DIR/holder"; exit 6)sh");
  // Holds golden_deliver back until the tool of golden_stop_all is running, which makes the
  // overlap certain.
  tool_.on(
      "'setup recvr'",
      R"sh(wait_for "$FAKE_DIR/b-home"; mkdir -p "$ZUB_HOME/morlery/recvr" && touch "$ZUB_HOME/morlery/recvr/ready")sh");
  // The background process first lets go of its standard streams, so golden_deliver can end
  // without it. It reads b-home before it creates holder, because holder allows golden_stop_all to
  // finish.
  tool_.on(
      "'deliver recvr senderid'",
      R"sh(read -r message; ( exec </dev/null >/dev/null 2>&1; b_home=$(cat "$FAKE_DIR/b-home"); touch "$FAKE_DIR/holder"; for _ in $(seq 600); do if [ ! -d "$b_home" ]; then echo released >&3; exit 0; fi; sleep 0.05; done; echo "still held" >&3 ) & echo SENT:recvr >&2)sh");
  // Two threads are needed, as each case waits for a file that the other one's tool writes.
  const ProcessRun result = run(
      FIXTURE_SUITE,
      {"--test-threads", "2", "--exact", "golden_stop_all", "golden_deliver"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // The process writes "still held" instead if the home is still there after its own bounded wait.
  EXPECT_EQ(result.side_channel, "released\n");
}

TEST_F(GoldenSuiteTest, RealToolPassesInAProjectPathWithABlank) {
  // Clears what an earlier run of the test program left; copy_file() below refuses to overwrite an
  // existing file.
  fs::remove_all(kSpacedProject);
  fs::create_directories(kSpacedProject / "target/debug");
  fs::copy_file(REAL_TOOL, kSpacedProject / "target/debug/morl");
  fs::create_directories(kSpacedProject / "tests/golden/morl");
  fs::copy(REAL_GOLDEN_DIR, kSpacedProject / "tests/golden/morl");

  const ProcessRun result = run(SPACED_SUITE, {});
  std::istringstream lines(mask(result.out));
  std::vector<std::string> case_lines;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("test golden_", 0) == 0) case_lines.push_back(line);
  }
  // No thread count is given, so the cases may finish in any order. The expected list is not
  // sorted, which requires suite_case_names() to return the names in byte order.
  std::sort(case_lines.begin(), case_lines.end());
  std::vector<std::string> expected;
  for (const std::string& name : e2e::suite_case_names()) {
    expected.push_back("test " + name + " ... ok");
  }
  EXPECT_EQ(case_lines, expected);
  EXPECT_NE(mask(result.out)
                .find("\ntest result: ok. 9 passed; 0 failed; 0 ignored; 0 "
                      "measured; 0 filtered out; finished in <time>\n\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
