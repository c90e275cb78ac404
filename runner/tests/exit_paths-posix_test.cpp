// What only a whole process shows: the backtrace note once per process,
// the backtrace variable, internal failures, the terminate guard, and how
// the suite entry ends. Each scenario runs in a fresh copy of this test
// program, started with the scenario's name in an environment variable and
// run before the test framework starts.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <map>
#include <memory>
#include <regex>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/capture.h"
#include "runner/case_activity.h"
#include "runner/failure.h"
#include "runner/process_end.h"
#include "runner/raw_write.h"
#include "runner/run_suite.h"
#include "runner/stack_guard.h"

extern char** environ;

namespace runner {
namespace {

constexpr const char* kScenarioVariable = "RUNNER_TEST_CHILD_SCENARIO";

constexpr const char* kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";
constexpr const char* kOmittedNote =
    "note: Some details are omitted, run with `RUNNER_BACKTRACE=full` for a "
    "verbose backtrace.\n";

std::source_location internal_failure_position() {
  return std::source_location::current();
}

void raise_and_catch(std::string_view message, std::uint32_t line) {
  try {
    raise_failure(message, {"tests\\golden_morl.cpp", line, 5});
  } catch (const CaseFailure&) {
  }
}

// Frames between the case body and the failure, for the backtraces.
[[gnu::noinline]] void failing_check() {
  raise_failure("deep", {"tests\\golden_morl.cpp", 70, 29});
}
[[gnu::noinline]] void shared_step() { failing_check(); }
[[gnu::noinline]] void case_function() { shared_step(); }

void fail_inside_case_body() {
  try {
    call_case_body([]() -> std::optional<std::string> {
      case_function();
      return std::nullopt;
    });
  } catch (const CaseFailure&) {
  }
}

TestDescriptor sample_case(std::string name, bool passes) {
  TestDescriptor descriptor;
  descriptor.name = std::move(name);
  descriptor.source_path = "tests\\sample.cpp";
  descriptor.kind = TestKind::integration;
  descriptor.body = [passes]() -> std::optional<std::string> {
    if (!passes) raise_failure("no", {"tests\\sample.cpp", 3, 3});
    return std::nullopt;
  };
  return descriptor;
}

void run_suite_with(std::vector<std::string> args, bool passes) {
  args.insert(args.begin(), "golden_morl");
  run_suite(args, {sample_case("golden_one", passes)});
}

// A case that never ends by itself.
[[noreturn]] void block_forever() {
  for (;;) ::pause();
}

std::string text_of(const std::string& text) { return text; }

// A suite of one case that sends the process the signal named by
// RUNNER_TEST_SIGNAL and then waits to be ended, or passes when
// RUNNER_TEST_BLOCKS is 0. It waits for "morl setup 'a b'" meanwhile; a
// step it took before that has ended.
void run_interrupted_suite() {
  TestDescriptor interrupted = sample_case("golden_one", true);
  interrupted.body = []() -> std::optional<std::string> {
    const std::string tool = "morl setup 'a b'";
    const auto waiting = CaseActivity::of<text_of>(tool);
    {
      const std::string step = "an earlier step";
      const auto earlier = CaseActivity::of<text_of>(step);
    }
    ::kill(::getpid(), std::atoi(std::getenv("RUNNER_TEST_SIGNAL")));
    if (std::string_view(std::getenv("RUNNER_TEST_BLOCKS")) == "0") {
      return std::nullopt;
    }
    block_forever();
  };
  run_suite({"golden_morl", "--test-threads", "1"}, {interrupted});
}

// The process-end cleanup of the scenarios that ask for one: a line on
// standard error for each call.
void note_cleanup() { (void)write_all(2, "cleanup\n"); }

[[gnu::noinline]] void throw_boom() { throw std::runtime_error("boom"); }
void leave_noexcept_function() noexcept { throw_boom(); }

void terminate_in_case() {
  install_capture_streams();
  set_current_thread_name("golden_setup");
  TerminateGuard guard;
  CaptureBuffer buffer;
  ScopedCapture routing(buffer);
  std::cout << "partial output\n";
  // An exception leaving a noexcept function ends the process at once.
  leave_noexcept_function();
}

// Calls itself until the stack runs out; the frame's bytes are used after
// the call, so that no call becomes a jump.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse(depth + 1) + frame[depth % sizeof frame];
}

void overflow_in_case() {
  TestDescriptor descriptor = sample_case("golden_recurses", true);
  descriptor.body = []() -> std::optional<std::string> {
    std::cout << "before the fall\n";
    return recurse(0) == 0 ? std::nullopt
                           : std::optional<std::string>("unreachable");
  };
  run_suite({"golden_morl", "--test-threads", "1"}, {descriptor});
}

// Uses about `bytes` of the stack and returns.
[[gnu::noinline]] int use_stack(std::size_t bytes) {
  volatile char frame[512];
  frame[bytes % sizeof frame] = 1;
  if (bytes <= sizeof frame) return frame[0];
  return use_stack(bytes - sizeof frame) + frame[bytes % sizeof frame];
}

// The same overflow on one worker after a case that used its stack: the
// overflowing case runs on the stack that the first case's thread left.
void overflow_in_second_case() {
  TestDescriptor first = sample_case("golden_fits", true);
  first.body = []() -> std::optional<std::string> {
    std::cout << "fits\n";
    (void)use_stack(64 * 1024);
    return std::nullopt;
  };
  TestDescriptor second = sample_case("golden_recurses", true);
  second.body = []() -> std::optional<std::string> {
    std::cout << "before the fall\n";
    return recurse(0) == 0 ? std::nullopt
                           : std::optional<std::string>("unreachable");
  };
  run_suite({"golden_morl", "--test-threads", "1"}, {first, second});
}

const std::map<std::string, void (*)()>& scenarios() {
  static const std::map<std::string, void (*)()> table = {
      {"two_failures",
       [] {
         set_current_thread_name("golden_setup");
         raise_and_catch("first", 202);
         set_current_thread_name("golden_deliver");
         raise_and_catch("second", 230);
       }},
      {"concurrent_failures",
       [] {
         std::latch go(8);
         std::vector<std::thread> threads;
         for (int i = 0; i < 8; ++i) {
           threads.emplace_back([&go] {
             go.arrive_and_wait();
             raise_and_catch("together", 1);
           });
         }
         for (std::thread& thread : threads) thread.join();
       }},
      {"deep_failure", fail_inside_case_body},
      {"internal_failure",
       [] {
         set_current_thread_name("golden_setup");
         internal_failure(
             "RUNNER_TEST_THREADS is `0`, should be a positive integer.",
             internal_failure_position());
       }},
      {"terminate", terminate_in_case},
      {"stack_overflow", overflow_in_case},
      {"stack_overflow_second", overflow_in_second_case},
      {"suite_passes",
       [] {
         run_suite_with({"--test-threads", "1"}, true);
       }},
      {"suite_fails",
       [] {
         run_suite_with({"--test-threads", "2"}, false);
       }},
      {"suite_option_error",
       [] { run_suite_with({"--no-such-option"}, true); }},
      {"suite_worker_variable", [] { run_suite_with({}, true); }},
      {"suite_closed_stdout",
       [] {
         ::close(1);
         run_suite_with({"--test-threads", "1"}, true);
       }},
      {"suite_lists", [] { run_suite_with({"--list"}, true); }},
      {"suite_list_closed_stdout",
       [] {
         ::close(1);
         run_suite_with({"--list"}, true);
       }},
      {"suite_vanished_reader",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) std::_Exit(3);
         ::close(fds[0]);
         ::dup2(fds[1], 1);
         run_suite_with({"--test-threads", "1"}, true);
       }},
      {"suite_fail_fast_abandons",
       [] {
         TestDescriptor running = sample_case("golden_a", true);
         running.body = []() -> std::optional<std::string> { block_forever(); };
         run_suite({"golden_morl", "--test-threads", "2", "-Z",
                    "unstable-options", "--fail-fast"},
                   {running, sample_case("golden_b", false)});
       }},
      {"suite_interrupted", run_interrupted_suite},
      {"suite_interruption_ignored",
       [] {
         std::signal(SIGINT, SIG_IGN);
         run_interrupted_suite();
       }},
  };
  return table;
}

