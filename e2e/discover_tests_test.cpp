// End-to-end tests of golden_discover_tests (cmake/GoldenDiscoverTests.cmake):
// small CMake projects in a scratch directory include the module and point
// it at the fixture build of the suite, or at scripts standing in for a
// suite, and ctest shows what was registered and how the tests end. The
// fixture suite runs against a fake tool in the fixture project.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"
#include "runner/stack_guard.h"

namespace {

namespace fs = std::filesystem;
using e2e::FakeTool;
using e2e::ProcessRun;
using e2e::read_file;
using e2e::write_file;
using e2e::write_script;

const fs::path kProject = FIXTURE_PROJECT;
const fs::path kScratch = SCRATCH_ROOT;
const fs::path kSource = kScratch / "project";
const fs::path kBuild = kScratch / "build";

// `text` as a CMake bracket argument; no path here holds "]==]".
std::string bracket(const fs::path& path) {
  return "[==[" + path.string() + "]==]";
}

// `text` with every run of white space made one blank: CMake wraps the
// lines of its messages.
std::string squeeze(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// One line per registered test, from `ctest --show-only=json-v1`:
// "<name> | <command items joined by |>" and then, indented, one line per
// property "<NAME>=<values joined by ,>". CMake reads the JSON itself.
constexpr std::string_view kSummaryScript = R"cmake(
file(READ "${json}" text)
string(JSON count LENGTH "${text}" tests)
set(out "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${text}" tests ${i} name)
    string(APPEND out "${name}")
    string(JSON items LENGTH "${text}" tests ${i} command)
    math(EXPR last_item "${items} - 1")
    foreach(j RANGE ${last_item})
      string(JSON item GET "${text}" tests ${i} command ${j})
      string(APPEND out " | ${item}")
    endforeach()
    string(APPEND out "\n")
    string(JSON properties LENGTH "${text}" tests ${i} properties)
    math(EXPR last_property "${properties} - 1")
    foreach(j RANGE ${last_property})
      string(JSON property GET "${text}" tests ${i} properties ${j} name)
      string(JSON type TYPE "${text}" tests ${i} properties ${j} value)
      if(type STREQUAL "ARRAY")
        string(JSON values LENGTH "${text}" tests ${i} properties ${j} value)
        math(EXPR last_value "${values} - 1")
        set(joined "")
        foreach(k RANGE ${last_value})
          string(JSON value GET "${text}" tests ${i} properties ${j} value ${k})
          list(APPEND joined "${value}")
        endforeach()
        string(JOIN "," value ${joined})
      else()
        string(JSON value GET "${text}" tests ${i} properties ${j} value)
      endif()
      string(APPEND out "  ${property}=${value}\n")
    endforeach()
  endforeach()
endif()
file(WRITE "${summary}" "${out}")
)cmake";

class DiscoverTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    fs::create_directories(temp_dir());
    fs::create_directories(kSource);
    tool_.write(kProject / "target/debug/morl");
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    fs::remove_all(kScratch);
  }

  static fs::path temp_dir() { return kScratch / "tmp"; }

  // Writes the project: the module, `executable` as the imported target
  // `suite`, whatever `before` sets up, and the call `call`.
  static void write_project(const fs::path& executable, std::string_view call,
                            std::string_view before = "") {
    write_file(kSource / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\n"
               "project(discover NONE)\n"
               "enable_testing()\n"
               "include(" +
                   bracket(DISCOVER_MODULE) + ")\n" + std::string(before) +
                   "add_executable(suite IMPORTED)\n"
                   "set_target_properties(suite PROPERTIES IMPORTED_LOCATION " +
                   bracket(executable) + ")\n" + std::string(call) + "\n");
  }

  // A bash script at `name` in the scratch directory.
  static fs::path script(std::string_view name, std::string_view body) {
    const fs::path path = kScratch / name;
    write_script(path, "#!/bin/bash\n" + std::string(body) + "\n");
    return path;
  }

  static ProcessRun run(std::vector<std::string> argv) {
    return e2e::run_process(argv, {"PATH=" + std::string(std::getenv("PATH")),
                                   "TMPDIR=" + temp_dir().string()});
  }
  static void configure(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        CMAKE_COMMAND,   "-S", kSource.string(), "-B",
        kBuild.string(), "-G", CMAKE_GENERATOR};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ProcessRun result = run(argv);
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  static ProcessRun ctest(std::vector<std::string> args) {
    args.insert(args.begin(), {CTEST_COMMAND, "--test-dir", kBuild.string()});
    return run(args);
  }
  // What `ctest --show-only=json-v1` registered, as kSummaryScript writes
  // it.
  static std::string registered() {
    const ProcessRun shown = ctest({"--show-only=json-v1"});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    write_file(kScratch / "tests.json", shown.out);
    write_file(kScratch / "summary.cmake", kSummaryScript);
    const ProcessRun summary =
        run({CMAKE_COMMAND, "-Djson=" + (kScratch / "tests.json").string(),
             "-Dsummary=" + (kScratch / "summary.txt").string(), "-P",
             (kScratch / "summary.cmake").string()});
    EXPECT_EQ(summary.exit_status, 0) << summary.err;
    return read_file(kScratch / "summary.txt");
  }

  FakeTool tool_;
};

