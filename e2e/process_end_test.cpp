// End-to-end tests of the ways a run ends before its cases do: a signal to
// the suite or to its process group, a fail-fast stop, an output error,
// and limits on descriptors and file size. The fixture suite runs a fake
// tool that blocks and reports its process and the process it started on
// the side channel; afterwards no home may be left in the run's own
// temporary directory, and none of those processes may still be alive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"
#include "runner/stack_guard.h"

namespace {

namespace fs = std::filesystem;
using e2e::FakeTool;
using e2e::ProcessRun;
using e2e::StartedProcess;

const fs::path kProject = FIXTURE_PROJECT;
const fs::path kScratch = SCRATCH_ROOT;

// Every run but `list` blocks: the tool starts a child that sleeps,
// reports "<tool pid> <child pid>" on the side channel and waits for it.
constexpr const char* kBlock =
    R"sh(case "$*" in list) ;; *) sleep 300 & echo "$$ $!" >&3; wait; exit 1 ;; esac)sh";
constexpr int kBlockingCases = 8;

// What an interruption of those eight writes on standard error, after what
// came before, with the times masked by masked_times: each case with the
// tool command it waits for. The ninth case, whose tool does not block, may
// still run then: `list` is its line, if any, in the same form.
std::string blocked_cases_account(const std::string& list = "") {
  const std::string tool = (kProject / "target/debug/morl").string();
  std::string account = "\n";
  for (const char* const line :
       {"golden_cleanup_session_empty (running T s, waiting for @ "
        "cleanup-session)",
        "golden_deliver (running T s, waiting for @ setup recvr)",
        "golden_deliver_no_target (running T s, waiting for bash -c 'exec "
        "<&-; shopt -s lastpipe; echo '\\''msg'\\'' | exec '\\''@'\\'' "
        "deliver nosuchid fromid')",
        "golden_list_empty",
        "golden_session_resume_empty (running T s, waiting for @ "
        "session-resume)",
        "golden_setup (running T s, waiting for @ setup testid)",
        "golden_stop_all (running T s, waiting for @ stop --all)",
        "golden_stop_nonexistent (running T s, waiting for @ stop "
        "nosuchid)",
        "golden_unknown_cmd (running T s, waiting for @ foobar)"}) {
    std::string text = line;
    if (text == "golden_list_empty") {
      if (list.empty()) continue;
      text = list;
    }
    if (const std::size_t at = text.find('@'); at != std::string::npos) {
      text.replace(at, 1, tool);
    }
    account += "interrupted: " + text + "\n";
  }
  return account;
}

// `text` with each "running <seconds> s" as "running T s".
std::string masked_times(const std::string& text) {
  static const std::regex kRunning("running [0-9]+\\.[0-9] s");
  return std::regex_replace(text, kRunning, "running T s");
}

// `args` followed by the arguments that select the nine known cases: the
// counts of tools and cases below are theirs, whatever other cases the
// suite holds.
std::vector<std::string> nine(std::vector<std::string> args) {
  for (const std::string& arg : e2e::known_cases()) args.push_back(arg);
  return args;
}

// True when process `pid` runs: it exists and is not a zombie (which a
// container's first process may never reap).
bool alive(int pid) {
  const std::string stat =
      e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
    return false;
  }
  const char state = stat[name_end + 2];
  return state != 'Z' && state != 'X';
}

// Makes `dir`/keep/f impossible to remove: immutable where the file
// system and the privileges allow, else in a directory without write
// access. kUnpin reverses both.
constexpr const char* kPin =
    R"sh(mkdir -p "$1/keep" && touch "$1/keep/f" && { chattr +i "$1/keep/f" 2>/dev/null || chmod 555 "$1/keep"; })sh";
constexpr const char* kUnpin =
    R"sh(chattr -i "$1/keep/f" 2>/dev/null; chmod 755 "$1/keep")sh";

void run_shell(const char* script, const fs::path& dir) {
  const ProcessRun run =
      e2e::run_process({"/bin/bash", "-c", script, "pin", dir.string()},
                       {"PATH=" + std::string(std::getenv("PATH"))});
  EXPECT_EQ(run.exit_status, 0) << run.err;
}
void pin(const fs::path& dir) { run_shell(kPin, dir); }
void unpin(const fs::path& dir) { run_shell(kUnpin, dir); }

class ProcessEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    fs::create_directories(temp_dir());
  }
  void TearDown() override {
    // A fault must not leave sleepers or pinned files behind.
    for (const int pid : pids_) {
      if (alive(pid)) ::kill(pid, SIGKILL);
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temp_dir(), ignored)) {
      if (fs::exists(entry.path() / "keep")) unpin(entry.path());
    }
    fs::remove_all(kScratch, ignored);
  }

  static fs::path temp_dir() { return kScratch / "tmp"; }

  // A row of a table runs on a fixture of its own, as a test would.
  class FreshRow {
   public:
    explicit FreshRow(ProcessEndTest& test) : test_(test) {
      test_.SetUp();
      test_.pids_.clear();
      test_.tool_ = FakeTool();
    }
    ~FreshRow() { test_.TearDown(); }
    FreshRow(const FreshRow&) = delete;
    FreshRow& operator=(const FreshRow&) = delete;

   private:
    ProcessEndTest& test_;
  };

  std::vector<std::string> environment() const {
    return {"PATH=" + std::string(std::getenv("PATH")),
            "TMPDIR=" + temp_dir().string(), "FAKE_DIR=" + kScratch.string(),
            "RUNNER_UNSTABLE=1"};
  }

  // Starts the fixture suite with `args` after writing the tool. Without an
  // --exact of its own the run selects the nine known cases, so that the
  // counts of tools hold whatever other cases the suite has.
  StartedProcess start(std::vector<std::string> args, bool own_group = false) {
    return start_with(std::move(args), environment(), own_group);
  }

  // The same in the update mode.
  StartedProcess start_update(std::vector<std::string> args) {
    std::vector<std::string> env = environment();
    env.push_back("GOLDEN_UPDATE=1");
    return start_with(std::move(args), env, false);
  }

  StartedProcess start_with(std::vector<std::string> args,
                            const std::vector<std::string>& env,
                            bool own_group) {
    tool_.write(kProject / "target/debug/morl");
    if (std::ranges::find(args, "--exact") == args.end()) {
      args = nine(std::move(args));
    }
    args.insert(args.begin(), FIXTURE_SUITE);
    return e2e::start_process(args, env, own_group);
  }

  // Reads `count` lines of pids from the side channel: the blocking tools
  // have started. Then closes it, so that a process that survives the run
  // while holding it shows as a failure, not as a hang.
  void wait_for_tools(StartedProcess& suite, int count) {
    std::string line;
    while (count > 0) {
      char byte = 0;
      const ssize_t got = ::read(suite.side_channel, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      ASSERT_EQ(got, 1) << "the side channel ended with " << count
                        << " tools to go";
      if (byte != '\n') {
        line += byte;
        continue;
      }
      std::istringstream numbers(line);
      for (int pid = 0; numbers >> pid;) pids_.push_back(pid);
      line.clear();
      --count;
    }
    ::close(suite.side_channel);
    suite.side_channel = -1;
  }

  // Collects what the suite wrote once it has ended. A suite that has not
  // ended within a minute is killed, so that a fault fails the test rather
  // than hanging it.
  static ProcessRun finish(const StartedProcess& suite) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(suite.pid), &ended,
                    WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the suite did not end";
        ::kill(suite.pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return e2e::finish_process(suite);
  }

  // Opens the FIFO `name` in the scratch directory for writing, which
  // waits for the tool reading it, and lets that tool go on.
  static void release(const char* name) {
    const int fifo = ::open((kScratch / name).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fifo, "\n", 1), 1);
    ::close(fifo);
  }
  static void make_fifo(const char* name) {
    ASSERT_EQ(::mkfifo((kScratch / name).c_str(), 0600), 0);
  }

  void expect_nothing_left() {
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    EXPECT_EQ(pids_.size(), 2u * expected_tools_);
    for (const int pid : pids_) EXPECT_FALSE(alive(pid)) << "process " << pid;
  }

  FakeTool tool_;
  std::vector<int> pids_;
  std::size_t expected_tools_ = kBlockingCases;
};