// Runs the scenario that this process was started for, if any; it ends the
// process with status 0 unless the scenario ends it first.
[[maybe_unused]] const bool kScenarioRan = [] {
  const char* name = std::getenv(kScenarioVariable);
  if (name == nullptr) return false;
  const auto found = scenarios().find(name);
  if (found == scenarios().end()) std::_Exit(2);
  if (std::getenv("RUNNER_TEST_CLEANUP") != nullptr) {
    set_process_end_cleanup(note_cleanup);
  }
  found->second();
  std::cout.flush();
  std::_Exit(0);
}();

struct ChildRun {
  int exit_code = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
};

// Starts this program again for `scenario`, with `env` added to the
// environment and the runner's own variables otherwise unset.
ChildRun run_scenario(const std::string& scenario,
                      const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("RUNNER_", 0) != 0) entries.push_back(text);
  }
  entries.push_back(std::string(kScenarioVariable) + "=" + scenario);
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : entries) envp.push_back(text.data());
  envp.push_back(nullptr);
  char program[] = "runner_control_tests";
  char* argv[] = {program, nullptr};

  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Every thread number in a report becomes "N".
std::string mask_thread_ids(const std::string& text) {
  static const std::regex id(R"(' \(\d+\) panicked)");
  return std::regex_replace(text, id, "' (N) panicked");
}

