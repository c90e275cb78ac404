// End-to-end tests of the golden update mode (GOLDEN_UPDATE): the fixture
// build of the suite runs against a fake tool that no longer does what the
// fixture's golden files record, and the tests look at what the run wrote
// into the golden directory, what it said on standard error, and its report
// and exit status.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::Act;
using e2e::FakeMorl;
using e2e::ProcessRun;
using e2e::read_file;
using e2e::write_file;

const fs::path kProject = FIXTURE_PROJECT;
const fs::path kSource = SUITE_SOURCE;
const fs::path kGoldenDir = kProject / "tests/golden/morl";
const fs::path kScratch = SCRATCH_ROOT;
constexpr std::string_view kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";
constexpr std::string_view kCiWarning =
    "warning: GOLDEN_UPDATE=1 refused under CI, the golden files are only "
    "verified (GOLDEN_UPDATE=force overrides this)\n";

// Every file of the golden directory with its content.
std::map<std::string, std::string> golden_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    std::error_code error;  // links in a loop lead to no file
    files[entry.path().filename().string()] =
        entry.is_regular_file(error) ? read_file(entry.path()) : "<not a file>";
  }
  return files;
}

// `text`'s lines in byte order: cases running at once announce their
// updates in any order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string mask(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"),
                            "(<tid>) panicked");
  text = std::regex_replace(text, std::regex(R"(golden_morl\.cpp:\d+:\d+:)"),
                            "golden_morl.cpp:<pos>:");
  return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"),
                            "finished in <time>");
}

// The report of a run of the nine known cases (`count` 9), or of
// golden_list_empty alone (1), all passing.
std::string all_passed(int count) {
  std::string report = "\nrunning " + std::to_string(count) + " test" +
                       (count == 1 ? "" : "s") + "\n";
  for (const std::string& name : e2e::suite_case_names()) {
    if (count == 1 && name != "golden_list_empty") continue;
    report += "test " + name + " ... ok\n";
  }
  return report + "\ntest result: ok. " + std::to_string(count) +
         " passed; 0 failed; 0 ignored; 0 measured; " +
         e2e::filtered_out(FIXTURE_SUITE, 9 - static_cast<std::size_t>(count)) +
         " filtered out; finished in <time>\n\n";
}

class GoldenUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    fs::create_directories(temp_dir());
  }
  void TearDown() override { fs::remove_all(kScratch); }

  static fs::path temp_dir() { return kScratch / "tmp"; }

  // Runs the fixture suite with `args` in an environment of PATH, the
  // temporary directory and `env` (no CI variable unless `env` has one), and
  // checks that no home was left behind. With `merge_streams`, standard
  // error goes onto standard output's pipe, as on a terminal.
  ProcessRun run(std::vector<std::string> args, std::vector<std::string> env,
                 bool merge_streams = false) {
    if (write_tool_) tool_.install(kProject);
    args.insert(args.begin(), FIXTURE_SUITE);
    env.push_back("PATH=" + std::string(std::getenv("PATH")));
    for (const std::string& entry : e2e::temp_dir_environment(temp_dir())) {
      env.push_back(entry);
    }
    ProcessRun result = merge_streams ? e2e::run_process_merged(args, env)
                                      : e2e::run_process(args, env);
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    return result;
  }

  // golden_list_empty's tool prints what the golden files record but exits
  // with 3: only the exit-code file differs.
  static Act list_exits_3() {
    return Act().out("no morls here\n").err("No morls.\n").exit(3);
  }

  FakeMorl tool_;
  bool write_tool_ = true;  // false: leave the default tool path empty
};

TEST_F(GoldenUpdateTest, RewritesWhatDiffersCreatesWhatIsMissingKeepsTheRest) {
  // Four cases differ from their files, in parallel; one file is missing.
  tool_.on({"list"}, Act().out("two\nmorls\n").err("No morls.\n").exit(3));
  tool_.on({"session-resume"}, Act().exit(0));
  tool_.on({"stop", "--all"}, Act().exit(0));
  fs::remove(kGoldenDir / "setup.exitcode");
  // A file that matches in value but not in bytes is no difference.
  write_file(kGoldenDir / "unknown_cmd.exitcode", " +2 ");
  const auto long_ago =
      fs::file_time_type::clock::now() - std::chrono::hours(24);
  std::map<std::string, fs::file_time_type> times;  // as the system keeps them
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    fs::last_write_time(entry.path(), long_ago);
    times[entry.path().filename().string()] = fs::last_write_time(entry.path());
  }
  std::map<std::string, std::string> expected = golden_files();
  expected["list_empty.exitcode"] = "3\n";
  expected["list_empty.stdout"] = "two\nmorls\n";
  expected["session_resume_empty.exitcode"] = "0\n";
  expected["stop_all.exitcode"] = "0\n";
  expected["setup.exitcode"] = "0\n";

  std::vector<std::string> args = e2e::known_cases();
  args.insert(args.end(), {"--test-threads", "9", "-q"});
  const ProcessRun updated = run(args, {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(updated.exit_status, 0) << updated.out;
  EXPECT_EQ(mask(updated.out),
            "\nrunning 9 tests\n.........\ntest result: ok. 9 passed; 0 "
            "failed; 0 ignored; 0 measured; " +
                e2e::filtered_out(FIXTURE_SUITE, 0) +
                " filtered out; finished in <time>\n\n");
  EXPECT_EQ(
      sorted_lines(updated.err),
      (std::vector<std::string>{
          "created tests/golden/morl/setup.exitcode (0)",
          "updated tests/golden/morl/list_empty.exitcode (0 -> 3)",
          "updated tests/golden/morl/list_empty.stdout (14 -> 10 bytes, 2 "
          "lines added, 1 removed)",
          "updated tests/golden/morl/session_resume_empty.exitcode (5 "
          "-> 0)",
          "updated tests/golden/morl/stop_all.exitcode (6 -> 0)"}));
  // Nothing else is there: no new file was left behind.
  EXPECT_EQ(golden_files(), expected);
  for (const char* kept : {"unknown_cmd.exitcode", "deliver.exitcode",
                           "stop_nonexistent.exitcode"}) {
    EXPECT_EQ(fs::last_write_time(kGoldenDir / kept), times[kept]) << kept;
  }

  // The updated files pass a plain run.
  args = e2e::known_cases();
  args.insert(args.end(), {"--test-threads", "1"});
  const ProcessRun verified = run(args, {});
  EXPECT_EQ(mask(verified.out), all_passed(9));
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.exit_status, 0);
}