// "<line>" of the case `name` in the suite's source.
std::string line_of_case(const std::string& name) {
  const std::string source = read_file(SUITE_SOURCE);
  const std::size_t at = source.find("GOLDEN_CASE(" + name + ")");
  if (at == std::string::npos) return "?";
  return std::to_string(std::count(source.begin(), source.begin() + at, '\n') +
                        1);
}

// "<major>.<minor>" of the ctest that runs the tests, as numbers.
std::pair<int, int> ctest_version() {
  static std::pair<int, int> version{-1, -1};
  if (version.first >= 0) return version;
  const ProcessRun shown =
      e2e::run_process({CTEST_COMMAND, "--version"},
                       {"PATH=" + std::string(std::getenv("PATH"))});
  std::smatch match;
  if (!std::regex_search(shown.out, match,
                         std::regex(R"(ctest version (\d+)\.(\d+))"))) {
    ADD_FAILURE() << "no version in: " << shown.out;
    return version = {0, 0};
  }
  return version = {std::stoi(match[1]), std::stoi(match[2])};
}

// True when the ctest that runs the tests is `major`.`minor` or later.
bool ctest_at_least(int major, int minor) {
  return ctest_version() >= std::pair<int, int>(major, minor);
}

// The properties of a case's test, as registered() writes them, that only
// newer CTests show: from 3.27 on the signal that a test whose TIMEOUT runs
// out gets first, and its grace period.
std::string timeout_signal_properties() {
  return ctest_at_least(3, 27) ? "  TIMEOUT_SIGNAL_NAME=SIGTERM\n"
                                 "  TIMEOUT_SIGNAL_GRACE_PERIOD=5.0\n"
                               : "";
}

// The names of the suite's GOLDEN_CASE(<name>) lines in the order of its
// source, as the module reads them while the suite is not built: the nine
// known cases and any other.
std::vector<std::string> cases_in_source_order() {
  const std::regex case_line(
      R"(^[ \t]*GOLDEN_CASE\(([A-Za-z_][A-Za-z0-9_]*)\))");
  std::vector<std::string> names;
  std::istringstream lines(read_file(SUITE_SOURCE));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, case_line)) names.push_back(match[1]);
  }
  return names;
}

// The cases that the fixture suite lists: the nine known cases and any
// other, in the order CTest numbers their tests.
const std::vector<std::string>& listed_cases() {
  return e2e::listed_case_names(FIXTURE_SUITE);
}

// "^(<name>|...)$": a CTest filter for the nine known cases and `extra`.
std::string known_tests(const std::string& extra = "") {
  std::string filter = "^(";
  for (const std::string& name : e2e::suite_case_names()) {
    filter += name + "|";
  }
  filter += extra.empty() ? "" : extra + "|";
  filter.back() = ')';
  return filter + "$";
}

// What `ctest --show-only=json-v1` shows of a test that stands in for a case
// that cannot run, as registered() writes it: it fails saying `why`.
std::string placeholder(const std::string& test, const std::string& why,
                        const std::string& properties) {
  const fs::path script =
      fs::path(DISCOVER_MODULE).parent_path() / "GoldenCaseListing.cmake";
  return test + " | " + CMAKE_COMMAND +
         " | -DGOLDEN_FAILURE=golden_discover_tests: no case of suite ran: " +
         why + " | -P | " + script.string() + "\n" + properties +
         "  WORKING_DIRECTORY=" + kBuild.string() + "\n";
}