std::string report(std::string_view thread, std::string_view position,
                   std::string_view message) {
  return "\nthread '" + std::string(thread) + "' (N) panicked at " +
         std::string(position) + ":\n" + std::string(message) + "\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BacktraceNoteTest, FollowsOnlyTheFirstReportOfTheProcess) {
  for (const char* value : {"", "0"}) {
    SCOPED_TRACE(value);
    const ChildRun run = run_scenario(
        "two_failures", *value == '\0' ? std::map<std::string, std::string>{}
                                       : std::map<std::string, std::string>{
                                             {"RUNNER_BACKTRACE", value}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        mask_thread_ids(run.err),
        report("golden_setup", "tests\\golden_morl.cpp:202:5", "first") +
            kNote +
            report("golden_deliver", "tests\\golden_morl.cpp:230:5", "second"));
  }
}

TEST(BacktraceNoteTest, WrittenOnceWhenThreadsFailTogether) {
  const ChildRun run = run_scenario("concurrent_failures");
  EXPECT_EQ(run.exit_code, 0);
  const std::string one_report =
      report("<unnamed>", "tests\\golden_morl.cpp:1:5", "together");
  // Each report reaches standard error in one piece.
  const std::string masked = mask_thread_ids(run.err);
  EXPECT_EQ(count_of(masked, one_report), 8u);
  EXPECT_EQ(count_of(masked, kNote), 1u);
  EXPECT_EQ(masked.size(), 8 * one_report.size() + std::string(kNote).size());
}

// The frame lines of the backtrace in `err`.
std::vector<std::string> frame_lines(const std::string& err) {
  std::vector<std::string> lines;
  const std::string header = "stack backtrace:\n";
  std::size_t at = err.find(header);
  if (at == std::string::npos) return lines;
  at += header.size();
  static const std::regex frame(R"( *\d+: .+)");
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    if (!std::regex_match(line, frame)) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST(BacktraceTest, VariableChoosesFullOrShortBacktrace) {
  const std::string expected_report =
      report("<unnamed>", "tests\\golden_morl.cpp:70:29", "deep");
  const ChildRun full =
      run_scenario("deep_failure", {{"RUNNER_BACKTRACE", "full"}});
  const ChildRun brief =
      run_scenario("deep_failure", {{"RUNNER_BACKTRACE", "1"}});

  const std::string full_err = mask_thread_ids(full.err);
  ASSERT_EQ(full_err.rfind(expected_report + "stack backtrace:\n", 0), 0u)
      << full_err;
  const std::vector<std::string> full_frames = frame_lines(full_err);
  std::string full_expected = expected_report + "stack backtrace:\n";
  for (const std::string& line : full_frames) full_expected += line + "\n";
  EXPECT_EQ(full_err, full_expected) << "nothing but the report and frames";

  const std::string brief_err = mask_thread_ids(brief.err);
  ASSERT_EQ(brief_err.rfind(expected_report + "stack backtrace:\n", 0), 0u)
      << brief_err;
  const std::vector<std::string> brief_frames = frame_lines(brief_err);
  EXPECT_TRUE(brief_err.ends_with(kOmittedNote)) << brief_err;
  EXPECT_EQ(count_of(brief_err, kNote), 0u);
  // The check's own frames stay; the failure machinery and everything
  // below the case body go.
  EXPECT_GE(brief_frames.size(), 4u);
  EXPECT_LT(brief_frames.size() + 4, full_frames.size());
  EXPECT_EQ(brief_frames.front().substr(0, 6), "   0: ");
}

TEST(InternalFailureTest, ReportsForMainOnStandardErrorAndEnds) {
  const ChildRun run = run_scenario("internal_failure");
  const std::source_location where = internal_failure_position();
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(mask_thread_ids(run.err),
            report("main",
                   "runner\\tests\\exit_paths-posix_test.cpp:" +
                       std::to_string(where.line()) + ":" +
                       std::to_string(where.column()),
                   "RUNNER_TEST_THREADS is `0`, should be a positive "
                   "integer.") +
                kNote);
}

TEST(TerminateGuardTest, SavesCapturedOutputThenReportsAndFails) {
  const ChildRun run = run_scenario("terminate");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.out, "partial output\n");
  EXPECT_TRUE(std::regex_match(mask_thread_ids(run.err), std::regex(R"(
thread 'golden_setup' \(N\) panicked at runner\\failure\.cpp:\d+:\d+:
terminate called after throwing an exception: boom
note: run with `RUNNER_BACKTRACE=1` environment variable to display a backtrace
)"))) << run.err;
}

// A case that recurses without end is reported, with what it printed, and
// fails the run, whatever stack size was asked for, also on a stack that an
// earlier case's thread used.
TEST(StackOverflowTest, ReportedWithTheCapturedOutput) {
  if (!kStackOverflowsReported) {
    GTEST_SKIP() << "the sanitizer runtime reports stack overflows itself";
  }
  const struct {
    const char* scenario;
    const char* out;
  } rows[] = {
      {"stack_overflow", "\nrunning 1 test\ntest golden_recurses ... "},
      {"stack_overflow_second",
       "\nrunning 2 tests\ntest golden_fits ... ok\ntest golden_recurses ... "},
  };
  for (const auto& row : rows) {
    for (const char* stack : {"", "1", "300000"}) {
      SCOPED_TRACE(std::string(row.scenario) + " " + stack);
      const ChildRun run = run_scenario(
          row.scenario, *stack == '\0' ? std::map<std::string, std::string>{}
                                       : std::map<std::string, std::string>{
                                             {"RUNNER_MIN_STACK", stack}});
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_code, 101);
      EXPECT_EQ(run.out, row.out);
      EXPECT_EQ(run.err,
                "before the fall\n\nthread 'golden_recurses' has overflowed "
                "its stack\n");
    }
  }
}

// The overflowing thread cannot run the cleanup inside its fault handler;
// the thread that takes interruptions runs it before the process ends.
TEST(StackOverflowTest, RunsTheProcessEndCleanup) {
  if (!kStackOverflowsReported) {
    GTEST_SKIP() << "the sanitizer runtime reports stack overflows itself";
  }
  const ChildRun run =
      run_scenario("stack_overflow", {{"RUNNER_TEST_CLEANUP", "1"}});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err,
            "before the fall\n\nthread 'golden_recurses' has overflowed its "
            "stack\ncleanup\n");
}

TEST(RunSuiteExitTest, StatusAndErrorLines) {
  struct Row {
    const char* scenario;
    std::map<std::string, std::string> env;
    int exit_code;
    const char* out_pattern;
    const char* err_pattern;
  };
  const Row rows[] = {
      {"suite_passes", {}, 0, R"(\nrunning 1 test\n[\s\S]*)", ""},
      {"suite_fails", {}, 101, R"(\nrunning 1 test\n[\s\S]*)", ""},
      {"suite_option_error", {}, 101, "", R"(error: [^\n]+\n)"},
      {"suite_worker_variable",
       {{"RUNNER_TEST_THREADS", " 2"}},
       101,
       "",
       R"(
thread 'main' \(N\) panicked at runner\\run_suite\.cpp:\d+:\d+:
RUNNER_TEST_THREADS is ` 2`, should be a positive integer\.
note: run with `RUNNER_BACKTRACE=1` environment variable to display a backtrace
)"},
      {"suite_closed_stdout", {}, 101, "", R"(error: [^\n]+\n)"},
      {"suite_lists", {}, 0, R"(golden_one: test\n[\s\S]*)", ""},
      {"suite_list_closed_stdout",
       {},
       101,
       "",
       R"(error: io error when listing tests: OsError \{ code: 9, [^\n]+\n)"},
      {"suite_vanished_reader",
       {},
       101,
       "",
       R"(error: OsError \{ code: 32, kind: BrokenPipe, [^\n]+\n)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    const ChildRun run = run_scenario(row.scenario, row.env);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(row.out_pattern)))
        << run.out;
    EXPECT_TRUE(
        std::regex_match(mask_thread_ids(run.err), std::regex(row.err_pattern)))
        << run.err;
  }
}

TEST(ProcessEndCleanupTest, RunsOnceOnEveryWayOut) {
  const struct {
    const char* scenario;
    const char* worker_variable;
    int exit_code;
    const char* out_part;  // shows the scenario went the way it names
  } rows[] = {
      {"suite_passes", "1", 0, "test golden_one ... ok\n"},
      {"suite_lists", "1", 0, "golden_one: test\n"},
      {"suite_fails", "1", 101, "test golden_one ... FAILED\n"},
      {"suite_option_error", "1", 101, ""},
      {"suite_closed_stdout", "1", 101, ""},
      {"suite_vanished_reader", "1", 101, ""},
      {"suite_worker_variable", "0", 101, ""},
      {"suite_fail_fast_abandons", "1", 101, "test golden_b ... FAILED\n"},
      {"terminate", "1", 101, "partial output\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scenario);
    const ChildRun run = run_scenario(
        row.scenario, {{"RUNNER_TEST_CLEANUP", "1"},
                       {"RUNNER_TEST_THREADS", row.worker_variable},
                       {"RUNNER_UNSTABLE", "1"}});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_NE(run.out.find(row.out_part), std::string::npos) << run.out;
    EXPECT_EQ(count_of(run.err, "cleanup\n"), 1u) << run.err;
    EXPECT_TRUE(run.err.ends_with("cleanup\n")) << run.err;
  }
}

// The interrupted case blocks for good: only the interruption can end the
// process, and it does so by the same signal once the cleanup has run.
// Nothing is reported after the signal; the case it cut short is named on
// standard error, with what it was waiting for.
TEST(InterruptionTest, CleansUpThenEndsByTheSameSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const ChildRun run = run_scenario(
        "suite_interrupted", {{"RUNNER_TEST_CLEANUP", "1"},
                              {"RUNNER_TEST_SIGNAL", std::to_string(signal)},
                              {"RUNNER_TEST_BLOCKS", "1"}});
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.out, "\nrunning 1 test\ntest golden_one ... ");
    EXPECT_EQ(
        std::regex_replace(run.err, std::regex("running [0-9]+\\.[0-9] s"),
                           "running T s"),
        "cleanup\n\ninterrupted: golden_one (running T s, waiting for "
        "morl setup 'a b')\n");
  }
}

TEST(InterruptionTest, SignalIgnoredAtStartStaysIgnored) {
  const ChildRun run =
      run_scenario("suite_interruption_ignored",
                   {{"RUNNER_TEST_CLEANUP", "1"},
                    {"RUNNER_TEST_SIGNAL", std::to_string(SIGINT)},
                    {"RUNNER_TEST_BLOCKS", "0"}});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "cleanup\n");
}

}  // namespace
}  // namespace runner

#endif  // _WIN32