#ifndef _WIN32
// Keeps new files out of a directory for its lifetime: permissions stop
// other users, and for the superuser the immutable attribute does, where the
// file system has one.
class LockedDirectory {
 public:
  explicit LockedDirectory(fs::path path) : path_(std::move(path)) {
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
    if (!locks()) immutable_ = shell("chattr +i '" + path_.string() + "'");
  }
  ~LockedDirectory() {
    if (immutable_) shell("chattr -i '" + path_.string() + "'");
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  }
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;

  // True when creating a file in the directory fails.
  bool locks() const {
    const fs::path probe = path_ / ".probe";
    std::FILE* file = std::fopen(probe.c_str(), "w");
    if (file == nullptr) return true;
    std::fclose(file);
    fs::remove(probe);
    return false;
  }

 private:
  static bool shell(const std::string& command) {
    return e2e::run_process({"/bin/sh", "-c", command + " 2>/dev/null"},
                            {"PATH=" + std::string(std::getenv("PATH"))})
               .exit_status == 0;
  }

  fs::path path_;
  bool immutable_ = false;
};

// Makes a file immutable for its lifetime, where the file system has the
// attribute and the process may set it (the superuser): nothing may rename
// another file over it.
class ImmutableFile {
 public:
  explicit ImmutableFile(fs::path path)
      : path_(std::move(path)), set_(shell("chattr +i", path_)) {}
  ~ImmutableFile() {
    if (set_) shell("chattr -i", path_);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  static bool shell(const std::string& command, const fs::path& path) {
    return e2e::run_process({"/bin/sh", "-c", command + " \"$1\" 2>/dev/null",
                             "sh", path.string()},
                            {"PATH=" + std::string(std::getenv("PATH"))})
               .exit_status == 0;
  }

  fs::path path_;
  bool set_;
};
#endif

TEST_F(GoldenUpdateTest, AFailedWriteFailsTheCaseAndKeepsTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits that keep new files out of "
                  "a directory for its owner";
#else
  tool_.on({"list"}, list_exits_3());
  const std::map<std::string, std::string> before = golden_files();
  const LockedDirectory locked(kGoldenDir);
  if (!locked.locks()) GTEST_SKIP() << "no way to lock the golden directory";

  const ProcessRun result =
      run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_TRUE(std::regex_search(
      mask(result.out),
      std::regex(R"(panicked at tests\\golden_morl\.cpp:<pos>:\nFailed to )"
                 R"(update \S+/list_empty\.exitcode: (Permission denied \(os )"
                 R"(error 13\)|Operation not permitted \(os error 1\))\n)")))
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(golden_files(), before);
#endif
}

// An update puts a new file in the old one's place and never writes into
// the old file: a run stopped at any point leaves every golden file whole,
// old or new. Another name of the old file (a hard link) shows it.
TEST_F(GoldenUpdateTest, AnUpdateReplacesTheFileInsteadOfWritingIntoIt) {
  tool_.on({"list"}, list_exits_3());
  const fs::path golden = kGoldenDir / "list_empty.exitcode";
  const fs::path old_name = kScratch / "old.exitcode";
  std::error_code error;
  fs::create_hard_link(golden, old_name, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();

  const ProcessRun result =
      run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err,
            "updated tests/golden/morl/list_empty.exitcode (0 -> 3)\n");
  EXPECT_EQ(read_file(golden), "3\n");
  EXPECT_EQ(read_file(old_name), "0\n");
  EXPECT_EQ(fs::hard_link_count(golden), 1u);
}

// The new file gets the old one's permission bits, whatever the umask
// gives a new file.
TEST_F(GoldenUpdateTest, AnUpdateKeepsThePermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no permission bits";
#endif
  const fs::path golden = kGoldenDir / "list_empty.exitcode";
  for (const fs::perms mode :
       {fs::perms(0640), fs::perms(0600), fs::perms(0755), fs::perms(0444)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"list"}, list_exits_3());
    fs::permissions(golden, mode);

    const ProcessRun result =
        run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(read_file(golden), "3\n");
    EXPECT_EQ(fs::status(golden).permissions(), mode);
    fs::permissions(golden, fs::perms(0644));
  }
}