TEST_F(ProcessEndTest, InterruptionEndsToolsRemovesHomesAndEndsBySignal) {
  const struct {
    int signal;
    bool to_group;  // as a terminal's Ctrl-C does
  } rows[] = {{SIGINT, false},  {SIGTERM, false},     {SIGHUP, false},
              {SIGINT, true},   {SIGQUIT, false},     {SIGQUIT, true},
              {SIGUSR1, false}, {SIGUSR2, false},     {SIGALRM, false},
              {SIGPROF, false}, {SIGRTMIN + 2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(strsignal(row.signal)) +
                 (row.to_group ? " to the group" : ""));
    const FreshRow fresh(*this);
    tool_.prologue(kBlock);
    const fs::path log = kScratch / "log";
    StartedProcess suite =
        start({"--test-threads", "9", "--logfile", log.string()}, row.to_group);
    wait_for_tools(suite, kBlockingCases);
    ::kill(row.to_group ? -suite.pid : suite.pid, row.signal);
    const ProcessRun run = finish(suite);

    EXPECT_EQ(run.signal, row.signal);
    // The cases cut short, each with what it was waiting for: the eight
    // that block, and the ninth unless it had ended, with its tool or after.
    const std::string err = masked_times(run.err);
    const std::string warning = "warning: `--logfile` is deprecated";
    if (err != warning + blocked_cases_account(
                             "golden_list_empty (running T s, waiting for @ "
                             "list)") &&
        err != warning + blocked_cases_account("golden_list_empty (running "
                                               "T s)")) {
      EXPECT_EQ(err, warning + blocked_cases_account());
    }
    expect_nothing_left();
    EXPECT_EQ(run.out.rfind("\nrunning 9 tests\n", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("test result"), std::string::npos) << run.out;
    // Only whole lines, of the one case that could finish.
    const std::string logged = e2e::read_file(log);
    EXPECT_TRUE(logged.empty() || logged == "ok golden_list_empty\n") << logged;
  }
}

TEST_F(ProcessEndTest, FailFastStopEndsTheAbandonedCases) {
  make_fifo("go");
  tool_.prologue(
      R"sh([ "$*" = "stop --all" ] && { read -r _ < "$FAKE_DIR/go"; exit 1; })sh");
  tool_.prologue(kBlock);
  expected_tools_ = kBlockingCases - 1;
  StartedProcess suite =
      start({"--test-threads", "9", "-Z", "unstable-options", "--fail-fast"});
  wait_for_tools(suite, kBlockingCases - 1);
  release("go");
  const ProcessRun run = finish(suite);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_NE(run.out.find("test golden_stop_all ... FAILED\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  expect_nothing_left();
}

TEST_F(ProcessEndTest, OutputErrorEndsTheRunningCases) {
  make_fifo("go");
  tool_.prologue(R"sh([ "$*" = list ] && read -r _ < "$FAKE_DIR/go")sh");
  tool_.prologue(kBlock);
  StartedProcess suite = start({"--test-threads", "9"});
  wait_for_tools(suite, kBlockingCases);
  // Nobody reads standard output any more; the next result line fails.
  ::close(suite.out);
  suite.out = -1;
  release("go");
  const ProcessRun run = finish(suite);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(run.err,
            "error: OsError { code: 32, kind: BrokenPipe, text: \"Broken "
            "pipe\" }\n");
  expect_nothing_left();
}

// The fault handler of the overflowing case hands the end of the process
// to the cleanup, which ends the other cases' tools and removes every home,
// the overflowing case's own among them.
TEST_F(ProcessEndTest, StackOverflowEndsTheToolsAndRemovesTheHomes) {
  if (!runner::kStackOverflowsReported) {
    GTEST_SKIP() << "the sanitizer runtime reports stack overflows itself";
  }
  make_fifo("go");
  tool_.prologue(kBlock);
  tool_.write(kProject / "target/debug/morl");
  std::vector<std::string> env = environment();
  env.push_back("OVERFLOW_AFTER=" + (kScratch / "go").string());
  std::vector<std::string> args =
      nine({OVERFLOW_SUITE, "--test-threads", "10"});
  args.push_back("golden_overflows");
  StartedProcess suite = e2e::start_process(args, env);
  wait_for_tools(suite, kBlockingCases);
  release("go");
  const ProcessRun run = finish(suite);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(run.err, "\nthread 'golden_overflows' has overflowed its stack\n");
  expect_nothing_left();
}

// A tool's child that leaves the tool's process group for a session of its
// own is still ended: when the run is interrupted while the tool waits for
// it, and when the tool has left it behind and the run ends by itself.
TEST_F(ProcessEndTest, ChildInASessionOfItsOwnIsEnded) {
  const struct {
    const char* name;
    bool interrupt;
  } rows[] = {{"interrupted", true}, {"left behind", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FreshRow fresh(*this);
    tool_.prologue(
        std::string(
            R"sh(case "$*" in list) ;; *) setsid sleep 300 </dev/null >/dev/null 2>&1 3>&- & echo "$$ $!" >&3; )sh") +
        (row.interrupt ? "wait; " : "") + "exit 1 ;; esac");
    StartedProcess suite = start({"--test-threads", "9"});
    wait_for_tools(suite, kBlockingCases);
    const auto signalled = std::chrono::steady_clock::now();
    if (row.interrupt) ::kill(suite.pid, SIGINT);
    const ProcessRun run = finish(suite);

    if (row.interrupt) {
      EXPECT_EQ(run.signal, SIGINT);
      // An end that cuts tools short kills what they started at once,
      // without the second that strays get otherwise to end by themselves.
      EXPECT_LT(std::chrono::steady_clock::now() - signalled,
                std::chrono::seconds(1));
    } else {
      EXPECT_EQ(run.exit_status, 101);
    }
    expect_nothing_left();
  }
}

// The suite adopts orphans of its tools; those that end during the run
// are collected, not kept as zombies until the end. Cases run one at a
// time in name order: the first two leave orphans that end at once, a
// later tool waits until they have, and the last one reports the states of
// the suite's other children.
TEST_F(ProcessEndTest, OrphansThatEndAreCollectedDuringTheRun) {
  tool_.on("cleanup-session", "sh -c 'true &'; exit 0");
  tool_.on("'deliver recvr senderid'",
           "sh -c 'true &'; read -r _; echo SENT:recvr >&2");
  tool_.on("list",
           "sleep 0.3; printf 'no morls here\\n'; echo 'No morls.' >&2");
  tool_.on(
      "foobar",
      R"sh(for c in $(cat /proc/$PPID/task/*/children); do [ "$c" = $$ ] || cut -d' ' -f3 /proc/$c/stat; done >&3; echo "unknown command 'foobar'" >&2; echo 'Usage: morl <command>' >&2; exit 2)sh");
  tool_.write(kProject / "target/debug/morl");
  const ProcessRun run = e2e::run_process(
      nine({FIXTURE_SUITE, "--test-threads", "1"}), environment());

  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.side_channel, "");
}

// Short of memory, a run passes or ends as a failed case or a failed run,
// and leaves no home and no process behind: never an abort, and never a
// hang, which `finish` turns into a failure after a minute. At these limits
// (in KiB of address space) allocations fail in the cases, at their ends
// and in the end of the process, differently from run to run.
TEST_F(ProcessEndTest, MemoryShortageEndsCleanly) {
  if (runner::kSanitizerRuntime != runner::SanitizerRuntime::none) {
    GTEST_SKIP() << "the sanitizer runtimes reserve far more address space "
                    "at start than these limits allow";
  }
  tool_.prologue(R"sh(echo $$ >&3)sh");
  tool_.write(kProject / "target/debug/morl");
  for (const int limit : {12000, 14000, 18000, 20000, 22000, 24000}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit) + ", run " +
                   std::to_string(attempt));
      StartedProcess suite = e2e::start_process(
          nine({"/bin/bash", "-c",
                "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                FIXTURE_SUITE, "--test-threads", "9"}),
          environment());
      const ProcessRun run = finish(suite);

      EXPECT_EQ(run.signal, 0);
      EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 101)
          << run.exit_status << run.err;
      EXPECT_TRUE(fs::is_empty(temp_dir())) << run.err;
      std::istringstream pids(run.side_channel);
      for (int pid = 0; pids >> pid;) {
        EXPECT_FALSE(alive(pid)) << "process " << pid;
        pids_.push_back(pid);
      }
      fs::remove_all(temp_dir());
      fs::create_directories(temp_dir());
    }
  }
}

// With few descriptors cases fail to start their tools, and homes may fail
// to be removed at their case's end; the end of the process removes them
// or names each one it cannot.
TEST_F(ProcessEndTest, DescriptorShortageLeavesNoHomeUnnamed) {
  if (runner::kSanitizerRuntime == runner::SanitizerRuntime::address) {
    GTEST_SKIP() << "the sanitizers' vptr check opens a pipe to test memory; "
                    "without descriptors it reports false errors and aborts";
  }
  tool_.write(kProject / "target/debug/morl");
  // Descriptors 0 to 3 are taken (3 is the side channel); 5 leaves one.
  for (const int limit : {5, 6, 7, 9, 13}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    const ProcessRun run = e2e::run_process(
        nine({"/bin/bash", "-c",
              "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
              FIXTURE_SUITE, "--test-threads", "9"}),
        environment());
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 101)
        << run.exit_status;
    std::set<std::string> named;
    const std::regex warning("warning: could not remove ([^\n]*): [^\n]+\n");
    for (std::sregex_iterator match(run.err.begin(), run.err.end(), warning);
         match != std::sregex_iterator(); ++match) {
      named.insert((*match)[1]);
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp_dir())) {
      left.insert(entry.path().string());
    }
    EXPECT_EQ(left, named) << run.err;
    fs::remove_all(temp_dir());
    fs::create_directories(temp_dir());
  }
}

