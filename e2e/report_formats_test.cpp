// End-to-end tests of what a run of golden_morl shows around its cases: the
// four report formats, execution-time reports and limits, the log file,
// colour on a terminal and errors of standard output. Each test runs the
// fixture build against a fake tool (see fixture_project.h) and compares
// whole outputs byte for byte, masking only thread ids, source positions
// and times. Where an outside reader exists (python3's json module,
// xmllint) it reads the output as well.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"
#include "e2e/run_with_stdout.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProcessRun;
using e2e::read_file;
using e2e::StdoutKind;
using e2e::StdoutRun;
using e2e::write_file;

// SetUp deletes kScratch with everything in it, so SCRATCH_ROOT must name a directory that holds
// nothing but what these tests write. kProject is handed to reset_fixture_project at the same
// moment.
const fs::path kProject = FIXTURE_PROJECT;
const fs::path kScratch = SCRATCH_ROOT;

constexpr const char* kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";
// There is no newline at the end, unlike kNote. The expected error output therefore runs straight
// on, as in "is deprecatederror: io error when listing tests: ...", and adding a newline here
// would break each comparison that builds on it.
constexpr const char* kLogWarning = "warning: `--logfile` is deprecated";

// The failure report of golden_list_empty when the tool's list command
// exits with 1, masked.
const std::string kListFailure =
    "\nthread 'golden_list_empty' (<tid>) panicked at "
    "tests\\golden_morl.cpp:<pos>:\nassertion `left == right` failed: exit "
    "code mismatch for list_empty\n  left: 1\n right: 0\n" +
    std::string(kNote);

// The system's errors for a log file in a missing directory, a write to a
// standard output that is not open and one to a pipe whose reader has gone,
// as the suite shows them. The texts are the system's own, on Windows as
// Wine words them.
#ifdef _WIN32
const std::string kMissingDirectoryError =
    "OsError { code: 3, kind: NotFound, text: \"Path not found.\" }\n";
const std::string kClosedStdoutError =
    "OsError { code: 5, kind: PermissionDenied, text: \"Access denied.\" }\n";
const std::string kReaderGoneError =
    "OsError { code: 232, kind: BrokenPipe, text: \"Pipe closed.\" }\n";
#else
const std::string kMissingDirectoryError =
    "OsError { code: 2, kind: NotFound, text: \"No such file or directory\" "
    "}\n";
const std::string kClosedStdoutError =
    "OsError { code: 9, kind: Other, text: \"Bad file descriptor\" }\n";
const std::string kReaderGoneError =
    "OsError { code: 32, kind: BrokenPipe, text: \"Broken pipe\" }\n";
#endif

// Thread ids, source positions and times differ from build to build or from
// run to run.
std::string mask(std::string text) {
  // Each pattern keeps the text around the number, so a change in wording still shows as a
  // difference. The last one needs a decimal point: time="0.312" becomes time="<time>", while the
  // time="0" of a JUnit report without times stays as it is and is compared literally.
  const std::pair<const char*, const char*> masks[] = {
      {R"(\(\d+\) panicked)", "(<tid>) panicked"},
      {R"((golden_morl\.cpp):\d+:\d+)", "$1:<pos>"},
      {R"(finished in \d+\.\d\ds)", "finished in <time>"},
      {R"( <\d+\.\d{3}s>)", " <time>"},
      {R"("exec_time": \d+(\.\d+)?)", "\"exec_time\": <time>"},
      {R"(time="\d+\.\d+")", "time=\"<time>\""},
  };
  // The patterns run one after another, each on the result of the one before. The replacements
  // hold no digits, so a later pattern cannot match what an earlier one put in.
  for (const auto& [pattern, replacement] : masks) {
    text = std::regex_replace(text, std::regex(pattern), replacement);
  }
  return text;
}

// Every execution time that `text` shows in one of the reports' forms: the
// " <1.234s>" suffix, a JSON "exec_time" and a JUnit time attribute.
std::vector<double> shown_times(const std::string& text) {
  // The raw string has the delimiter "re" because the pattern itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early. Being static, the
  // expression is compiled once, on the first call.
  static const std::regex pattern(
      R"re( <(\d+\.\d{3})s>|"exec_time": (\d+(?:\.\d+)?)|time="(\d+(?:\.\d+)?)")re");
  std::vector<double> times;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end;
       it != end; ++it) {
    // The three alternatives have one group each, so a match fills exactly one of them. For "
    // <0.312s>" it is group 1, and 0.312 is added. The "finished in" time of a summary line has no
    // alternative here and is left out.
    for (std::size_t group = 1; group <= 3; ++group) {
      if ((*it)[group].matched) times.push_back(std::stod((*it)[group].str()));
    }
  }
  return times;
}