// Run as root, an update gives the new file the old one's owner and group,
// and then its permission bits: a change of owner clears the set-user-ID
// and set-group-ID bits, which the old file's mode brings back.
TEST_F(GoldenUpdateTest, AnUpdateKeepsTheOwner) {
#ifdef _WIN32
  GTEST_SKIP() << "a new file on Windows belongs to the one who makes it";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser gives files away";
  const fs::path golden = kGoldenDir / "list_empty.exitcode";
  for (const fs::perms mode : {fs::perms(0644), fs::perms(06755)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"list"}, list_exits_3());
    ASSERT_EQ(::chown(golden.c_str(), 1234, 1235), 0);
    fs::permissions(golden, mode);

    const ProcessRun result =
        run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err,
              "updated tests/golden/morl/list_empty.exitcode (0 -> 3)\n");
    EXPECT_EQ(read_file(golden), "3\n");
    struct stat status {};
    ASSERT_EQ(::stat(golden.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 1235u);
    EXPECT_EQ(fs::status(golden).permissions(), mode);
  }
#endif
}

// Cases that fail for another reason than a golden file write none of
// theirs, although one of them differs, and fail as they do when verifying.
struct BlockedRow {
  const char* label;
  std::string case_name;
  std::vector<std::pair<std::vector<std::string>, Act>> tool_rules;
  std::string message;  // the failure, as verifying would report it
  bool stdout_is_directory = false;
  // Why the row cannot run on Windows; empty where it can.
  const char* posix_only = "";
};

// The system's words for reading a directory as a file.
#ifdef _WIN32
constexpr const char* kIsADirectory = "Access denied. (os error 5)";
#else
constexpr const char* kIsADirectory = "Is a directory (os error 21)";
#endif
constexpr const char* kNotRegular = "it is not a regular file";

TEST_F(GoldenUpdateTest, AnyOtherFailureOfACaseBlocksItsUpdates) {
  const BlockedRow rows[] = {
      {"a missing marker",
       "golden_list_empty",
       {{{"list"}, Act().out("no morls here\n").exit(3)}},
       "list_empty stderr should contain 'No morls.', got: "},
      {"a tool killed by a signal counts as -1",
       "golden_stop_all",
       {{{"stop", "--all"}, Act().crash(9)}},
       "assertion `left == right` failed: exit code mismatch for "
       "stop_all\n  left: -1\n right: 6",
       false,
       "Windows has no signals: a crashed tool ends with an exit code"},
      {"a pipeline's tool killed by a signal counts as bash reports it",
       "golden_deliver",
       {{{"deliver", "recvr", "senderid"}, Act().crash(11)}},
       "assertion `left == right` failed: exit code mismatch for "
       "deliver\n  left: 139\n right: 0",
       false,
       "Windows has no signals: a crashed tool ends with an exit code"},
      {"the other pipeline, a tool ended by SIGTERM",
       "golden_deliver_no_target",
       {{{"deliver", "nosuchid", "fromid"}, Act().crash(15)}},
       "assertion `left == right` failed: exit code mismatch for "
       "deliver_no_target\n  left: 143\n right: 3",
       false,
       "Windows has no signals: a crashed tool ends with an exit code"},
#ifdef _WIN32
      // An unhandled exception leaves an error status as the exit code.
      {"a tool ended by an exception",
       "golden_stop_all",
       {{{"stop", "--all"}, Act().crash(11)}},
       "assertion `left == right` failed: exit code mismatch for "
       "stop_all\n  left: -1073741819\n right: 6"},
      {"a pipeline's tool ended by an exception",
       "golden_deliver",
       {{{"deliver", "recvr", "senderid"}, Act().crash(11)}},
       "assertion `left == right` failed: exit code mismatch for "
       "deliver\n  left: -1073741819\n right: 0"},
#endif
      {"a missing ready file",
       "golden_setup",
       {{{"setup", "testid"}, Act().err("READY:testid\n").exit(2)}},
       "assertion failed: "
       "home.path().join(\".zub/morlery/testid/ready\").exists()"},
      {"an unreadable golden file",
       "golden_list_empty",
       {{{"list"}, list_exits_3()}},
       "Failed to read " +
           e2e::shown_golden_path(kProject, "list_empty.stdout") + ": " +
           kIsADirectory,
       true},
  };
  for (const BlockedRow& row : rows) {
    SCOPED_TRACE(row.label);
#ifdef _WIN32
    if (*row.posix_only != '\0') continue;
#endif
    e2e::reset_fixture_project(kProject);
    if (row.stdout_is_directory) {
      fs::remove(kGoldenDir / "list_empty.stdout");
      fs::create_directory(kGoldenDir / "list_empty.stdout");
    }
    tool_ = FakeMorl();
    for (const auto& [args, act] : row.tool_rules) tool_.on(args, act);
    const std::map<std::string, std::string> before = golden_files();

    const ProcessRun result =
        run({"--exact", row.case_name}, {"GOLDEN_UPDATE=force"});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(mask(result.out)
                  .find("panicked at tests\\golden_morl.cpp:<pos>:"
                        "\n" +
                        row.message),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(golden_files(), before);
  }
}

// How the variable and the CI variables decide, for a run of the one case
// golden_list_empty whose tool now exits 3.
struct ModeRow {
  const char* label;
  std::vector<std::string> env;
  bool updates;
  std::string err;
};

TEST_F(GoldenUpdateTest, CiRefusesTheUpdateUnlessForced) {
  const std::string announced =
      "updated tests/golden/morl/list_empty.exitcode (0 -> 3)\n";
  const ModeRow rows[] = {
      {"unset", {}, false, ""},
      {"empty", {"GOLDEN_UPDATE="}, false, ""},
      {"0", {"GOLDEN_UPDATE=0"}, false, ""},
      {"1", {"GOLDEN_UPDATE=1"}, true, announced},
      {"1, CI false", {"GOLDEN_UPDATE=1", "CI=false"}, true, announced},
      {"1, CI 0", {"GOLDEN_UPDATE=1", "CI=0"}, true, announced},
      {"1, CI empty", {"GOLDEN_UPDATE=1", "CI="}, true, announced},
      {"1, CI true",
       {"GOLDEN_UPDATE=1", "CI=true"},
       false,
       std::string(kCiWarning)},
      {"1, any CI value",
       {"GOLDEN_UPDATE=1", "CI=yes"},
       false,
       std::string(kCiWarning)},
      {"1, GITHUB_ACTIONS set, even empty",
       {"GOLDEN_UPDATE=1", "GITHUB_ACTIONS="},
       false,
       std::string(kCiWarning)},
      {"1, GITLAB_CI",
       {"GOLDEN_UPDATE=1", "GITLAB_CI=true"},
       false,
       std::string(kCiWarning)},
      {"1, JENKINS_URL",
       {"GOLDEN_UPDATE=1", "JENKINS_URL=http://ci"},
       false,
       std::string(kCiWarning)},
      {"1, BUILDKITE",
       {"GOLDEN_UPDATE=1", "BUILDKITE=true"},
       false,
       std::string(kCiWarning)},
      {"1, TF_BUILD",
       {"GOLDEN_UPDATE=1", "TF_BUILD=True"},
       false,
       std::string(kCiWarning)},
      {"1, TEAMCITY_VERSION",
       {"GOLDEN_UPDATE=1", "TEAMCITY_VERSION=1"},
       false,
       std::string(kCiWarning)},
      {"force, CI true", {"GOLDEN_UPDATE=force", "CI=true"}, true, announced},
  };
  for (const ModeRow& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"list"}, list_exits_3());

    const ProcessRun result = run({"--exact", "golden_list_empty"}, row.env);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(read_file(kGoldenDir / "list_empty.exitcode"),
              row.updates ? "3\n" : "0\n");
    EXPECT_EQ(result.exit_status, row.updates ? 0 : 101);
    if (row.updates) {
      EXPECT_EQ(mask(result.out), all_passed(1));
    }
  }
}