TEST_F(DiscoverTestsTest, RegistersEveryCaseWithItsCommandAndProperties) {
  const fs::path log = kScratch / "runs.log";
  const fs::path launcher =
      script("launch", "[ \"$1\" = --tag ] && shift\necho \"launch $*\" >>'" +
                           log.string() + "'\nexec \"$@\"");
  const fs::path emulator = script(
      "emulate", "echo \"emulate $*\" >>'" + log.string() + "'\nexec \"$@\"");
  write_project(FIXTURE_SUITE,
                "golden_discover_tests(suite TEST_PREFIX pre. TEST_SUFFIX "
                ".post EXTRA_ARGS --test-threads 1 LABELS slow \"x;y\" "
                "PROPERTIES TIMEOUT 42 ENVIRONMENT \"A=1;B=2\" "
                "ENVIRONMENT_MODIFICATION C=set:3 SOURCE_DIR " +
                    bracket(PROJECT_SOURCE) + ")",
                "set(CMAKE_TEST_LAUNCHER " + bracket(launcher) +
                    " --tag)\nset(CMAKE_CROSSCOMPILING_EMULATOR " +
                    bracket(emulator) + ")\n");
  configure();

  std::string expected;
  for (const std::string& name : listed_cases()) {
    expected += "pre." + name + ".post | " + launcher.string() + " | --tag | " +
                emulator.string() + " | " + FIXTURE_SUITE + " | --exact | " +
                name +
                " | --test-threads | 1\n"
                "  ENVIRONMENT=A=1,B=2\n"
                "  ENVIRONMENT_MODIFICATION=C=set:3,GOLDEN_CASE_TIMEOUT=set:32,"
                "GOLDEN_DIFF=set:1,GOLDEN_CASE_OUTPUT_LIMIT=set:1G\n"
                "  FAIL_REGULAR_EXPRESSION=\"event\": \"started\", "
                "\"test_count\": 0 },\nrunning 0 tests\n\n"
                "  LABELS=golden,slow,x,y\n"
                "  TIMEOUT=42.0\n" +
                timeout_signal_properties() +
                "  WORKING_DIRECTORY=" + kBuild.string() + "\n";
    // From CMake 3.30 on, ctest shows the case's place in the source too.
    if (ctest_at_least(3, 30)) {
      expected += "  DEF_SOURCE_LINE=" + std::string(SUITE_SOURCE) + ":" +
                  line_of_case(name) + "\n";
    }
  }
  EXPECT_EQ(registered(), expected);

  // Both listings went through the launcher and the emulator.
  const std::string suite = FIXTURE_SUITE;
  EXPECT_EQ(read_file(log), "launch " + emulator.string() + " " + suite +
                                " --list\n" + "emulate " + suite + " --list\n" +
                                "launch " + emulator.string() + " " + suite +
                                " --list --format json -Z unstable-options\n" +
                                "emulate " + suite +
                                " --list --format json -Z unstable-options\n");

  // IDEs find each case where it stands; ctest shows this property only
  // from CMake 3.30 on, so the registering script tells.
  const std::string tests = read_file(kBuild / "suite_golden_1_tests.cmake");
  for (const std::string& name : e2e::suite_case_names()) {
    const std::string property = "  DEF_SOURCE_LINE [=[" +
                                 std::string(SUITE_SOURCE) + ":" +
                                 line_of_case(name) + "]=]\n";
    EXPECT_NE(tests.find(property), std::string::npos) << property;
  }
  // From CMake 3.27 on, CTest's own timeout first sends SIGTERM, which the
  // suite handles, and gives it time to clean up.
  EXPECT_NE(tests.find("if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.27)\n"
                       "  set_tests_properties("),
            std::string::npos);
  EXPECT_NE(tests.find(" PROPERTIES\n    TIMEOUT_SIGNAL_NAME SIGTERM "
                       "TIMEOUT_SIGNAL_GRACE_PERIOD 5)\nendif()\n"),
            std::string::npos);
}

// A hung tool fails its test with the suite's own message, at the deadline
// the test got below its TIMEOUT, or at the user's, which wins from the
// environment of the ctest call or from PROPERTIES. Nothing is left: no
// home (TearDown), and no tool, which would keep the side channel open,
// and so this test waiting, for two minutes.
TEST_F(DiscoverTestsTest, AHungToolFailsItsTestWithTheSuitesMessage) {
  tool_.on("'list'", "sleep 120");
  tool_.write(kProject / "target/debug/morl");
  const struct {
    const char* properties;
    const char* ctest_env;  // empty: none
    int deadline;
  } rows[] = {
      {"TIMEOUT 12", "", 2},
      {"TIMEOUT 5", "", 1},
      {"TIMEOUT 12", "GOLDEN_CASE_TIMEOUT=1", 1},
      {"TIMEOUT 12 ENVIRONMENT \"A=1;GOLDEN_CASE_TIMEOUT=1\"", "", 1},
      {"TIMEOUT 12 ENVIRONMENT_MODIFICATION GOLDEN_CASE_TIMEOUT=set:1", "", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.properties) + " " + row.ctest_env);
    fs::remove_all(kBuild);
    write_project(FIXTURE_SUITE, "golden_discover_tests(suite PROPERTIES " +
                                     std::string(row.properties) + ")");
    configure();
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")),
                                    "TMPDIR=" + temp_dir().string()};
    if (*row.ctest_env != '\0') env.emplace_back(row.ctest_env);
    const auto start = std::chrono::steady_clock::now();
    const ProcessRun run =
        e2e::run_process({CTEST_COMMAND, "--test-dir", kBuild.string(), "-R",
                          "^golden_list_empty$", "--output-on-failure"},
                         env);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(60));
    EXPECT_EQ(run.exit_status, 8) << run.out;
    const std::string n = std::to_string(row.deadline);
    EXPECT_NE(run.out.find("failed to run morl.sh list: Error { kind: "
                           "TimedOut, text: \"the tool did not end within " +
                           n + " s (GOLDEN_CASE_TIMEOUT=" + n + ")"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Timeout"), std::string::npos) << run.out;
  }
}