// The shell's own lookup answers, with its output discarded; 0 means that the tool was found. The
// name goes into the command unquoted, so it has to be a plain word such as python3.
bool tool_available(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What the shell command `command` prints (standard output and error) and
// whether it exited with 0.
struct CommandResult {
  bool ok = false;
  std::string output;
};

// popen hands over standard output alone, so "2>&1" is added to bring the error text along. It is
// attached to the end of the string and so applies to the last command in it; callers pass one
// simple command. If popen fails, the result keeps its defaults: not ok and no output.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // fread gives 0 at the end of the output or on an error. The loop has to finish before pclose,
  // which closes the stream and then waits for the command to end.
  for (std::size_t got;
       (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  // pclose returns the wait status, which is 0 only for a normal exit with 0. An exit with another
  // code, an end by a signal and a failing pclose all count as not ok.
  result.ok = pclose(pipe) == 0;
  return result;
}

// `first` followed by `second`.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The single quotes keep spaces and other special characters of the path from the shell. A path
// that itself has a single quote would end the quoting, so the scratch and schema paths must not
// contain one.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `args` selecting the nine known cases, whatever other cases the suite
// holds.
std::vector<std::string> nine(const std::vector<std::string>& args) {
  return joined(args, e2e::known_cases());
}

// "<n> filtered out" of a run that leaves out `of_the_nine` known cases and
// every other case of the fixture suite.
std::string filtered_out(std::size_t of_the_nine) {
  // The argument counts the known cases left out, not those run: 0 when all nine are selected, 8
  // when --exact picks one. The call names its namespace because this function has the same name
  // as the helper it wraps.
  return e2e::filtered_out(FIXTURE_SUITE, of_the_nine) + " filtered out";
}

// A test first sets up tool_, then calls run or run_with, which installs it and starts the suite.
// Googletest calls SetUp once per test, so tests that go through a table call it again for each
// row and assign a fresh FakeMorl, which clears what the previous row left on disk and in tool_.
class ReportFormatsTest : public ::testing::Test {
 protected:
  // The whole scratch directory goes before the temporary directory is made in it, which creates
  // kScratch again as well. This also removes an old tool_runs file, so tool_ran starts out false
  // for every row.
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    fs::create_directories(temp_dir());
  }

  // It has to be empty when a run starts, since run and run_with take anything found in it
  // afterwards as a leftover. Files that the tests write themselves therefore go directly into
  // kScratch, beside it.
  static fs::path temp_dir() { return kScratch / "tmp"; }

  // golden_list_empty fails: the tool's list command exits with 1 where the
  // golden file records 0.
  void fail_list_empty() { tool_.on({"list"}, e2e::Act().exit(1)); }
  // golden_stop_all runs for 0.3 s at least.
  void slow_stop_all() {
    // 300 ms is well past the thresholds of 10 and 50 ms that the tests set. An exit with 6 still
    // lets the case pass, as the row that only reports times shows, so the sleep is the sole cause
    // of a failure.
    tool_.on({"stop", "--all"}, e2e::Act().sleep_ms(300).exit(6));
  }
  // Every run of the tool leaves its arguments in a file, so that a test can
  // tell whether any case ran.
  void record_tool_runs() {
    // "$*" is expanded by the tool when it runs, giving one line of arguments per run. The file
    // lies outside temp_dir, where it would be mistaken for a home left behind.
    tool_.every_run(
        e2e::Act().append((kScratch / "tool_runs").string(), "$*\n"));
  }
  // The first run of the tool creates the file, so its existence is the answer. This means
  // something only after record_tool_runs; without that call the result is false even if cases
  // ran.
  static bool tool_ran() { return fs::exists(kScratch / "tool_runs"); }

  // PATH, the temporary directory (a scratch directory), the
  // unstable-features variable and `env`.
  static std::vector<std::string> environment(std::vector<std::string> env) {
    // PATH must be set for the test program itself, because getenv's result goes directly into a
    // std::string, which cannot be built from a null pointer.
    env.push_back("PATH=" + std::string(std::getenv("PATH")));
    for (const std::string& entry : e2e::temp_dir_environment(temp_dir())) {
      env.push_back(entry);
    }
    env.push_back("RUNNER_UNSTABLE=1");
    return env;
  }

  // Runs the fixture suite with `args` and standard output on a pipe, and
  // checks that no home was left behind.
  ProcessRun run(std::vector<std::string> args,
                 std::vector<std::string> env = {}) {
    // The tool is installed anew at each call, so its behaviour has to be complete in tool_
    // beforehand. A second run in the same test uses the same behaviour again.
    tool_.install(kProject);
    args.insert(args.begin(), FIXTURE_SUITE);
    ProcessRun result = e2e::run_process(args, environment(std::move(env)));
    // The check does not stop the test: an ASSERT cannot be used in a function that returns a
    // value, and the caller can still compare the output of the run.
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    return result;
  }

  // The same with standard output as `kind` says.
  StdoutRun run_with(StdoutKind kind, std::vector<std::string> args,
                     std::vector<std::string> env = {}) {
    // The steps are those of run, but the result also tells which signal ended the suite, which
    // the tests of an unwritable standard output need.
    tool_.install(kProject);
    args.insert(args.begin(), FIXTURE_SUITE);
    StdoutRun result =
        e2e::run_with_stdout(kind, args, environment(std::move(env)));
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    return result;
  }

  // Behaviours given to it stay until it is replaced. Without a new FakeMorl per row, the failure
  // set for "pretty, one failure" would still be in force in the passing "terse" row after it.
  e2e::FakeMorl tool_;
};

// ---------------------------------------------------------------------------
// The four formats, one worker so that the order is the name order.

std::string summary_counts(bool failing) {
  // Both forms add up to the nine selected cases, 8 + 1 or 9 + 0. The text ends before the
  // finishing time, which each caller adds in its own form.
  return (failing ? "8 passed; 1 failed; 0 ignored; 0 measured; "
                  : "9 passed; 0 failed; 0 ignored; 0 measured; ") +
         filtered_out(0);
}

// The case lines follow suite_case_names, so this matches only a run with one worker.
std::string pretty_run(bool failing) {
  std::string text = "\nrunning 9 tests\n";
  for (const std::string& name : e2e::suite_case_names()) {
    const bool failed = failing && name == "golden_list_empty";
    text += "test " + name + " ... " + (failed ? "FAILED" : "ok") + "\n";
  }
  if (failing) {
    // kListFailure begins and ends with a newline of its own. That gives one empty line below the
    // heading and, with the two newlines added here, two empty lines before the second
    // "failures:".
    text += "\nfailures:\n\n---- golden_list_empty stdout ----\n" +
            kListFailure + "\n\nfailures:\n    golden_list_empty\n";
  }
  return text + "\ntest result: " + (failing ? "FAILED. " : "ok. ") +
         summary_counts(failing) + "; finished in <time>\n\n";
}

std::string terse_run(bool failing) {
  if (!failing) {
    return "\nrunning 9 tests\n.........\ntest result: ok. " +
           summary_counts(false) + "; finished in <time>\n\n";
  }
  // The place of the failure is written out, not computed: golden_list_empty is the fourth case,
  // so three dots come first, the line is closed with the count 3/9, the failure gets its own line
  // and five dots follow, 3 + 1 + 5 = 9. A new known case sorting before it changes this text.
  return "\nrunning 9 tests\n... 3/9\ngolden_list_empty --- FAILED\n.....\n"
         "failures:\n\n---- golden_list_empty stdout ----\n" +
         kListFailure +
         "\n\nfailures:\n    golden_list_empty\n\ntest result: FAILED. " +
         summary_counts(true) + "; finished in <time>\n\n";
}

// kListFailure as a JSON text.
const std::string kListFailureJson =
    R"(\nthread 'golden_list_empty' (<tid>) panicked at )"
    R"(tests\\golden_morl.cpp:<pos>:\nassertion `left == right` failed: exit )"
    R"(code mismatch for list_empty\n  left: 1\n right: 0\nnote: run with )"
    R"(`RUNNER_BACKTRACE=1` environment variable to display a backtrace\n)";

std::string json_run(bool failing) {
  std::string text =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 9 }\n";
  for (const std::string& name : e2e::suite_case_names()) {
    // A case gives two lines, one when it starts and one with its result. They stand next to each
    // other because a single worker finishes a case before it starts the next.
    text += "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
            name + "\" }\n{ \"type\": \"test\", \"name\": \"" + name + "\", ";
    // kListFailureJson holds the escapes as two characters each, a backslash and a letter, just as
    // they stand in the report. The captured text appears for the failed case alone; passing cases
    // have no "stdout" member.
    text += failing && name == "golden_list_empty"
                ? "\"event\": \"failed\", \"stdout\": \"" + kListFailureJson +
                      "\" }\n"
                : "\"event\": \"ok\" }\n";
  }
  return text + "{ \"type\": \"suite\", \"event\": \"" +
         (failing ? "failed\", \"passed\": 8, \"failed\": 1"
                  : "ok\", \"passed\": 9, \"failed\": 0") +
         ", \"ignored\": 0, \"measured\": 0, \"filtered_out\": " +
         e2e::filtered_out(FIXTURE_SUITE, 0) + ", \"exec_time\": <time> }\n";
}