// Values that are not text stop the run too, their stray bytes and control
// characters shown as \xNN escapes and the rest as it is.
TEST_F(GoldenUpdateTest, AnotherValueStopsBeforeAnyCaseButNotHelpOrListing) {
  tool_.on({"list"}, list_exits_3());
  const std::map<std::string, std::string> before = golden_files();
  const struct {
    std::string value;
    std::string shown;
    // Stray bytes cannot reach a Windows environment, which is UTF-16; a
    // lone surrogate can.
    bool posix_only = false;
  } rows[] = {
      {"yes", "yes"},
      // Control characters would break the line or steer the terminal.
      {"1\n\x1b[2J\x7f", "1\\x0a\\x1b[2J\\x7f"},
      {"\xFF", "\\xff", true},
      {"1\xC3", "1\\xc3", true},
      {"for\xC3\xA7\xC3", "for\xC3\xA7\\xc3", true},
      // A surrogate's three bytes are no well-formed UTF-8.
      {"\xED\xA0\x80!", "\\xed\\xa0\\x80!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
#ifdef _WIN32
    if (row.posix_only) continue;
#endif
    const std::string variable = "GOLDEN_UPDATE=" + row.value;
    const ProcessRun stopped = run({}, {variable});
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(mask(stopped.err),
              "\nthread 'main' (<tid>) panicked at "
              "tests\\golden_morl.cpp:<pos>:\nGOLDEN_UPDATE is `" +
                  row.shown + "`, should be `0`, `1` or `force`.\n" +
                  std::string(kNote));
    EXPECT_EQ(stopped.exit_status, 101);
    EXPECT_EQ(golden_files(), before);

    // What CTest's discovery asks keeps working.
    const ProcessRun listed = run({"--list"}, {variable});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.err, "");
    const ProcessRun help = run({"--help"}, {variable});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
  }
}