// A tool that writes without end fails its test with the suite's own
// message, at the 1 GiB the test got or at the user's limit, which wins
// from the environment of the ctest call or from PROPERTIES; the suite's
// memory stays within the limit and a margin, and nothing is left: no home
// (TearDown) and no tool, which would keep the side channel open.
TEST_F(DiscoverTestsTest, AToolWritingWithoutEndFailsItsTestAtTheLimit) {
  tool_.on("'list'", "exec yes");
  tool_.write(kProject / "target/debug/morl");
  const struct {
    const char* properties;
    const char* ctest_env;  // empty: none
    const char* limit;
    const char* shown;
  } rows[] = {
      {"", "", "1G", "1 GiB"},
      {"", "GOLDEN_CASE_OUTPUT_LIMIT=1K", "1K", "1 KiB"},
      {"ENVIRONMENT \"A=1;GOLDEN_CASE_OUTPUT_LIMIT=2K\"", "", "2K", "2 KiB"},
      {"ENVIRONMENT_MODIFICATION GOLDEN_CASE_OUTPUT_LIMIT=set:3000", "", "3000",
       "3000 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.properties) + " " + row.ctest_env);
    fs::remove_all(kBuild);
    write_project(FIXTURE_SUITE,
                  "golden_discover_tests(suite " +
                      (*row.properties == '\0'
                           ? std::string()
                           : "PROPERTIES " + std::string(row.properties)) +
                      ")");
    configure();
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")),
                                    "TMPDIR=" + temp_dir().string()};
    if (*row.ctest_env != '\0') env.emplace_back(row.ctest_env);
    const auto start = std::chrono::steady_clock::now();
    const ProcessRun run =
        e2e::run_process({CTEST_COMMAND, "--test-dir", kBuild.string(), "-R",
                          "^golden_list_empty$", "--output-on-failure"},
                         env);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(60));
    EXPECT_EQ(run.exit_status, 8) << run.out;
    EXPECT_NE(run.out.find("failed to run morl.sh list: Error { kind: "
                           "OutOfMemory, text: \"the tool wrote more than " +
                           std::string(row.shown) +
                           " (GOLDEN_CASE_OUTPUT_LIMIT=" + row.limit +
                           ") to its standard output and error; it was "
                           "ended with everything it started after "),
              std::string::npos)
        << run.out.substr(0, 4000);
  }
  // The largest that any process waited for so far reached: the suite's
  // under 1 GiB, and nothing here comes near that otherwise. A sanitizer's
  // runtime keeps shadow memory for what the suite touches (several times
  // the gibibyte under ThreadSanitizer), so the bound holds without one.
  if (runner::kSanitizerRuntime == runner::SanitizerRuntime::none) {
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, (1 << 20) + (256 << 10)) << "KiB";
  }
}

// The deadline handed to a test is its TIMEOUT minus 10 s, and never below
// 1 s, the least GOLDEN_CASE_TIMEOUT the suite takes: a short TIMEOUT must
// not hand a value that stops the run before any case.
TEST_F(DiscoverTestsTest, TheHandedDeadlineIsAtLeastOneSecond) {
  const fs::path suite =
      script("suite", "[ \"$1\" = --list ] && echo 'only: test'\nexit 0");
  const struct {
    const char* timeout;
    const char* handed;
  } rows[] = {{"1", "1"}, {"5", "1"}, {"10.5", "1"}, {"11", "1"}, {"12", "2"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.timeout);
    fs::remove_all(kBuild);
    write_project(suite, "golden_discover_tests(suite PROPERTIES TIMEOUT " +
                             std::string(row.timeout) + ")");
    configure();
    const std::string shown = registered();
    // The other settings handed over follow it on the same line.
    EXPECT_NE(
        shown.find("\n  ENVIRONMENT_MODIFICATION=GOLDEN_CASE_TIMEOUT=set:" +
                   std::string(row.handed) + ","),
        std::string::npos)
        << shown;
  }
}

// A failed output comparison shows its difference from the golden file in
// CTest's output without any setting; GOLDEN_DIFF of the user's, in the
// environment of the ctest call or in PROPERTIES, wins.
TEST_F(DiscoverTestsTest, CTestShowsTheDifferenceUnlessTheUserSaysOtherwise) {
  tool_.on("'list'", "printf 'no morls\\nat all\\n'; echo 'No morls.' >&2");
  tool_.write(kProject / "target/debug/morl");
  constexpr std::string_view kDifference =
      "difference (golden file -> tool output), 2 lines added, 1 removed:\n"
      "--- tests/golden/morl/list_empty.stdout (14 bytes)\n"
      "+++ morl.sh list (16 bytes)\n"
      "@@ -1 +1,2 @@\n"
      "-no morls here\n"
      "+no morls\n"
      "+at all\n";
  const struct {
    const char* properties;
    const char* ctest_env;  // empty: none
    bool shown;
  } rows[] = {
      {"", "", true},
      {"", "GOLDEN_DIFF=0", false},
      {"", "GOLDEN_DIFF=", false},
      {"PROPERTIES ENVIRONMENT \"A=1;GOLDEN_DIFF=0\"", "", false},
      {"PROPERTIES ENVIRONMENT_MODIFICATION GOLDEN_DIFF=set:0", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.properties) + " " + row.ctest_env);
    fs::remove_all(kBuild);
    write_project(FIXTURE_SUITE, "golden_discover_tests(suite " +
                                     std::string(row.properties) + ")");
    configure();
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")),
                                    "TMPDIR=" + temp_dir().string()};
    if (*row.ctest_env != '\0') env.emplace_back(row.ctest_env);
    const ProcessRun run =
        e2e::run_process({CTEST_COMMAND, "--test-dir", kBuild.string(), "-R",
                          "^golden_list_empty$", "--output-on-failure"},
                         env);
    EXPECT_EQ(run.exit_status, 8) << run.out;
    // The report itself is there either way.
    EXPECT_NE(run.out.find("assertion `left == right` failed\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(kDifference) != std::string::npos, row.shown)
        << run.out;
  }
}

// True when process `pid` runs: it exists and is not a zombie.
bool alive(const std::string& pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() &&
         stat[name_end + 2] != 'Z';
}