TEST_F(ProcessEndTest, HomeThatCannotBeRemovedIsNamed) {
  // Whether this system can keep a directory from removal at all, and the
  // error of the removal that fails first, its pinned file's. (Which error
  // fs::remove_all reports of several is the library's choice.)
  const fs::path probe = kScratch / "probe";
  pin(probe);
  std::error_code removal;
  fs::remove(probe / "keep" / "f", removal);
  unpin(probe);
  fs::remove_all(probe);
  if (!removal) GTEST_SKIP() << "nothing here keeps a file from removal";

  e2e::write_script(kScratch / "pin",
                    std::string("#!/bin/bash\n") + kPin + "\n");
  tool_.prologue(R"sh([ "$*" = "setup testid" ] && "$FAKE_DIR/pin" "$HOME")sh");
  tool_.write(kProject / "target/debug/morl");
  const ProcessRun run = e2e::run_process(
      {FIXTURE_SUITE, "--exact", "golden_setup"}, environment());

  EXPECT_EQ(run.exit_status, 0) << run.out;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(temp_dir())) {
    left.push_back(entry.path());
  }
  ASSERT_EQ(left.size(), 1u);
  const int code = removal.value();
  EXPECT_EQ(run.err, "warning: could not remove " + left[0].string() + ": " +
                         std::strerror(code) + " (os error " +
                         std::to_string(code) + ")\n");
  unpin(left[0]);
}