// kListFailure in the CDATA form of the JUnit document.
const std::string kListFailureCdata =
    "<![CDATA[]]>&#xA;<![CDATA[thread 'golden_list_empty' (<tid>) panicked at "
    "tests\\golden_morl.cpp:<pos>:]]>&#xA;<![CDATA[assertion `left == right` "
    "failed: exit code mismatch for list_empty]]>&#xA;<![CDATA[  left: "
    "1]]>&#xA;<![CDATA[ right: 0]]>&#xA;<![CDATA[note: run with "
    "`RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace]]>&#xA;<![CDATA[]]>";

// The document is a single line, with the one newline at its very end. The number of failures
// stands in the opening testsuite tag, ahead of the cases it counts.
std::string junit_run(bool failing) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite "
      "name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
      std::string(failing ? "1" : "0") + "\" tests=\"9\" skipped=\"0\" >";
  for (const std::string& name : e2e::suite_case_names()) {
    // The time is a literal 0 because these runs do not ask for times. mask leaves "0" alone, so a
    // measured time such as 0.012 would be masked to <time> and fail the comparison.
    text +=
        "<testcase classname=\"integration\" name=\"" + name + "\" time=\"0\"";
    // Each newline of the message is a character reference between two CDATA sections. As
    // kListFailure starts and ends with a newline, its CDATA form starts and ends with an empty
    // section. A passing case closes its element at once.
    text += failing && name == "golden_list_empty"
                ? "><failure type=\"assert\"/><system-out>" +
                      kListFailureCdata + "</system-out></testcase>"
                : "/>";
  }
  return text + "<system-out/><system-err/></testsuite></testsuites>\n";
}