// A case whose tool ran past its deadline records nothing: not the case
// that fails by it, and not golden_deliver, whose closing run meets the
// deadline, although its pipeline's status differs from its file.
TEST_F(GoldenUpdateTest, ARunPastTheDeadlineRecordsNothing) {
  tool_.on({"list"}, Act().out("two\nmorls\n").err("No morls.\n").hang());
  tool_.on({"deliver", "recvr", "senderid"},
           Act().read_line().err("SENT:recvr\n").exit(5));
  tool_.on({"stop", "recvr"}, Act().hang());
  const std::map<std::string, std::string> before = golden_files();
  const ProcessRun result = run(
      {"--test-threads", "2", "--exact", "golden_list_empty", "golden_deliver"},
      {"GOLDEN_UPDATE=1", "GOLDEN_CASE_TIMEOUT=1"});
  EXPECT_EQ(result.exit_status, 101) << result.out;
  EXPECT_NE(result.out.find("test golden_list_empty ... FAILED\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(golden_files(), before);
}

// A case whose tool run passed the output limit fails and records
// nothing: golden_deliver too, whose closing run passes it, although the
// case ignores that run's other errors.
TEST_F(GoldenUpdateTest, ARunPastTheOutputLimitRecordsNothing) {
  tool_.on({"list"}, Act().out("two\nmorls\n").fill_out(1 << 20));
  tool_.on({"deliver", "recvr", "senderid"},
           Act().read_line().err("SENT:recvr\n").exit(5));
  tool_.on({"stop", "recvr"}, Act().fill_out(1 << 20));
  const std::map<std::string, std::string> before = golden_files();
  const ProcessRun result = run(
      {"--test-threads", "2", "--exact", "golden_list_empty", "golden_deliver"},
      {"GOLDEN_UPDATE=1", "GOLDEN_CASE_OUTPUT_LIMIT=64K"});
  EXPECT_EQ(result.exit_status, 101) << result.out;
  EXPECT_NE(result.out.find("test golden_list_empty ... FAILED\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("test golden_deliver ... FAILED\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("failed to run morl.sh stop recvr: Error { kind: "
                            "OutOfMemory, text: \"the tool wrote more than "
                            "64 KiB (GOLDEN_CASE_OUTPUT_LIMIT=64K)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the tool wrote more than 64 KiB "
                            "(GOLDEN_CASE_OUTPUT_LIMIT=64K)"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(golden_files(), before);
}

// The stop run that closes golden_deliver must end by the case's deadline
// like every other run, although the case ignores its other errors: past
// it, the case fails with that run's start message, when verifying and
// when updating, and records nothing.
TEST_F(GoldenUpdateTest, TheClosingRunOfDeliverMeetsTheDeadline) {
  // Room for setup and the pipeline to end in time, under Wine too.
#ifdef _WIN32
  const std::string limit = "5";
#else
  const std::string limit = "2";
#endif
  const std::string timeout = "GOLDEN_CASE_TIMEOUT=" + limit;
  const std::string failure =
      "panicked at tests\\golden_morl.cpp:" +
      e2e::source_position(kSource, "EXPECT_IN_TIME(", "\"stop\", \"recvr\"") +
      ":\nfailed to run morl.sh stop recvr: Error { kind: TimedOut, text: "
      "\"the tool did not end within " +
      limit + " s (" + timeout + ") of the case's start;";
  const struct {
    const char* label;
    std::vector<std::string> env;
    int deliver_status;
  } rows[] = {
      {"verifying", {timeout}, 0},
      {"updating a status that differs from its file",
       {timeout, "GOLDEN_UPDATE=1"},
       7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"deliver", "recvr", "senderid"},
             Act().read_line().err("SENT:recvr\n").exit(row.deliver_status));
    tool_.on({"stop", "recvr"}, Act().hang());
    const std::map<std::string, std::string> before = golden_files();

    const ProcessRun result = run({"--exact", "golden_deliver"}, row.env);
    EXPECT_EQ(result.exit_status, 101) << result.out;
    EXPECT_NE(result.out.find("test golden_deliver ... FAILED\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(failure), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(golden_files(), before);
  }
}

// A tool that exits with a status above 128 by itself has ended normally,
// also at the end of a pipeline: the status is recorded like any other.
TEST_F(GoldenUpdateTest, PipelineStatusesAbove128AreRecorded) {
  tool_.on({"deliver", "recvr", "senderid"},
           Act().read_line().err("SENT:recvr\n").exit(139));
  tool_.on({"deliver", "nosuchid", "fromid"},
           Act().read_line().err("NO_PERCH:nosuchid\n").exit(143));
  const ProcessRun result = run({"--test-threads", "1", "--exact",
                                 "golden_deliver", "golden_deliver_no_target"},
                                {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(
      result.err,
      "updated tests/golden/morl/deliver.exitcode (0 -> 139)\n"
      "updated tests/golden/morl/deliver_no_target.exitcode (3 -> 143)\n");
  EXPECT_EQ(read_file(kGoldenDir / "deliver.exitcode"), "139\n");
  EXPECT_EQ(read_file(kGoldenDir / "deliver_no_target.exitcode"), "143\n");
}

// A pipeline whose tool has not been built yet gets bash's status 127 for
// it, which is no status of the tool: the case writes nothing and fails as
// it does when verifying.
TEST_F(GoldenUpdateTest, APipelineWithoutItsToolRecordsNothing) {
  write_tool_ = false;
  fs::remove(kProject / "target/debug" / e2e::tool_file_name());
  const std::map<std::string, std::string> before = golden_files();
  const ProcessRun verified = run({"--exact", "golden_deliver_no_target"}, {});
  const ProcessRun updated =
      run({"--exact", "golden_deliver_no_target"}, {"GOLDEN_UPDATE=1"});
  EXPECT_NE(verified.out.find("exit code mismatch for deliver_no_target\n  "
                              "left: 127\n right: 3\n"),
            std::string::npos)
      << verified.out;
  EXPECT_EQ(mask(updated.out), mask(verified.out));
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_status, 101);
  EXPECT_EQ(golden_files(), before);
}

// Makes `link` a symbolic link that holds `held`. False where the system
// refuses one, as Windows may for users without the right to make links;
// on POSIX that is a failure of the test.
bool make_link(const fs::path& held, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(held, link, error);
#ifndef _WIN32
  EXPECT_FALSE(error) << link << ": " << error.message();
#endif
  return !error;
}

constexpr const char* kNoLinks = "the system makes no symbolic links here";

// The names in `dir` of new files that an update leaves behind.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
      names.push_back(name);
    }
  }
  return names;
}

// A golden file that is a link stays one: the file at the end of its links
// gets the new content, written beside it, and the announcement names it.
TEST_F(GoldenUpdateTest, LinkedGoldenFilesAreWrittenWhereTheyLead) {
  const fs::path shared = kProject / "tests/golden/shared";
  const fs::path outside = kScratch / "elsewhere";
  const struct {
    const char* label;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it holds
    fs::path target;
    std::string shown;
  } rows[] = {
      {"a relative link into the project",
       {{kGoldenDir / "list_empty.exitcode", "../shared/list_empty.exitcode"}},
       shared / "list_empty.exitcode",
       "tests/golden/shared/list_empty.exitcode"},
      {"a chain whose last link leads out of the project",
       {{kGoldenDir / "list_empty.exitcode", "first.exitcode"},
        {kGoldenDir / "first.exitcode", "../shared/second.exitcode"},
        {shared / "second.exitcode", outside / "code"}},
       outside / "code",
       (outside / "code").string()},
      // ".." after a linked directory climbs from where the directory
      // really is: the files written are named as the system finds them.
      {"a chain through a linked directory inside the project",
       {{kGoldenDir / "list_empty.exitcode", "../linkdir/x.exitcode"},
        {kProject / "tests/golden/linkdir", shared / "deep"},
        {shared / "deep/x.exitcode", "../real.exitcode"}},
       shared / "real.exitcode",
       "tests/golden/shared/real.exitcode"},
      {"a chain through a linked directory outside the project",
       {{kGoldenDir / "list_empty.exitcode", "../linkdir/x.exitcode"},
        {kProject / "tests/golden/linkdir", outside / "deep"},
        {outside / "deep/x.exitcode", "../real.exitcode"}},
       outside / "real.exitcode",
       (outside / "real.exitcode").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"list"}, list_exits_3());
    fs::remove(kGoldenDir / "list_empty.exitcode");
    fs::create_directories(shared / "deep");
    fs::create_directories(outside / "deep");
    for (const auto& [link, held] : row.links) {
      if (!make_link(held, link)) GTEST_SKIP() << kNoLinks;
    }
    write_file(row.target, "0\n");

    const ProcessRun result =
        run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "updated tests/golden/morl/list_empty.exitcode -> " +
                              row.shown + " (0 -> 3)\n");
    for (const auto& [link, held] : row.links) {
      ASSERT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), held);
    }
    EXPECT_EQ(read_file(row.target), "3\n");
    EXPECT_EQ(leftovers(row.target.parent_path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(kGoldenDir), std::vector<std::string>{});
    fs::remove_all(outside);
  }
}

// A link that leads nowhere is no missing file to create: the case fails at
// its check and writes nothing.
// The message names the path the system looked for, also behind a linked
// directory.
TEST_F(GoldenUpdateTest, ADanglingLinkFailsTheCase) {
  const fs::path link = kGoldenDir / "list_empty.exitcode";
  const fs::path outside = kScratch / "elsewhere";
  const struct {
    const char* label;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it holds
    fs::path looked_for;
  } rows[] = {
      {"a chain in the golden directory",
       {{kGoldenDir / "first.exitcode", "gone.exitcode"},
        {link, "first.exitcode"}},
       kGoldenDir / "gone.exitcode"},
      {"a link through a linked directory",
       {{kProject / "tests/golden/linkdir", outside / "deep"},
        {outside / "deep/x.exitcode", "../gone.exitcode"},
        {link, "../linkdir/x.exitcode"}},
       outside / "gone.exitcode"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    tool_.on({"list"}, list_exits_3());
    fs::remove(link);
    fs::create_directories(outside / "deep");
    for (const auto& [from, held] : row.links) {
      if (!make_link(held, from)) GTEST_SKIP() << kNoLinks;
    }

    const ProcessRun result =
        run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
    EXPECT_EQ(result.exit_status, 101);
    const std::string position = e2e::source_position(
        kSource, "CHECK_GOLDEN_EXIT_CODE(", "\"list_empty\");");
    EXPECT_NE(result.out.find("panicked at tests\\golden_morl.cpp:" + position +
                              ":\nFailed to update " + link.string() +
                              ": it is a link to " + row.looked_for.string() +
                              ", which does not exist\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fs::read_symlink(link), row.links.back().second);
    EXPECT_FALSE(fs::exists(fs::symlink_status(row.looked_for)));
    EXPECT_EQ(leftovers(kGoldenDir), std::vector<std::string>{});
    fs::remove_all(outside);
  }
}

// What stands where a golden file should be, for a file that cannot be
// read. A pipe would block a read for good, a device may never end one.
enum class Unreadable {
  directory,
  linked_directory,
  loop,
  fifo,
  linked_fifo,
  device,
  socket,
  linked_terminal
};

// Puts `kind` at `path`; false when the system cannot make it here.
bool make_unreadable(Unreadable kind, const fs::path& path) {
  switch (kind) {
    case Unreadable::directory:
      return fs::create_directory(path);
    case Unreadable::linked_directory:
      fs::create_directories(kScratch / "elsewhere/dir");
      fs::create_symlink(kScratch / "elsewhere/dir", path);
      return true;
    case Unreadable::loop:
      fs::create_symlink("loop", path);
      fs::create_symlink(path.filename(), path.parent_path() / "loop");
      return true;
#ifndef _WIN32
    case Unreadable::fifo:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case Unreadable::linked_fifo:
      fs::create_directories(kScratch / "elsewhere");
      fs::create_symlink(kScratch / "elsewhere/pipe", path);
      return ::mkfifo((kScratch / "elsewhere/pipe").c_str(), 0644) == 0;
    case Unreadable::device:
      // A null device: reading one ends at once, so only a refusal shows.
      return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    case Unreadable::socket: {
      // Bound by a name relative to its directory: a socket's path has
      // room for about 100 bytes only.
      const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = path.filename().string();
      name.copy(address.sun_path, sizeof address.sun_path - 1);
      const fs::path working = fs::current_path();
      fs::current_path(path.parent_path());
      const bool bound =
          ::bind(socket, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) == 0;
      fs::current_path(working);
      ::close(socket);
      return bound;
    }
    case Unreadable::linked_terminal: {
      // The controlling terminal: opening it may act on it, and fails
      // without one.
      struct stat status {};
      if (::stat("/dev/tty", &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
      }
      fs::create_symlink("/dev/tty", path);
      return true;
    }
#endif
    default:
      return false;
  }
}

// A golden file that cannot be read fails its case with the same report,
// at the same read, whether the run verifies or updates: also one that is
// no regular file, which is never read from.
TEST_F(GoldenUpdateTest, UnreadableFilesFailAlikeWhenVerifyingAndUpdating) {
  const auto unmask_positions = [](std::string text) {
    text = std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"),
                              "(<tid>) panicked");
    return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"),
                              "finished in <time>");
  };
  const struct {
    const char* label;
    std::string case_name;
    std::string file;
    Unreadable kind;
    const char* read;
    std::string error;
  } rows[] = {
      {"an exit-code file that is a directory", "golden_stop_all",
       "stop_all.exitcode", Unreadable::directory, "Content::text),",
       kIsADirectory},
      {"a link to a directory", "golden_stop_all", "stop_all.exitcode",
       Unreadable::linked_directory, "Content::text),", kIsADirectory},
      {"a standard-output file that is a directory", "golden_list_empty",
       "list_empty.stdout", Unreadable::directory, "Content::bytes),",
       kIsADirectory},
      {"links in a loop", "golden_stop_all", "stop_all.exitcode",
       Unreadable::loop, "Content::text),",
       "Too many levels of symbolic links (os error 40)"},
      {"an exit-code file that is a FIFO", "golden_stop_all",
       "stop_all.exitcode", Unreadable::fifo, "Content::text),", kNotRegular},
      {"a standard-output file that is a FIFO", "golden_list_empty",
       "list_empty.stdout", Unreadable::fifo, "Content::bytes),", kNotRegular},
      {"a link to a FIFO", "golden_list_empty", "list_empty.stdout",
       Unreadable::linked_fifo, "Content::bytes),", kNotRegular},
      {"a device", "golden_list_empty", "list_empty.stdout", Unreadable::device,
       "Content::bytes),", kNotRegular},
      {"a Unix socket", "golden_stop_all", "stop_all.exitcode",
       Unreadable::socket, "Content::text),", kNotRegular},
      {"a link to the terminal", "golden_list_empty", "list_empty.stdout",
       Unreadable::linked_terminal, "Content::bytes),", kNotRegular},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
#ifdef _WIN32
    // Windows reads through links itself and has its own words for a loop;
    // its file systems hold no pipes or devices.
    if (row.kind != Unreadable::directory) continue;
#endif
    e2e::reset_fixture_project(kProject);
    tool_ = FakeMorl();
    // Differs from the golden files: updating would rewrite them.
    tool_.on({"stop", "--all"}, Act().exit(0));
    tool_.on({"list"}, Act().out("other\n").err("No morls.\n"));
    const fs::path path = kGoldenDir / row.file;
    fs::remove(path);
    if (!make_unreadable(row.kind, path)) {
      GTEST_SKIP() << "cannot make " << row.label << " here";
    }
    const std::map<std::string, std::string> before = golden_files();

    const ProcessRun verified = run({"--exact", row.case_name}, {});
    const ProcessRun updated =
        run({"--exact", row.case_name}, {"GOLDEN_UPDATE=1"});
    const std::string position =
        e2e::source_position(kSource, "EXPECT_READ(", row.read);
    EXPECT_NE(verified.out.find("panicked at tests\\golden_morl.cpp:" +
                                position + ":\nFailed to read " +
                                e2e::shown_golden_path(kProject, row.file) +
                                ": " + row.error + "\n"),
              std::string::npos)
        << verified.out;
    EXPECT_EQ(unmask_positions(updated.out), unmask_positions(verified.out));
    EXPECT_EQ(updated.err, "");
    EXPECT_EQ(updated.exit_status, 101);
    EXPECT_EQ(golden_files(), before);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)))
        << "replaced by a regular file";
    fs::remove_all(kScratch / "elsewhere");
  }
}