// A test whose TIMEOUT runs out before the suite's own deadline (the
// user's, here longer than TIMEOUT): from CMake 3.27 on CTest first sends
// SIGTERM, as the registered tests ask, and the suite ends its tool and
// removes its home within the grace period, then ends by that signal.
// Nothing is left: no home (TearDown), and no tool. A launcher between
// CTest and the suite hands the signal on and tells how the suite ended.
TEST_F(DiscoverTestsTest, CTestsOwnTimeoutEndsTheSuiteWithSigterm) {
  if (!ctest_at_least(3, 27)) {
    const auto [major, minor] = ctest_version();
    GTEST_SKIP() << "CTest " << major << "." << minor
                 << " kills a test whose time runs out at once; the "
                    "TIMEOUT_SIGNAL_NAME that lets the suite clean up comes "
                    "with 3.27";
  }
  const fs::path pid_file = kScratch / "tool.pid";
  tool_.on("'list'", "echo $$ >'" + pid_file.string() + "'; exec sleep 120");
  tool_.write(kProject / "target/debug/morl");
  const fs::path log = kScratch / "launcher.log";
  const fs::path launcher =
      script("launch",
             "\"$@\" & child=$!\n"
             "trap 'echo TERM >>\"" +
                 log.string() +
                 "\"; kill -TERM \"$child\"' TERM\n"
                 "wait \"$child\"\n"
                 "wait \"$child\"\necho \"status $?\" >>\"" +
                 log.string() + "\"");
  write_project(FIXTURE_SUITE,
                "golden_discover_tests(suite PROPERTIES TIMEOUT 3 "
                "ENVIRONMENT_MODIFICATION GOLDEN_CASE_TIMEOUT=set:100)",
                "set(CMAKE_TEST_LAUNCHER " + bracket(launcher) + ")\n");
  configure();
  const auto start = std::chrono::steady_clock::now();
  const ProcessRun run =
      ctest({"-R", "^golden_list_empty$", "--output-on-failure"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_status, 8) << run.out;
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"(golden_list_empty \.+\*\*\*Timeout)")))
      << run.out;
  // The listings went through the launcher first; the case's run got
  // SIGTERM and ended by it (143), within the grace period.
  EXPECT_TRUE(read_file(log).ends_with("status 0\nTERM\nstatus 143\n"))
      << read_file(log);
  const std::string pid = read_file(pid_file);
  ASSERT_FALSE(pid.empty()) << "the tool never ran";
  EXPECT_FALSE(alive(pid.substr(0, pid.find('\n')))) << "the tool was left";
}

TEST_F(DiscoverTestsTest, PassingFailingAndVanishedCasesEndTheirTests) {
  tool_.on("'stop --all'", "exit 1");
  tool_.write(kProject / "target/debug/morl");
  // A case that the list still names but the executable no longer has.
  const fs::path suite =
      script("suite", "'" + std::string(FIXTURE_SUITE) +
                          "' \"$@\" || exit\n"
                          "if [ \"$*\" = --list ]; then echo "
                          "'golden_vanished: test'; fi");
  write_project(suite, "golden_discover_tests(suite)");
  configure();

  // The nine known cases and the vanished one, numbered as in the whole
  // list, which may hold other cases too.
  const std::vector<std::string>& listed = listed_cases();
  const std::string stop_all = std::to_string(
      std::ranges::find(listed, "golden_stop_all") - listed.begin() + 1);
  const std::string vanished = std::to_string(listed.size() + 1);
  const ProcessRun all = ctest({"-j2", "-R", known_tests("golden_vanished")});
  EXPECT_EQ(all.exit_status, 8) << all.out << all.err;
  EXPECT_EQ(read_file(kBuild / "Testing/Temporary/LastTestsFailed.log"),
            stop_all + ":golden_stop_all\n" + vanished + ":golden_vanished\n")
      << all.out;
  EXPECT_NE(all.out.find("80% tests passed, 2 tests failed out of 10"),
            std::string::npos)
      << all.out;
  // The vanished case exits 0: its header fails it.
  EXPECT_TRUE(std::regex_search(
      all.out, std::regex("Test #" + vanished +
                          R"(: golden_vanished \.+\*\*\*Failed  Error )"
                          R"(regular expression found in output\.)")))
      << all.out;

  const ProcessRun one = ctest({"-R", "^golden_setup$"});
  EXPECT_EQ(one.exit_status, 0) << one.out;
  EXPECT_NE(one.out.find("100% tests passed, 0 tests failed out of 1"),
            std::string::npos)
      << one.out;
}

TEST_F(DiscoverTestsTest, FailedListingNamesExecutableStatusAndOutput) {
  const fs::path suite =
      script("suite", "echo 'listed half'\necho 'gave up' >&2\nexit 3");
  write_project(suite, "golden_discover_tests(suite)");
  configure();

  const ProcessRun listed = ctest({"-N"});
  EXPECT_NE(listed.exit_status, 0);
  const std::string message =
      "golden_discover_tests: listing the cases of " + suite.string() +
      " failed with exit status 3. Command: " + suite.string() +
      " --list Standard output: listed half Standard error: gave up ";
  EXPECT_NE(squeeze(listed.err).find(message), std::string::npos) << listed.err;
}