TEST_F(ReportFormatsTest, EachFormatWholeOutput) {
  const std::vector<std::string> json = {"-Z", "unstable-options", "--format",
                                         "json"};
  const std::vector<std::string> junit = {"-Z", "unstable-options", "--format",
                                          "junit"};
  const struct Row {
    const char* label;
    std::vector<std::string> args;
    bool failing;
    std::string expected;
  } rows[] = {
      {"pretty", {}, false, pretty_run(false)},
      {"pretty, one failure", {}, true, pretty_run(true)},
      {"terse", {"-q"}, false, terse_run(false)},
      {"terse, one failure", {"-q"}, true, terse_run(true)},
      {"json", json, false, json_run(false)},
      {"json, one failure", json, true, json_run(true)},
      {"junit", junit, false, junit_run(false)},
      {"junit, one failure", junit, true, junit_run(true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Called by hand for each row, together with the new FakeMorl below, so that a failing row
    // leaves nothing for the passing row that follows.
    SetUp();
    tool_ = e2e::FakeMorl();
    if (row.failing) fail_list_empty();
    const ProcessRun result =
        run(nine(joined(row.args, {"--test-threads", "1"})));
    // Only the actual output is masked; the expected text is written with the placeholders in it.
    // A number in a form that no mask knows therefore shows up as a difference.
    EXPECT_EQ(mask(result.out), row.expected);
    // The failure report belongs to standard output in all four formats, so standard error stays
    // empty even when a case fails.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, row.failing ? 101 : 0);
  }
}

// Prints one line per JSON object read from standard input: its members as
// key=value in their order, with the members that vary (times, positions)
// by name alone; a "stdout" member follows the line, decoded.
constexpr const char* kJsonReader = R"py(import json, sys
varying = {'exec_time', 'start_line', 'start_col', 'end_line', 'end_col'}
for line in sys.stdin:
    value = json.loads(line)
    assert isinstance(value, dict), line
    print(' '.join(k if k in varying else f'{k}={v}'
                   for k, v in value.items() if k != 'stdout'))
    if 'stdout' in value:
        sys.stdout.write(value['stdout'])
)py";

TEST_F(ReportFormatsTest, JsonParserReadsRunAndListing) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test body, so on Windows the rest is still compiled but not run.
  GTEST_SKIP() << "a Windows program under Wine cannot start the host's "
                  "python3; the bytes are compared in EachFormatWholeOutput";
#endif
  if (!tool_available("python3")) GTEST_SKIP() << "python3 is not installed";
  write_file(kScratch / "read_json.py", kJsonReader);
  // Each call overwrites input.json, so a run has to be read and checked before the next one. The
  // script and its input reach the shell as quoted paths, not as text in the command.
  const auto read_json = [](const std::string& text) {
    write_file(kScratch / "input.json", text);
    return run_command("python3 " + quoted(kScratch / "read_json.py") + " <" +
                       quoted(kScratch / "input.json"));
  };

  fail_list_empty();
  const ProcessRun run_result = run(nine(
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1"}));
  // The expected text is in the form that the script prints, not in JSON. The decoded message of
  // the failed case must equal kListFailure itself, which shows that the escaped newlines and
  // backslash read back correctly.
  std::string expected = "type=suite event=started test_count=9\n";
  for (const std::string& name : e2e::suite_case_names()) {
    expected +=
        "type=test event=started name=" + name + "\ntype=test name=" + name +
        " event=" +
        (name == "golden_list_empty" ? "failed\n" + kListFailure : "ok\n");
  }
  expected +=
      "type=suite event=failed passed=8 failed=1 ignored=0 measured=0 "
      "filtered_out=" +
      e2e::filtered_out(FIXTURE_SUITE, 0) + " exec_time\n";
  const CommandResult run_read = read_json(run_result.out);
  EXPECT_TRUE(run_read.ok) << run_read.output;
  // Masking is still needed here: the decoded failure text carries a thread id and a source
  // position, which the script prints as they are.
  EXPECT_EQ(mask(run_read.output), expected);

  const ProcessRun listing =
      run(nine({"-Z", "unstable-options", "--format", "json", "--list"}));
  expected = "type=suite event=discovery\n";
  for (const std::string& name : e2e::suite_case_names()) {
    // "False" is Python's way of printing a JSON false, and the empty ignore_message leaves
    // nothing between "=" and the next space. The path has one backslash after decoding, where the
    // JSON text has two.
    expected += "type=test event=discovered name=" + name +
                " ignore=False ignore_message= "
                "source_path=tests\\golden_morl.cpp start_line start_col "
                "end_line end_col\n";
  }
  expected +=
      "type=suite event=completed tests=9 benchmarks=0 total=9 ignored=0\n";
  const CommandResult listing_read = read_json(listing.out);
  EXPECT_TRUE(listing_read.ok) << listing_read.output;
  // No mask is applied, because the script prints the members that vary by name alone and the rest
  // of the listing is fixed.
  EXPECT_EQ(listing_read.output, expected);
}

TEST_F(ReportFormatsTest, JunitDocumentsMeetTheSchema) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows program under Wine cannot start the host's "
                  "xmllint; wine_e2e.sh checks the document from the host";
#endif
  if (!tool_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // Both outcomes are checked because the failure element and the system-out inside a test case
  // appear only in a document with a failure.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "one failure" : "all pass");
    SetUp();
    tool_ = e2e::FakeMorl();
    if (failing) fail_list_empty();
    // The number of workers is left open, unlike in the comparisons of whole output: the order of
    // the cases does not matter to this check.
    const ProcessRun result =
        run(nine({"-Z", "unstable-options", "--format", "junit"}));
    write_file(kScratch / "report.xml", result.out);
    // --noout keeps xmllint from printing the document back, so the output is its messages alone.
    // A document that does not meet the schema gives an exit code other than 0, which makes
    // lint.ok false.
    const CommandResult lint =
        run_command("xmllint --noout --schema " + quoted(JUNIT_SCHEMA) + " " +
                    quoted(kScratch / "report.xml"));
    EXPECT_TRUE(lint.ok) << lint.output << "\n" << result.out;
  }
}

// ---------------------------------------------------------------------------
// Execution times: golden_stop_all alone, run for 0.3 s against a critical
// time of 50 ms.

TEST_F(ReportFormatsTest, TimeLimitOfACaseThatRunsTooLong) {
  const std::string header = "\nrunning 1 test\n";
  // --exact selects golden_stop_all alone, so eight of the nine known cases count as filtered out.
  const std::string result_counts =
      "0 passed; 1 failed; 0 ignored; 0 measured; " + filtered_out(8) +
      "; finished in <time>\n\n";
  const struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string expected;
    int exit_status;
  } rows[] = {
      {"pretty, enforced",
       {"--ensure-time"},
       header +
           "test golden_stop_all ... FAILED (time limit exceeded) <time>\n"
           "\nfailures (time limit exceeded):\n"
           "\nfailures (time limit exceeded):\n    golden_stop_all\n"
           "\ntest result: FAILED. " +
           result_counts,
       101},
      {"pretty, reported only",
       {"--report-time"},
       header +
           "test golden_stop_all ... ok <time>\n\ntest result: ok. 1 passed; "
           "0 failed; 0 ignored; 0 measured; " +
           filtered_out(8) + "; finished in <time>\n\n",
       0},
      {"terse names no time-limit failure",
       {"--ensure-time", "-q"},
       header +
           "golden_stop_all --- FAILED\n\nfailures:\n\nfailures:\n"
           "\ntest result: FAILED. " +
           result_counts,
       101},
      {"json",
       {"--ensure-time", "--format", "json"},
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
       "\"golden_stop_all\" }\n"
       "{ \"type\": \"test\", \"name\": \"golden_stop_all\", \"event\": "
       "\"failed\", \"exec_time\": <time>, \"reason\": \"time limit "
       "exceeded\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, "
       "\"failed\": 1, \"ignored\": 0, \"measured\": 0, \"filtered_out\": " +
           e2e::filtered_out(FIXTURE_SUITE, 8) + ", \"exec_time\": <time> }\n",
       101},
      {"junit",
       {"--ensure-time", "--format", "junit"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite "
       "name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" "
       "tests=\"1\" skipped=\"0\" ><testcase classname=\"integration\" "
       "name=\"golden_stop_all\" time=\"<time>\"><failure "
       "type=\"timeout\"/></testcase><system-out/><system-err/></testsuite>"
       "</testsuites>\n",
       101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    slow_stop_all();
    // The variable gives the warning and the critical time in milliseconds. The case sleeps for
    // 300 ms, beyond both: with --ensure-time that makes it a failure and the exit code 101, with
    // --report-time it is merely shown and the run ends with 0.
    const ProcessRun result =
        run(joined({"-Z", "unstable-options", "--exact", "golden_stop_all"},
                   row.args),
            {"RUNNER_TIME_INTEGRATION=10,50"});
    EXPECT_EQ(mask(result.out), row.expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, row.exit_status);
    // Masking hides the values, so they are checked here. "0.300" parses to the same double as the
    // literal 0.3, so a time shown as exactly that passes. The terse report shows no time for the
    // case, so its row makes no check in this loop.
    for (const double seconds : shown_times(result.out)) {
      EXPECT_GE(seconds, 0.3) << result.out;
    }
  }
}

TEST_F(ReportFormatsTest, MalformedThresholdVariableStopsBeforeAnyCase) {
  // The rows cover the wrong count of numbers, a part that is not a number, and a malformed value
  // that does no harm because neither time option is given. The second row shows that the variable
  // of another kind of test is read too.
  const struct Row {
    const char* label;
    std::string variable;
    std::vector<std::string> args;
    std::string message;  // empty: the run goes on
  } rows[] = {
      {"no comma",
       "RUNNER_TIME_INTEGRATION=300",
       {"--report-time"},
       "Duration variable RUNNER_TIME_INTEGRATION expected to have 2 numbers "
       "separated by comma, but got 300"},
      {"a kind this suite does not have",
       "RUNNER_TIME_DOCTEST=1,x",
       {"--ensure-time"},
       "Duration value in variable RUNNER_TIME_DOCTEST is expected to be a "
       "number, but got x"},
      {"never read without the options", "RUNNER_TIME_INTEGRATION=300", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    record_tool_runs();
    const ProcessRun result = run(
        joined({"-Z", "unstable-options", "--exact", "golden_setup"}, row.args),
        {row.variable});
    // The row without a message goes on to run the case. Its check of tool_ran also proves that
    // the recording works, which gives the opposite check in the other rows its meaning.
    if (row.message.empty()) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_TRUE(tool_ran());
      continue;
    }
    // Where run control raises it is its own affair.
    const std::string err = std::regex_replace(
        mask(result.err), std::regex(R"(at [^\n]+:\d+:\d+:)"),
        "at <location>:");
    EXPECT_EQ(err, "\nthread 'main' (<tid>) panicked at <location>:\n" +
                       row.message + "\n" + kNote);
    // Not even the "running 1 test" header appears, so the variable is read before the report
    // begins.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_FALSE(tool_ran());
  }
}

// A stack size that no system gives ends the run with an internal failure
// when the first case would start, on every platform alike.
TEST_F(ReportFormatsTest, StackSizeNoSystemGivesStopsTheRun) {
#ifdef _WIN32
  const std::string refusal = "Invalid parameter. (os error 87)";
#else
  const std::string refusal = "Invalid argument (os error 22)";
#endif
  record_tool_runs();
  // The value is 2^64 - 1, the largest 64-bit unsigned number: it can be read as a number, but no
  // thread can have a stack of that size.
  const ProcessRun result = run({"--exact", "golden_setup"},
                                {"RUNNER_MIN_STACK=18446744073709551615"});
  const std::string err = std::regex_replace(
      mask(result.err), std::regex(R"(at [^\n]+:\d+:\d+:)"), "at <location>:");
  EXPECT_EQ(err,
            "\nthread 'main' (<tid>) panicked at <location>:\nfailed to spawn "
            "thread to run test: " +
                refusal + "\n" + kNote);
  // The header is already out when the thread is refused, in contrast to a malformed threshold
  // variable, which stops the run before any output.
  EXPECT_EQ(result.out, "\nrunning 1 test\n");
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_FALSE(tool_ran());
}

// ---------------------------------------------------------------------------
// The log file.

TEST_F(ReportFormatsTest, LogFileLines) {
  const std::vector<std::string>& names = e2e::suite_case_names();
  // These texts are in name order, so the rows that run several cases use one worker. A log line
  // has the result first and then the name, whatever format the report has; a listing has "test"
  // before the name.
  std::string with_failure, with_times, listing;
  for (const std::string& name : names) {
    with_failure +=
        (name == "golden_list_empty" ? "failed " : "ok ") + name + "\n";
    with_times += "ok " + name + " <time>\n";
    listing += "test " + name + "\n";
  }
  const struct Row {
    const char* label;
    std::vector<std::string> args;
    bool failing;
    bool slow;
    std::string expected_log;
    int exit_status;
  } rows[] = {
      {"a run with a failure", nine({"--test-threads", "1"}), true, false,
       with_failure, 101},
      {"a run with times",
       nine({"-Z", "unstable-options", "--report-time", "--test-threads", "1"}),
       false, false, with_times, 0},
      {"a time-limit failure",
       {"-Z", "unstable-options", "--ensure-time", "--exact",
        "golden_stop_all"},
       false,
       true,
       "failed (time limit exceeded) golden_stop_all <time>\n",
       101},
      {"json report beside it",
       nine({"-Z", "unstable-options", "--format", "json", "--test-threads",
             "1"}),
       true, false, with_failure, 101},
      {"a listing", nine({"--list"}), false, false, listing, 0},
      {"a run that selects nothing empties the file",
       {"no_such_case"},
       false,
       false,
       "",
       0},
  };
  const fs::path log = kScratch / "run.log";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    if (row.failing) fail_list_empty();
    if (row.slow) slow_stop_all();
    // The old line must be gone after each row. A suite that appended to the file, or left it
    // alone when nothing is selected, would still show it.
    write_file(log, "left from an earlier run\n");
    // The thresholds are set for every row but take effect only with a time option. For the slow
    // row, 300 ms against a critical time of 50 ms gives the line with "time limit exceeded".
    const ProcessRun result = run(joined({"--logfile", log.string()}, row.args),
                                  {"RUNNER_TIME_INTEGRATION=10,50"});
    const std::string written = read_file(log);
    EXPECT_EQ(mask(written), row.expected_log);
    // Standard error holds the deprecation warning and nothing more, not even a newline after it.
    EXPECT_EQ(result.err, kLogWarning);
    EXPECT_EQ(result.exit_status, row.exit_status);
    if (row.slow) {
      for (const double seconds : shown_times(written)) EXPECT_GE(seconds, 0.3);
    }
  }
}

TEST_F(ReportFormatsTest, LogFileInAMissingDirectoryStopsEverything) {
  const std::string not_found = kMissingDirectoryError;
  const struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"listing",
       {"--list"},
       std::string(kLogWarning) +
           "error: io error when listing tests: " + not_found},
      {"run", {}, std::string(kLogWarning) + "error: " + not_found},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    record_tool_runs();
    // The directory "absent" is never created, so opening the log fails. The final check makes
    // sure that the suite does not create it either.
    const ProcessRun result = run(joined(
        {"--logfile", (kScratch / "absent" / "run.log").string()}, row.args));
    EXPECT_EQ(result.err, row.err);
    // The log file is opened before anything is reported, so neither the listing nor the header of
    // a run gets out.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_FALSE(tool_ran());
    EXPECT_FALSE(fs::exists(kScratch / "absent"));
  }
}