// Standard error on standard output's pipe, as a terminal shows both: each
// announcement stands on a line of its own, after the report's line of its
// case, or after the summary when the report's line of characters is still
// open then.
TEST_F(GoldenUpdateTest, AnnouncementsNeverSplitAReportLine) {
  const std::string list_empty =
      "updated tests/golden/morl/list_empty.exitcode (0 -> 3)\n";
  const std::string stop_all =
      "updated tests/golden/morl/stop_all.exitcode (6 -> 0)\n";
  const std::string summary =
      "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; " +
      e2e::filtered_out(FIXTURE_SUITE, 7) +
      " filtered out; finished in <time>\n\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {"pretty",
       {},
       "\nrunning 2 tests\ntest golden_list_empty ... ok\n" + list_empty +
           "test golden_stop_all ... ok\n" + stop_all + summary},
      {"terse",
       {"-q"},
       "\nrunning 2 tests\n.." + summary + list_empty + stop_all},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::reset_fixture_project(kProject);
    tool_.on({"list"}, list_exits_3());
    tool_.on({"stop", "--all"}, Act().exit(0));
    std::vector<std::string> args = {"--test-threads", "1", "--exact",
                                     "golden_list_empty", "golden_stop_all"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProcessRun result = run(args, {"GOLDEN_UPDATE=1"}, true);
    EXPECT_EQ(mask(result.out), row.expected);
    EXPECT_EQ(result.exit_status, 0);
  }
}