// A tool leaves a process behind that writes into the home once its case
// has removed it, as a cache might: the end of the run removes the home
// again after that process has ended, and the run stays as it was.
TEST_F(ProcessEndTest, HomeMadeAgainAfterItsCaseIsRemoved) {
  tool_.prologue(
      R"sh([ "$*" = "setup testid" ] && { ( for _ in $(seq 500); do [ -d "$HOME" ] || break; sleep 0.01; done; mkdir -p "$HOME/.cache/morl"; echo x > "$HOME/.cache/morl/state" ) </dev/null >/dev/null 2>&1 3>&- & echo $! >&3; })sh");
  tool_.write(kProject / "target/debug/morl");
  const ProcessRun run = e2e::run_process(
      {FIXTURE_SUITE, "--exact", "golden_setup"}, environment());

  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
  const int writer = std::atoi(run.side_channel.c_str());
  ASSERT_GT(writer, 0) << run.side_channel;
  pids_.push_back(writer);
  EXPECT_FALSE(alive(writer));
}

// An end of the process while a large golden file is being rewritten: the
// new file beside it is removed, and the golden file stays whole, old or
// new. The end comes as soon as the new file appears.
TEST_F(ProcessEndTest, EndDuringAnUpdateLeavesNoTemporaryFile) {
  constexpr std::size_t kLarge = 64 << 20;
  const struct {
    const char* name;
    int signal;  // 0: a fail-fast stop
  } rows[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"fail-fast", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FreshRow fresh(*this);
    const fs::path golden = kProject / "tests/golden/morl";
    make_fifo("go");
    tool_.prologue("[ \"$*\" = list ] && { head -c " + std::to_string(kLarge) +
                   " /dev/zero; echo 'No morls.' >&2; exit 0; }");
    tool_.prologue(
        R"sh([ "$*" = "stop --all" ] && { read -r _ < "$FAKE_DIR/go"; kill -9 $$; })sh");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, golden.c_str(), IN_CREATE), 0);
    std::vector<std::string> args = {"--exact", "golden_list_empty"};
    if (row.signal == 0) {
      args = {"--test-threads", "9", "-Z", "unstable-options", "--fail-fast"};
    }
    StartedProcess suite = start_update(args);
    // Waits for the new file to appear, a minute at most.
    bool created = false;
    while (!created) {
      pollfd ready{watch, POLLIN, 0};
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::poll(&ready, 1, 60'000) == 1
                              ? ::read(watch, events, sizeof events)
                              : -1;
      if (got <= 0) {
        ::kill(suite.pid, SIGKILL);
        finish(suite);
        FAIL() << "no new golden file";
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        created |=
            event->len > 0 && std::string_view(event->name).ends_with(".tmp");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    if (row.signal != 0) {
      ::kill(suite.pid, row.signal);
    } else {
      release("go");
    }
    const ProcessRun run = finish(suite);

    // A loaded machine may let the run finish before the signal comes.
    if (row.signal != 0) {
      EXPECT_TRUE(run.signal == row.signal || run.exit_status == 0)
          << run.exit_status << " " << run.signal;
    } else {
      EXPECT_EQ(run.exit_status, 101);
    }
    for (const auto& entry : fs::directory_iterator(golden)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"))
          << entry.path();
    }
    const fs::path file = golden / "list_empty.stdout";
    std::string now(fs::file_size(file), 'x');
    std::ifstream(file, std::ios::binary)
        .read(now.data(), static_cast<std::streamsize>(now.size()));
    EXPECT_TRUE(now == "no morls here\n" || now == std::string(kLarge, '\0'))
        << now.size() << " bytes";
    EXPECT_TRUE(fs::is_empty(temp_dir()));
  }
}

// A relative TMPDIR names a directory under the working directory the
// suite started in; the tool, which runs elsewhere, must get it whole.
TEST_F(ProcessEndTest, RelativeTempDirGivesTheToolAnAbsoluteHome) {
  tool_.prologue(
      R"sh([ "$*" = "setup testid" ] && printf '%s\n' "$HOME" >&3)sh");
  tool_.write(kProject / "target/debug/morl");
  std::vector<std::string> env = environment();
  for (std::string& entry : env) {
    if (entry.starts_with("TMPDIR=")) entry = "TMPDIR=tmp";
  }
  const ProcessRun run = e2e::run_process(
      {"/bin/bash", "-c", "cd \"$0\" && exec \"$@\"", kScratch.string(),
       FIXTURE_SUITE, "--exact", "golden_setup"},
      env);

  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string prefix = temp_dir().string() + "/.tmp";
  EXPECT_TRUE(run.side_channel.starts_with(prefix) &&
              run.side_channel.size() == prefix.size() + 7 &&
              run.side_channel.ends_with('\n'))
      << run.side_channel;
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(ProcessEndTest, FileSizeLimitFailsTheCaseInsteadOfKillingTheRun) {
  if (runner::kSanitizerRuntime == runner::SanitizerRuntime::thread) {
    GTEST_SKIP() << "ThreadSanitizer's runtime writes a file before main, "
                    "which a file-size limit of 0 ends at once";
  }
  tool_.write(kProject / "target/debug/morl");
  const std::string limited = "ulimit -f 0 && exec \"$0\" \"$@\"";
  {
    SCOPED_TRACE("the settings file");
    const ProcessRun run = e2e::run_process(
        {"/bin/bash", "-c", limited, FIXTURE_SUITE, "--exact", "golden_setup"},
        environment());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.out.find("test golden_setup ... FAILED\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("called value() on a result that holds an error: "
                           "OsError { code: 27, kind: Other, text: \"File "
                           "too large\" }\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(temp_dir()));
  }
  {
    SCOPED_TRACE("the log file");
    const ProcessRun run = e2e::run_process(
        {"/bin/bash", "-c", limited, FIXTURE_SUITE, "--exact", "golden_setup",
         "--logfile", (kScratch / "log").string()},
        environment());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_TRUE(
        run.err.ends_with("error: OsError { code: 27, kind: Other, "
                          "text: \"File too large\" }\n"))
        << run.err;
    EXPECT_TRUE(fs::is_empty(temp_dir()));
  }
}

// An update through a link that leads to a device must leave the device
// alone: renaming the new file over it would turn /dev/null into a plain
// file. The read refuses it already, so nothing is written. A private twin
// of /dev/null in the scratch directory stands in.
TEST_F(ProcessEndTest, UpdateThroughALinkToADeviceFailsAndKeepsTheDevice) {
  const fs::path device = kScratch / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device: " << std::strerror(errno);
  }
  const int opened = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    GTEST_SKIP() << "devices do not open here: " << std::strerror(errno);
  }
  ::close(opened);
  const fs::path golden = kProject / "tests/golden/morl/list_empty.stdout";
  fs::remove(golden);
  fs::create_symlink(device, golden);
  tool_.prologue(
      R"sh([ "$*" = list ] && { printf 'changed\n'; echo 'No morls.' >&2; exit 0; })sh");
  tool_.write(kProject / "target/debug/morl");
  std::vector<std::string> env = environment();
  env.push_back("GOLDEN_UPDATE=1");
  const ProcessRun run =
      e2e::run_process({FIXTURE_SUITE, "--exact", "golden_list_empty"}, env);

  EXPECT_EQ(run.exit_status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("\nFailed to read " + golden.string() +
                         ": it is not a regular file\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  struct stat after {};
  ASSERT_EQ(::lstat(device.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_TRUE(fs::is_symlink(golden));
}

// The report formats, each with the arguments that choose it.
const struct ReportForm {
  const char* name;
  std::vector<std::string> args;
} kReportForms[] = {
    {"pretty", {}},
    {"terse", {"-q"}},
    {"junit", {"-Z", "unstable-options", "--format", "junit"}},
};

constexpr std::string_view kOldStdout = "no morls here\n";

// The new files of an update in the golden directory.
std::vector<std::string> temporary_files() {
  std::vector<std::string> names;
  for (const auto& entry :
       fs::directory_iterator(kProject / "tests/golden/morl")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// An interruption while an update writes its file: the run ends by the
// signal and the golden file is either the old one, with nothing said, or
// the new one, announced on standard error. Never a change left untold,
// whatever the report's form.
TEST_F(ProcessEndTest, InterruptedUpdateChangesNothingUntold) {
  constexpr std::uint64_t kNewSize = 40'000'000;
  const std::string announced =
      "updated tests/golden/morl/list_empty.stdout (" +
      std::to_string(kOldStdout.size()) + " -> " + std::to_string(kNewSize) +
      " bytes, binary)\n";
  const fs::path golden = kProject / "tests/golden/morl/list_empty.stdout";
  for (const ReportForm& form : kReportForms) {
    SCOPED_TRACE(form.name);
    const FreshRow fresh(*this);
    tool_.prologue("[ \"$*\" = list ] && { head -c " +
                   std::to_string(kNewSize) +
                   " /dev/zero; echo 'No morls.' >&2; exit 0; }");
    std::vector<std::string> args = {"--exact", "golden_list_empty"};
    args.insert(args.end(), form.args.begin(), form.args.end());
    StartedProcess suite = start_update(args);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (temporary_files().empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(temporary_files().empty()) << "no update began";
    ::kill(suite.pid, SIGINT);
    const ProcessRun run = finish(suite);

    // A run that had ended by itself before the signal came ends with 0.
    EXPECT_TRUE(run.signal == SIGINT || run.exit_status == 0)
        << run.signal << " " << run.exit_status;
    const std::uintmax_t size = fs::file_size(golden);
    std::string told;
    if (size == kOldStdout.size()) {
      EXPECT_EQ(e2e::read_file(golden), kOldStdout);
    } else {
      EXPECT_EQ(size, kNewSize);
      told = announced;
    }
    // The case is cut short while it writes, waiting for no tool, unless
    // it had handed its result over by then.
    const std::string account =
        "\ninterrupted: golden_list_empty (running T s)\n";
    const std::string err = masked_times(run.err);
    EXPECT_TRUE(err == told || (run.signal == SIGINT && err == told + account))
        << err;
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
  }
}

// A file renamed into place is announced although the run is interrupted
// before run control has written the announcement: the case's result was
// not reported yet, or the report's line was still open.
TEST_F(ProcessEndTest, InterruptedRunAnnouncesWhatItUpdated) {
  const fs::path golden = kProject / "tests/golden/morl/list_empty.stdout";
  for (const ReportForm& form : kReportForms) {
    SCOPED_TRACE(form.name);
    const FreshRow fresh(*this);
    tool_.prologue(
        R"sh([ "$*" = list ] && { printf 'changed\n'; echo 'No morls.' >&2; exit 0; })sh");
    tool_.prologue(kBlock);
    std::vector<std::string> args = {"--test-threads", "9"};
    args.insert(args.end(), form.args.begin(), form.args.end());
    StartedProcess suite = start_update(args);
    wait_for_tools(suite, kBlockingCases);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (e2e::read_file(golden) != "changed\n" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(e2e::read_file(golden), "changed\n");
    ::kill(suite.pid, SIGINT);
    const ProcessRun run = finish(suite);

    EXPECT_EQ(run.signal, SIGINT);
    // The updating case may not have handed its result over yet.
    const std::string err = masked_times(run.err);
    const std::string updated =
        "updated tests/golden/morl/list_empty.stdout (14 -> 8 bytes, 1 line "
        "added, 1 removed)\n";
    if (err !=
        updated + blocked_cases_account("golden_list_empty (running T s)")) {
      EXPECT_EQ(err, updated + blocked_cases_account());
    }
    expect_nothing_left();
  }
}

// Where standard error goes to standard output's place (a terminal, 2>&1),
// an announcement that the end of an interrupted run writes begins a line
// of its own, although the report's line is still open then: the terse
// report's marks, the JUnit document's first line.
TEST_F(ProcessEndTest, AnnouncementAtAnInterruptionBeginsALineOfItsOwn) {
  const fs::path golden = kProject / "tests/golden/morl/list_empty.stdout";
  const std::string announced =
      "updated tests/golden/morl/list_empty.stdout (14 -> 8 bytes, 1 line "
      "added, 1 removed)\n";
  std::vector<ReportForm> forms(std::begin(kReportForms),
                                std::end(kReportForms));
  forms.push_back({"json", {"-Z", "unstable-options", "--format", "json"}});
  for (const ReportForm& form : forms) {
    SCOPED_TRACE(form.name);
    SetUp();
    pids_.clear();
    tool_ = FakeTool();
    tool_.prologue(
        R"sh([ "$*" = list ] && { printf 'changed\n'; echo 'No morls.' >&2; exit 0; })sh");
    tool_.prologue(kBlock);
    tool_.write(kProject / "target/debug/morl");
    // bash puts standard error on standard output's pipe and becomes the
    // suite.
    std::vector<std::string> args = {
        "/bin/bash",      "-c", "exec \"$0\" \"$@\" 2>&1", FIXTURE_SUITE,
        "--test-threads", "9"};
    args.insert(args.end(), form.args.begin(), form.args.end());
    std::vector<std::string> env = environment();
    env.push_back("GOLDEN_UPDATE=1");
    StartedProcess suite = e2e::start_process(args, env);
    wait_for_tools(suite, kBlockingCases);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (e2e::read_file(golden) != "changed\n" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(e2e::read_file(golden), "changed\n");
    ::kill(suite.pid, SIGINT);
    const ProcessRun run = finish(suite);

    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.err, "");
    const std::size_t at = run.out.find(announced);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n') << run.out;
    EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    expect_nothing_left();
  }
}

// Every tool leads a process group of its own and starts with the default
// signal actions, although the suite ignores SIGPIPE: a program that the
// tool runs dies by SIGPIPE when it writes into a closed pipe (141 in
// bash's status) instead of seeing EPIPE. Each tool reports its process
// id, its group and that status on the side channel.
TEST_F(ProcessEndTest, ToolsLeadTheirOwnGroupsWithDefaultSignals) {
  tool_.prologue(
      R"sh(yes | head -c 1 >/dev/null; s=${PIPESTATUS[0]}; echo "$$ $(cut -d' ' -f5 /proc/$$/stat) $s" >&3)sh");
  StartedProcess suite = start({"--test-threads", "1"});
  std::string reports;
  char buffer[256];
  for (ssize_t got;
       (got = ::read(suite.side_channel, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ASSERT_GT(got, 0) << std::strerror(errno);
    reports.append(buffer, static_cast<std::size_t>(got));
  }
  const ProcessRun run = finish(suite);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  std::istringstream lines(reports);
  int tools = 0;
  for (std::string line; std::getline(lines, line); ++tools) {
    std::istringstream fields(line);
    int pid = 0;
    int group = 0;
    int status = 0;
    ASSERT_TRUE(fields >> pid >> group >> status) << line;
    EXPECT_EQ(group, pid) << line;
    EXPECT_EQ(status, 141) << line;
  }
  EXPECT_GE(tools, 9) << reports;
}

// A tool that ignores SIGTERM is ended at an interruption all the same, and
// the processes killed with it, zombies until the suite collects them, are
// not waited for as if alive: the run ends well before the seconds such a
// wait would last.
TEST_F(ProcessEndTest, InterruptionEndsToolsIgnoringTermWithoutWaiting) {
  tool_.prologue("trap '' TERM");
  tool_.prologue(kBlock);
  StartedProcess suite = start({"--test-threads", "9"});
  wait_for_tools(suite, kBlockingCases);
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(suite.pid, SIGINT);
  const ProcessRun run = finish(suite);
  const auto took = std::chrono::steady_clock::now() - signalled;

  EXPECT_EQ(run.signal, SIGINT) << run.out << run.err;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  expect_nothing_left();
}

}  // namespace