TEST_F(DiscoverTestsTest, ListingThatTakesTooLongStops) {
  const fs::path suite = script("suite", "exec sleep 30");
  write_project(suite, "golden_discover_tests(suite DISCOVERY_TIMEOUT 1)");
  configure();

  const ProcessRun listed = ctest({"-N"});
  EXPECT_NE(listed.exit_status, 0);
  EXPECT_NE(squeeze(listed.err)
                .find("golden_discover_tests: listing the cases of " +
                      suite.string() +
                      " failed (Process terminated due to timeout). "),
            std::string::npos)
      << listed.err;
}

TEST_F(DiscoverTestsTest, NamesSurviveAsTheyAre) {
  const fs::path suite = script("suite",
                                "[ \"$1\" = --list ] && printf '%s\\n' "
                                "'a]=]b: test' 'c;d: test' 'e f: test' "
                                "'not a case' 'g: benchmark'\nexit 0");
  // An include file after the module's sees the test list.
  const fs::path listed = kScratch / "listed.txt";
  write_file(kSource / "after.cmake",
             "file(WRITE " + bracket(listed) + " \"${listed}\")\n");
  write_project(suite,
                "golden_discover_tests(suite TEST_LIST listed)\n"
                "set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "
                "${CMAKE_SOURCE_DIR}/after.cmake)");
  configure();

  // Every test, whatever its name, gets its deadline below TIMEOUT,
  // shows the difference of a failed output, and gets the output limit.
  const std::string properties =
      "  ENVIRONMENT_MODIFICATION=GOLDEN_CASE_TIMEOUT=set:290,GOLDEN_DIFF=set:"
      "1,GOLDEN_CASE_OUTPUT_LIMIT=set:1G\n"
      "  FAIL_REGULAR_EXPRESSION=\"event\": \"started\", \"test_count\": 0 "
      "},\nrunning 0 tests\n\n"
      "  LABELS=golden\n"
      "  TIMEOUT=300.0\n" +
      timeout_signal_properties() + "  WORKING_DIRECTORY=" + kBuild.string() +
      "\n";
  std::string expected;
  for (const char* name : {"a]=]b", "c;d", "e f"}) {
    expected += std::string(name) + " | " + suite.string() + " | --exact | " +
                name + "\n" + properties;
  }
  EXPECT_EQ(registered(), expected);
  EXPECT_EQ(read_file(listed), "a]=]b;c\\;d;e f");
}

TEST_F(DiscoverTestsTest, ListingWithoutCasesFailsInsteadOfRunningNothing) {
  const fs::path suite = script(
      "suite",
      "[ \"$1\" = --list ] && printf '\\n0 tests, 0 benchmarks\\n'\nexit 0");
  write_project(suite, "golden_discover_tests(suite)");
  configure();

  EXPECT_EQ(registered(), placeholder("suite_NOT_LISTED",
                                      suite.string() + " --list names no case",
                                      "  LABELS=golden\n"));
  const ProcessRun run = ctest({"-L", "golden"});
  EXPECT_EQ(run.exit_status, 8) << run.out << run.err;
  EXPECT_EQ(read_file(kBuild / "Testing/Temporary/LastTestsFailed.log"),
            "1:suite_NOT_LISTED\n");
}

// Every filter that the README offers for the cases fails while the
// executable is missing: the names of the last list and of the source stand
// in for the cases, with their labels and properties.
TEST_F(DiscoverTestsTest, MissingExecutableFailsEveryFilterOfTheCases) {
  const fs::path suite =
      script("suite", "[ \"$1\" = --list ] && echo 'golden_old: test'\nexit 0");
  write_project(suite,
                "golden_discover_tests(suite LABELS slow PROPERTIES TIMEOUT 42 "
                "CASE_SOURCES " +
                    bracket(SUITE_SOURCE) + ")");
  configure();
  EXPECT_NE(ctest({"-N"}).out.find("Test #1: golden_old\n"), std::string::npos);
  fs::remove(suite);

  std::vector<std::string> names = cases_in_source_order();
  names.insert(names.begin(), "golden_old");
  std::string expected;
  std::string all_failed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected += placeholder(
        names[i], suite.string() + " is not built; build the target suite",
        "  LABELS=golden,slow\n  TIMEOUT=42.0\n");
    all_failed += std::to_string(i + 1) + ":" + names[i] + "\n";
  }
  EXPECT_EQ(registered(), expected);

  const std::string setup =
      std::to_string(std::ranges::find(names, "golden_setup") - names.begin() +
                     1) +
      ":golden_setup\n";
  const struct {
    std::vector<std::string> filter;
    std::string failed;
  } cases[] = {
      {{}, all_failed},
      {{"-L", "golden"}, all_failed},
      {{"-L", "slow"}, all_failed},
      {{"-R", "^golden_setup$"}, setup},
      {{"-R", "^golden_old$"}, "1:golden_old\n"},
  };
  for (const auto& [filter, failed] : cases) {
    std::vector<std::string> args = filter;
    args.insert(args.begin(), {"-j2", "--output-on-failure"});
    const ProcessRun run = ctest(args);
    const std::string shown = ::testing::PrintToString(filter);
    EXPECT_EQ(run.exit_status, 8) << shown << run.out << run.err;
    EXPECT_EQ(read_file(kBuild / "Testing/Temporary/LastTestsFailed.log"),
              failed)
        << shown;
    EXPECT_NE(squeeze(run.out).find(
                  "golden_discover_tests: no case of suite ran: " +
                  suite.string() + " is not built; build the target suite"),
              std::string::npos)
        << shown << run.out;
  }
}