// Output that shrinks to a start of what the file holds differs from it.
TEST_F(GoldenUpdateTest, OutputCutToAPrefixOfTheFileIsRecorded) {
  tool_.on({"list"}, Act().out("no morls").err("No morls.\n"));

  const ProcessRun result =
      run({"--exact", "golden_list_empty"}, {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(
      result.err,
      "updated tests/golden/morl/list_empty.stdout (14 -> 8 bytes, 1 line "
      "added, 1 removed)\n");
  EXPECT_EQ(read_file(kGoldenDir / "list_empty.stdout"), "no morls");
}

// When the second new file of a case cannot be written, the first one goes
// at once: the next case, run after it, finds no new file in the golden
// directory.
TEST_F(GoldenUpdateTest, AFailedSecondWriteRemovesTheFirstAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits that keep new files out of "
                  "a directory for its owner";
#else
  const fs::path locked_dir = kScratch / "locked";
  fs::create_directories(locked_dir);
  write_file(locked_dir / "list_empty.stdout", "no morls here\n");
  fs::remove(kGoldenDir / "list_empty.stdout");
  ASSERT_TRUE(make_link(locked_dir / "list_empty.stdout",
                        kGoldenDir / "list_empty.stdout"));
  // Both of golden_list_empty's files differ: the exit code's new file is
  // written first, in the golden directory, then the output's fails.
  tool_.on({"list"}, Act().out("other\n").err("No morls.\n").exit(3));
  const fs::path seen = kScratch / "seen";
  tool_.on({"stop", "--all"},
           Act().list_tree(kGoldenDir.string(), seen.string()).exit(6));
  const LockedDirectory locked(locked_dir);
  if (!locked.locks()) GTEST_SKIP() << "no way to lock a directory";

  const ProcessRun result = run({"--test-threads", "1", "--exact",
                                 "golden_list_empty", "golden_stop_all"},
                                {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.out.find("test golden_list_empty ... FAILED\n"
                            "test golden_stop_all ... ok\n"),
            std::string::npos)
      << result.out;
  const std::string listed = read_file(seen);
  EXPECT_NE(listed.find("list_empty.exitcode"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(".tmp"), std::string::npos) << listed;
  EXPECT_EQ(read_file(kGoldenDir / "list_empty.exitcode"), "0\n");
  EXPECT_EQ(leftovers(kGoldenDir), std::vector<std::string>{});
#endif
}

// A rename that the system refuses removes its new file at once: the next
// case, run after it, finds no new file in the golden directory. An
// immutable golden file refuses the rename, even to the superuser.
TEST_F(GoldenUpdateTest, ARefusedRenameRemovesItsNewFileAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "the immutable attribute is Linux's";
#else
  tool_.on({"list"}, list_exits_3());
  const fs::path seen = kScratch / "seen";
  tool_.on({"stop", "--all"},
           Act().list_tree(kGoldenDir.string(), seen.string()).exit(6));
  const fs::path golden = kGoldenDir / "list_empty.exitcode";
  const ImmutableFile pinned(golden);
  if (!pinned.set()) GTEST_SKIP() << "no way to make a file immutable";

  const ProcessRun result = run({"--test-threads", "1", "--exact",
                                 "golden_list_empty", "golden_stop_all"},
                                {"GOLDEN_UPDATE=1"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.out.find("test golden_list_empty ... FAILED\n"
                            "test golden_stop_all ... ok\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(
      result.out.find("\nFailed to update " +
                      e2e::shown_golden_path(kProject, "list_empty.exitcode") +
                      ": Operation not permitted (os error 1)\n"),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  const std::string listed = read_file(seen);
  EXPECT_NE(listed.find("list_empty.exitcode"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(".tmp"), std::string::npos) << listed;
  EXPECT_EQ(read_file(golden), "0\n");
#endif
}

}  // namespace