// ---------------------------------------------------------------------------
// Colour, decided by the suite itself on a pseudo-terminal and a pipe.

// What tput prints for xterm-256color from the installed database; empty
// when it cannot tell.
std::string tput(const std::string& capability) {
  // The two variables could point tput to another terminal database, so they are removed for this
  // command.
  const CommandResult result = run_command(
      "env -u TERMINFO -u TERMINFO_DIRS tput -T xterm-256color " + capability);
  // The output also holds error messages, so after a failure it is dropped; otherwise such a
  // message would be taken for a colour sequence.
  return result.ok ? result.output : "";
}

TEST_F(ReportFormatsTest, ColourOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "no pseudo-terminal for a Windows program: its colours are "
                  "console attributes, checked by wine_e2e.sh on Wine's "
                  "console";
#endif
  const std::string green = tput("setaf 2");
  const std::string red = tput("setaf 1");
  const std::string yellow = tput("setaf 3");
  const std::string reset = tput("sgr0");
  if (green.empty() || red.empty() || yellow.empty() || reset.empty()) {
    GTEST_SKIP() << "tput does not know xterm-256color here";
  }
  // The reset follows directly after the coloured text, so the period after "ok" or "FAILED" in
  // the result line is uncoloured. That is why the counts below begin with the period.
  const auto colored = [&](const std::string& color, const std::string& text) {
    return color + text + reset;
  };
  const std::string passed_counts =
      ". 1 passed; 0 failed; 0 ignored; 0 measured; " + filtered_out(8) +
      "; finished in <time>\n\n";
  const std::string plain =
      "\nrunning 1 test\ntest golden_setup ... ok\n\ntest result: ok" +
      passed_counts;
  const std::string colored_setup =
      "\nrunning 1 test\ntest golden_setup ... " + colored(green, "ok") +
      "\n\ntest result: " + colored(green, "ok") + passed_counts;
  const std::vector<std::string> timed = {"-Z", "unstable-options", "--exact",
                                          "golden_stop_all"};
  const std::string failed_counts =
      ". 0 passed; 1 failed; 0 ignored; 0 measured; " + filtered_out(8) +
      "; finished in <time>\n\n";

  // A time past the critical value is red with its leading space inside the colour, so mask still
  // finds " <0.312s>" as a whole. In the last row the critical time is 2^64 - 1 ms, which no run
  // reaches: 300 ms passes the warning time of 10 ms alone, so the time is yellow and the case
  // passes.
  const struct Row {
    const char* label;
    bool on_terminal;  // else on a pipe
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string expected;
  } rows[] = {
      {"auto on a terminal",
       true,
       {"--exact", "golden_setup"},
       {},
       colored_setup},
      {"auto on a terminal, one worker",
       true,
       {"--test-threads", "1", "--exact", "golden_setup"},
       {},
       colored_setup},
      {"auto in a pipe", false, {"--exact", "golden_setup"}, {}, plain},
      {"auto on a terminal, capture off by the variable",
       true,
       {"--exact", "golden_setup"},
       {"RUNNER_NOCAPTURE=1"},
       plain},
      {"auto on a terminal, capture off by the option",
       true,
       {"--no-capture", "--exact", "golden_setup"},
       {},
       plain},
      {"never on a terminal",
       true,
       {"--color", "never", "--exact", "golden_setup"},
       {},
       plain},
      {"terse on a terminal",
       true,
       {"-q", "--exact", "golden_setup"},
       {},
       "\nrunning 1 test\n" + colored(green, ".") +
           "\ntest result: " + colored(green, "ok") + passed_counts},
      {"a time past the critical time",
       true,
       joined(timed, {"--ensure-time"}),
       {"RUNNER_TIME_INTEGRATION=10,50"},
       "\nrunning 1 test\ntest golden_stop_all ... " +
           colored(red, "FAILED (time limit exceeded)") +
           colored(red, " <time>") +
           "\n\nfailures (time limit exceeded):\n"
           "\nfailures (time limit exceeded):\n    golden_stop_all\n"
           "\ntest result: " +
           colored(red, "FAILED") + failed_counts},
      {"a time past the warning time",
       true,
       joined(timed, {"--report-time"}),
       {"RUNNER_TIME_INTEGRATION=10,18446744073709551615"},
       "\nrunning 1 test\ntest golden_stop_all ... " + colored(green, "ok") +
           colored(yellow, " <time>") +
           "\n\ntest result: " + colored(green, "ok") + passed_counts},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    slow_stop_all();
    std::vector<std::string> env = row.env;
    // The terminal type is the one tput was asked about, so that both sides use the same
    // sequences. It is set for the pipe as well, where the output must stay plain even though the
    // type supports colour.
    env.push_back("TERM=xterm-256color");
    std::string out;
    int exit_status = -1;
    if (row.on_terminal) {
      // The two ways of running return different types, so the parts compared below are copied
      // into common variables.
      const StdoutRun result = run_with(StdoutKind::terminal, row.args, env);
      out = result.out;
      exit_status = result.exit_status;
      EXPECT_EQ(result.err, "");
    } else {
      const ProcessRun result = run(row.args, env);
      out = result.out;
      exit_status = result.exit_status;
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(mask(out), row.expected);
    // Only the time-limit row has a failure to show.
    EXPECT_EQ(exit_status,
              row.expected.find("FAILED") == std::string::npos ? 0 : 101);
  }
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: the run ends with an error line,
// never by SIGPIPE, and before any case runs.

TEST_F(ReportFormatsTest, StandardOutputThatCannotBeWritten) {
  const std::string bad_descriptor = kClosedStdoutError;
  const std::string broken_pipe = kReaderGoneError;
  const std::string listing_error = "error: io error when listing tests: ";
  // A run and a listing put different words before the same system error. In the rows with a log
  // file the parentheses matter: they join "error: " to a std::string first, since two character
  // pointers cannot be added.
  const struct Row {
    const char* label;
    StdoutKind stdout_kind;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"closed, run", StdoutKind::closed, {}, "error: " + bad_descriptor},
      {"closed, listing",
       StdoutKind::closed,
       {"--list"},
       listing_error + bad_descriptor},
      {"reader gone, pretty",
       StdoutKind::reader_gone,
       {},
       "error: " + broken_pipe},
      {"reader gone, json",
       StdoutKind::reader_gone,
       {"-Z", "unstable-options", "--format", "json"},
       "error: " + broken_pipe},
      {"reader gone, junit",
       StdoutKind::reader_gone,
       {"-Z", "unstable-options", "--format", "junit"},
       "error: " + broken_pipe},
      {"reader gone, listing",
       StdoutKind::reader_gone,
       {"--list"},
       listing_error + broken_pipe},
      // The log file must not take the closed descriptor's number and
      // receive the report in its place.
      {"closed, run with a log file",
       StdoutKind::closed,
       {"--logfile", (kScratch / "closed-run.log").string()},
       kLogWarning + ("error: " + bad_descriptor)},
      {"closed, listing with a log file",
       StdoutKind::closed,
       {"--list", "--logfile", (kScratch / "closed-list.log").string()},
       kLogWarning + listing_error + bad_descriptor},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    tool_ = e2e::FakeMorl();
    record_tool_runs();
    // The rows without --list pass no filter, so the whole suite is selected, and a missing
    // tool_runs file means that not one case got as far as the tool.
    const StdoutRun result = run_with(row.stdout_kind, row.args);
    // A signal of 0 together with the exit code 101 shows that the suite noticed the failed write
    // and ended by itself. With SIGPIPE at its default action, a write to a pipe without a reader
    // would have killed it before it could report the error.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(tool_ran());
  }
}

}  // namespace