// A list cut short (an interrupted build or ctest, a full disk) is replaced
// by the first ctest after it, which lists the cases anew and runs their
// tests. Cut in the middle of a command, it must not stop CTest with a parse
// error. The list is newer than the executable, so nothing else lists anew.
TEST_F(DiscoverTestsTest, CutShortListIsListedAnewByTheNextCtest) {
  const fs::path suite = script(
      "suite",
      "[ \"$1\" = --list ] && for i in $(seq 40); do echo \"case_$i: test\"; "
      "done\nexit 0");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(suite, past);
  write_project(suite, "golden_discover_tests(suite)");
  configure();
  const fs::path list = kBuild / "suite_golden_1_tests.cmake";
  EXPECT_NE(ctest({"-N"}).out.find("#1: case_1\n"), std::string::npos);
  const std::string whole = read_file(list);
  ASSERT_GT(whole.size(), 3800u);
  const struct {
    const char* label;
    std::size_t kept;
  } rows[] = {{"emptied", 0},
              {"200 bytes kept", 200},
              {"3800 bytes kept", 3800},
              {"cut inside its last line", whole.size() - 5},
              {"without its last line break", whole.size() - 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    write_file(list, whole.substr(0, row.kept));

    const ProcessRun run = ctest({"-L", "golden"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("100% tests passed, 0 tests failed out of 40\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(list), whole);
    const std::string registered_now = registered();
    EXPECT_EQ(registered_now.substr(0, registered_now.find('\n')),
              "case_1 | " + suite.string() + " | --exact | case_1");
    EXPECT_EQ(read_file(list), whole);
  }
}

// CTests started together after a link all list anew, and each of them
// registers every case: none reads a list that another is writing. A large
// property in every test makes the list long to write.
TEST_F(DiscoverTestsTest, ConcurrentRunsAfterALinkAllRegisterEveryCase) {
  const fs::path suite = kScratch / "suite";
  fs::copy_file(FIXTURE_SUITE, suite);
  write_project(suite,
                "golden_discover_tests(suite PROPERTIES ENVIRONMENT "
                "PAD=" +
                    std::string(100000, 'x') + ")");
  configure();

  const std::vector<std::string> env = {
      "PATH=" + std::string(std::getenv("PATH")),
      "TMPDIR=" + temp_dir().string()};
  const std::vector<std::vector<std::string>> runs = {
      {"-N"}, {"-N"}, {"-R", "^golden_setup$"}};
  for (int round = 0; round < 8; ++round) {
    fs::last_write_time(suite, fs::file_time_type::clock::now());
    std::vector<e2e::StartedProcess> started;
    for (std::vector<std::string> args : runs) {
      args.insert(args.begin(), {CTEST_COMMAND, "--test-dir", kBuild.string()});
      started.push_back(e2e::start_process(args, env));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ProcessRun run = e2e::finish_process(started[i]);
      const std::string ends =
          runs[i][0] == "-N"
              ? "\nTotal Tests: " + std::to_string(listed_cases().size()) + "\n"
              : "100% tests passed, 0 tests failed out of 1\n";
      EXPECT_EQ(run.exit_status, 0) << "round " << round << run.out << run.err;
      EXPECT_NE(run.out.find(ends), std::string::npos)
          << "round " << round << run.out << run.err;
    }
  }
}

TEST_F(DiscoverTestsTest, ListsAnewOnlyWhenTheExecutableIsNewer) {
  const auto list_of = [](std::string_view name) {
    return "[ \"$1\" = --list ] && echo '" + std::string(name) +
           ": test'\nexit 0";
  };
  const fs::path suite = script("suite", list_of("first"));
  write_project(suite, "golden_discover_tests(suite)");
  configure();
  EXPECT_NE(ctest({"-N"}).out.find("Test #1: first\n"), std::string::npos);

  // An executable older than the list is not asked again.
  script("suite", list_of("second"));
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(suite, now - std::chrono::hours(1));
  EXPECT_NE(ctest({"-N"}).out.find("Test #1: first\n"), std::string::npos);

  fs::last_write_time(suite, now + std::chrono::hours(1));
  EXPECT_NE(ctest({"-N"}).out.find("Test #1: second\n"), std::string::npos);
}

// Discovery settings changed by a reconfigure alone (no new executable)
// rename the tests and change their commands at the next ctest.
TEST_F(DiscoverTestsTest, ReconfiguredSettingsTakeEffectWithoutARebuild) {
  const fs::path suite =
      script("suite", "[ \"$1\" = --list ] && echo 'first: test'\nexit 0");
  fs::last_write_time(suite,
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_project(suite, "golden_discover_tests(suite TEST_PREFIX a_)");
  configure();
  EXPECT_EQ(registered().substr(0, registered().find('\n')),
            "a_first | " + suite.string() + " | --exact | first");

  write_project(suite,
                "golden_discover_tests(suite TEST_PREFIX b_ EXTRA_ARGS -q)");
  configure();
  const std::string now = registered();
  EXPECT_EQ(now.substr(0, now.find('\n')),
            "b_first | " + suite.string() + " | --exact | first | -q");
}

// A new list replaces the old one by a rename, never by writing into it: a
// second name of the old file keeps the old list whole.
TEST_F(DiscoverTestsTest, TheListChangesOnlyByRename) {
  const auto list_of = [](std::string_view name) {
    return "[ \"$1\" = --list ] && echo '" + std::string(name) +
           ": test'\nexit 0";
  };
  const fs::path suite = script("suite", list_of("first"));
  fs::last_write_time(suite,
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_project(suite, "golden_discover_tests(suite)");
  configure();
  ASSERT_NE(ctest({"-N"}).out.find("Test #1: first\n"), std::string::npos);
  const fs::path list = kBuild / "suite_golden_1_tests.cmake";
  const std::string old_list = read_file(list);
  fs::create_hard_link(list, kScratch / "old_list");

  script("suite", list_of("second"));
  fs::last_write_time(suite,
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_NE(ctest({"-N"}).out.find("Test #1: second\n"), std::string::npos);
  EXPECT_EQ(read_file(kScratch / "old_list"), old_list);
  EXPECT_NE(read_file(list), old_list);
}

TEST_F(DiscoverTestsTest, PostBuildListsRightAfterTheLink) {
  // A real target this time: a program that hands over to the fixture
  // suite.
  write_file(kSource / "suite.cpp",
             "#include <unistd.h>\n"
             "int main(int, char** argv) {\n"
             "  execv(\"" +
                 std::string(FIXTURE_SUITE) +
                 "\", argv);\n"
                 "  return 127;\n"
                 "}\n");
  write_file(kSource / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(discover CXX)\n"
             "enable_testing()\n"
             "include(" +
                 bracket(DISCOVER_MODULE) +
                 ")\n"
                 "add_executable(suite suite.cpp)\n"
                 "golden_discover_tests(suite DISCOVERY_MODE POST_BUILD)\n");
  configure({"-DCMAKE_CXX_COMPILER=" + std::string(CXX_COMPILER),
             "-DCMAKE_MAKE_PROGRAM=" + std::string(MAKE_PROGRAM)});

  // Not built yet, and no case name known: one test fails and says so,
  // under the label of the cases.
  const ProcessRun before = ctest({"-N"});
  EXPECT_NE(before.out.find("Test #1: suite_NOT_BUILT\n"), std::string::npos)
      << before.out;
  const ProcessRun labelled = ctest({"-L", "golden"});
  EXPECT_EQ(labelled.exit_status, 8) << labelled.out << labelled.err;
  EXPECT_EQ(read_file(kBuild / "Testing/Temporary/LastTestsFailed.log"),
            "1:suite_NOT_BUILT\n");

  const ProcessRun built = run({CMAKE_COMMAND, "--build", kBuild.string()});
  ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
  const ProcessRun after = ctest({"-N"});
  std::string expected;
  std::string all_failed;
  int number = 0;
  // CTest aligns the numbers to the widest.
  const std::size_t width = std::to_string(listed_cases().size()).size();
  for (const std::string& name : listed_cases()) {
    const std::string shown = std::to_string(++number);
    expected += "  Test " + std::string(width - shown.size(), ' ') + "#" +
                shown + ": " + name + "\n";
    all_failed += shown + ":" + name + "\n";
  }
  EXPECT_NE(after.out.find(expected +
                           "\nTotal Tests: " + std::to_string(number) + "\n"),
            std::string::npos)
      << after.out;

  // A list cut short after the build is listed anew by the next ctest,
  // which registers every case: building again would not, with nothing to
  // link.
  const fs::path list = kBuild / "suite_golden_1_tests.cmake";
  const std::string whole = read_file(list);
  ASSERT_FALSE(whole.empty());
  write_file(list, whole.substr(0, whole.size() / 2));
  const ProcessRun relisted = ctest({"-N"});
  EXPECT_NE(relisted.out.find(
                expected + "\nTotal Tests: " + std::to_string(number) + "\n"),
            std::string::npos)
      << relisted.out;
  EXPECT_EQ(read_file(list), whole);

  // A listing that fails after a later link fails the build, and the list
  // from before that link is not run: its cases fail.
  write_file(kSource / "suite.cpp", "int main() { return 3; }\n");
  const ProcessRun rebuilt = run({CMAKE_COMMAND, "--build", kBuild.string()});
  EXPECT_NE(rebuilt.exit_status, 0) << rebuilt.out;
  const ProcessRun stale = ctest({"-L", "golden", "--output-on-failure"});
  EXPECT_EQ(stale.exit_status, 8) << stale.out << stale.err;
  EXPECT_EQ(read_file(kBuild / "Testing/Temporary/LastTestsFailed.log"),
            all_failed);
  EXPECT_NE(squeeze(stale.out).find("golden_discover_tests: no case of suite "
                                    "ran: the cases of " +
                                    (kBuild / "suite").string() +
                                    " were not listed after its last build; "
                                    "build the target suite again"),
            std::string::npos)
      << stale.out;
}

}  // namespace
