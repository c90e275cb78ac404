/*
 * Drives execute_cases with small in-memory cases and checks the events, results and counts that
 * come back. The fixture's run() hands over pointers to the descriptors together with the
 * settings, a RecordingReport and a RunSummary. The report turns its calls into strings and can
 * run a hook or return an error, which is how tests steer waiting threads or break a run midway.
 * Parallel tests order their cases with latches instead of sleeps. Further tests check the notice
 * queue, worker count, stack size and thread name rules on plain values, without running a case.
 */
#include "runner/execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/capture.h"
#include "runner/failure.h"
#include "runner/process_end.h"

namespace runner {
namespace {

// What std::latch does, on a mutex and a condition variable. std::latch
// waits on an atomic, which MinGW's library does without a futex; under
// Wine a test blocked on one for good now and then after the count had
// reached zero.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    // Notified under the lock: a waiter that wakes may destroy the latch
    // as soon as the lock is free.
    std::lock_guard<std::mutex> lock(mutex_);
    // Notifies on the step to exactly zero, and wakes all waiters. Further calls take the count
    // below zero, which wait() still treats as open.
    if (--count_ == 0) reached_zero_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested under the lock before blocking, so a wait that comes after the last
    // count_down() returns at once, and a spurious wake-up goes back to sleep.
    reached_zero_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  std::ptrdiff_t count_;
};

using report::CaseResult;
using report::RunSummary;
using report::TestOutcome;
using Events = std::vector<std::string>;

// These words become part of the recorded event strings, so changing one breaks the expected lists
// below. The switch has no default; the "?" is for a value outside the enumerators named here.
std::string outcome_word(TestOutcome outcome) {
  switch (outcome) {
    case TestOutcome::ok:
      return "ok";
    case TestOutcome::failed:
      return "failed";
    case TestOutcome::failed_with_message:
      return "failed_with_message";
    case TestOutcome::ignored:
      return "ignored";
    case TestOutcome::time_limit_exceeded:
      return "time_limit_exceeded";
  }
  return "?";
}

// Records every call as "start A", "timeout A", "result A ok (p/f/i)" with
// the summary counts it was given, and runs a hook per event so that tests
// can release waiting cases from the runner's side.
class RecordingReport final : public report::ReportFormat {
 public:
  Events events;
  // Copies of the results in the order they were reported. result_of() follows their descriptors,
  // so call it while the case list given to run() is still alive.
  std::vector<CaseResult> results;
  // Runs inside the report call, after the event is stored. An exception thrown here leaves
  // through that call into execute_cases, which some tests use to end a run.
  std::function<void(const std::string& event)> on_event;
  std::string fail_on;  // the event whose call returns an error

  // The complete event lists compared below hold no list or run entries: in those runs
  // execute_cases makes just the start, timeout and result calls.
  Status on_list_start() override { return record("list start"); }
  Status on_list_entry(const TestDescriptor& descriptor,
                       std::string_view) override {
    return record("list " + descriptor.name);
  }
  Status on_list_finish(const report::ListingSummary&) override {
    return record("list finish");
  }
  Status on_run_start(std::size_t, std::optional<std::uint64_t>) override {
    return record("run start");
  }
  Status on_test_start(const TestDescriptor& descriptor) override {
    return record("start " + descriptor.name);
  }
  Status on_test_timeout(const TestDescriptor& descriptor) override {
    return record("timeout " + descriptor.name);
  }
  Status on_test_result(const CaseResult& result,
                        const RunSummary& summary) override {
    // The counts in the string are the ones passed in, before this result is added: the first
    // passing case is recorded as "ok (0/0/0)".
    results.push_back(result);
    return record("result " + result.descriptor->name + " " +
                  outcome_word(result.outcome) + " (" +
                  std::to_string(summary.passed) + "/" +
                  std::to_string(summary.failed) + "/" +
                  std::to_string(summary.ignored) + ")");
  }
  Result<bool> on_run_finish(const RunSummary& summary) override {
    Status status = record("run finish");
    // An error from recording takes precedence over the verdict on the run.
    if (!status.ok()) return status.error();
    return summary.failed == 0;
  }

  // An unknown name is recorded as a test failure and the first result is returned in its place,
  // so the calling test carries on. This needs at least one recorded result.
  const CaseResult& result_of(const std::string& name) const {
    for (const CaseResult& result : results) {
      if (result.descriptor->name == name) return result;
    }
    ADD_FAILURE() << "no result for " << name;
    return results.front();
  }

 private:
  Status record(std::string event) {
    events.push_back(event);
    if (on_event) on_event(event);
    // A prefix match, so "result a" also catches "result a ok (0/0/0)". The event is already
    // stored by now, which makes the failing call the last entry in the list.
    if (!fail_on.empty() && event.rfind(fail_on, 0) == 0) {
      return SystemError::with_text(ErrorKind::broken_pipe, "report failed");
    }
    return {};
  }
};

// The fixed values matter to other tests: position 7:4 is what the report of a thrown exception
// shows, and the integration kind is why the time limit tests set `times.integration`.
TestDescriptor make_case(std::string name, CaseBody body) {
  TestDescriptor descriptor;
  descriptor.name = std::move(name);
  descriptor.source_path = "tests\\sample.cpp";
  descriptor.start_line = 7;
  descriptor.start_col = 4;
  descriptor.kind = TestKind::integration;
  descriptor.body = std::move(body);
  return descriptor;
}

// An empty optional means success. An optional holding text is a failure, and the runner writes
// that text to the case's output.
CaseBody passes() {
  return [] { return std::optional<std::string>(); };
}

// Fails by raising, not by returning text. The closure has no return statement after
// raise_failure, which does not come back, so its return type has to be spelled out.
CaseBody fails_with(std::string message, std::uint32_t line = 11) {
  return [message, line]() -> std::optional<std::string> {
    raise_failure(message, {"tests\\sample.cpp", line, 5});
  };
}

// The report that raise_failure writes for `message` on a case thread, up to
// the backtrace part, with the thread number masked.
std::string report_for(std::string_view name, std::string_view message,
                       std::uint32_t line, std::uint32_t column) {
  return failure_report(name, 0, {"tests\\sample.cpp", line, column}, message);
}

// Replaces the thread number of every report in `text` by 0, and drops the
// note that follows the first report of the process.
std::string masked(std::string text) {
  // This is the text between a thread's quoted name and its number, so "' (4711)" becomes "' (0)".
  // The search resumes one character past the last match, and a number of another length does no
  // harm.
  const std::string opening = "' (";
  for (std::size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const std::size_t close = text.find(')', at);
    text.replace(at + opening.size(), close - at - opening.size(), "0");
  }
  // Built from kBacktraceVariable so that it follows a change of the variable's name. One
  // occurrence is erased, as the note comes with the first report alone.
  const std::string note = std::string("note: run with `") +
                           kBacktraceVariable +
                           "=1` environment variable to display a backtrace\n";
  if (const std::size_t at = text.find(note); at != std::string::npos) {
    text.erase(at, note.size());
  }
  return text;
}

// GoogleTest builds a new fixture object for each test, so settings do not leak from one test to
// the next. Within a test they persist from one run() to another, and loops must reset what they
// check.
class ExecutionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_capture_streams(); }

  // Cases left running refer to `cases`, as to a suite's registry.
  Status run(const std::vector<TestDescriptor>& cases,
             const ResultLog& log = nullptr) {
    // The summary holds these same addresses afterwards, which lets a test compare a stored
    // descriptor with &cases[0].
    std::vector<const TestDescriptor*> selected;
    for (const TestDescriptor& descriptor : cases) {
      selected.push_back(&descriptor);
    }
    return execute_cases(selected, settings, report, summary, log);
  }

  // The serial tests leave `workers` alone and rely on its default giving a serial run. Tests that
  // read captured output likewise rely on capture being on by default.
  ExecutionSettings settings;
  RecordingReport report;
  RunSummary summary;
};

// Passed cases are listed only in the successes section, which only the
// output option shows; without it none is kept.
TEST_F(ExecutionTest, PassedCasesAreKeptOnlyWhenTheirOutputIsShown) {
  const std::vector<TestDescriptor> cases = {make_case("a_prints", [] {
    std::cout << "out\n";
    return std::optional<std::string>();
  })};
  for (const bool show_output : {false, true}) {
    SCOPED_TRACE(show_output);
    // Without a new summary the second round would count 2 passed cases. The assignment also
    // resets show_output, so the flag has to be set after it.
    summary = RunSummary();
    summary.show_output = show_output;
    ASSERT_TRUE(run(cases).ok());
    EXPECT_EQ(summary.passed, 1u);
    EXPECT_EQ(summary.successes.size(), show_output ? 1u : 0u);
  }
}

TEST_F(ExecutionTest, SerialRunReportsEachOutcomeInOrder) {
  TestDescriptor ignored = make_case("e_ignored", passes());
  ignored.ignore = true;
  const std::vector<TestDescriptor> cases = {
      make_case("a_prints",
                [] {
                  std::cout << "out " << 1 << "\n";
                  std::cerr << "err\n";
                  std::clog << "log\n";
                  print_stdout("helper\n");
                  return std::optional<std::string>();
                }),
      make_case("b_raises",
                [] {
                  std::cout << "before\n";
                  raise_failure("it broke", {"tests\\sample.cpp", 11, 5});
                  // Not reached, but it gives the lambda its deduced return type.
                  return std::optional<std::string>();
                }),
      make_case("c_returns_message",
                [] { return std::optional<std::string>("bad value"); }),
      make_case("d_throws",
                []() -> std::optional<std::string> {
                  // A body that just throws would deduce void, hence the explicit return type
                  // above.
                  throw std::runtime_error("out of range");
                }),
      ignored,
  };

  // Needed for the successes section checked at the end, which stays empty without it.
  summary.show_output = true;
  ASSERT_TRUE(run(cases).ok());

  // The counts exclude the case being reported: the three failures arrive at 1/0/0, 1/1/0 and
  // 1/2/0, and the ignored case at 1/3/0. An ignored case still gets a start event before its
  // result.
  EXPECT_EQ(report.events, (Events{
                               "start a_prints",
                               "result a_prints ok (0/0/0)",
                               "start b_raises",
                               "result b_raises failed (1/0/0)",
                               "start c_returns_message",
                               "result c_returns_message failed (1/1/0)",
                               "start d_throws",
                               "result d_throws failed (1/2/0)",
                               "start e_ignored",
                               "result e_ignored ignored (1/3/0)",
                           }));
  EXPECT_EQ(report.result_of("a_prints").captured_output.str(),
            "out 1\nerr\nlog\nhelper\n");
  EXPECT_EQ(masked(report.result_of("b_raises").captured_output.str()),
            "before\n" + report_for("b_raises", "it broke", 11, 5));
  // Returned text is reported as plain `failed`, not `failed_with_message`; the text reaches the
  // user through the output, behind "Error: ".
  EXPECT_EQ(report.result_of("c_returns_message").captured_output.str(),
            "Error: bad value\n");
  // A thrown exception carries no source position, so the report falls back to the descriptor's
  // own, 7:4. A raised failure shows the position it was given, here 11:5.
  EXPECT_EQ(masked(report.result_of("d_throws").captured_output.str()),
            report_for("d_throws", "out of range", 7, 4));
  EXPECT_EQ(report.result_of("e_ignored").captured_output.str(), "");
  for (const CaseResult& result : report.results) {
    // No time settings were given, so no time is recorded. The time limit test below expects the
    // opposite once they are set.
    EXPECT_FALSE(result.exec_time) << result.descriptor->name;
  }

  EXPECT_EQ(summary.passed, 1u);
  EXPECT_EQ(summary.failed, 3u);
  EXPECT_EQ(summary.ignored, 1u);
  ASSERT_EQ(summary.successes.size(), 1u);
  // Pointer equality: the summary refers to the caller's descriptor and not to a copy.
  EXPECT_EQ(summary.successes[0].descriptor, &cases[0]);
  EXPECT_EQ(summary.successes[0].output.str(), "out 1\nerr\nlog\nhelper\n");
  ASSERT_EQ(summary.failures.size(), 3u);
  EXPECT_EQ(summary.failures[0].descriptor, &cases[1]);
  EXPECT_EQ(summary.failures[1].output.str(), "Error: bad value\n");
  EXPECT_EQ(summary.failures[2].descriptor, &cases[3]);
  ASSERT_EQ(summary.ignored_cases.size(), 1u);
  EXPECT_EQ(summary.ignored_cases[0].descriptor, &cases[4]);
}

TEST_F(ExecutionTest, CaseThreadCarriesTheCaseName) {
  std::string seen;
  std::string kernel_name;
  const std::vector<TestDescriptor> cases = {
      make_case("golden_named_after_its_case", [&seen, &kernel_name] {
        // Read inside the body, because the name belongs to the thread that runs the case.
        seen = current_thread_name();
#ifdef __linux__
        // What the system shows for the thread (ps, top, a debugger): the
        // name cut to the 15 bytes that Linux keeps.
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, kernel_name);
#endif
        return std::optional<std::string>();
      })};
  ASSERT_TRUE(run(cases).ok());
  EXPECT_EQ(seen, "golden_named_after_its_case");
#ifdef __linux__
  // The first 15 bytes of the full name, while current_thread_name() returns it uncut.
  EXPECT_EQ(kernel_name, "golden_named_af");
#endif
}

TEST_F(ExecutionTest, NoRunReportsEveryCaseIgnoredWithoutCallingBodies) {
  // Atomic because two workers could run the bodies at the same time if run_cases were not
  // respected.
  std::atomic<int> calls{0};
  auto counted = [&calls] {
    ++calls;
    return std::optional<std::string>();
  };
  const std::vector<TestDescriptor> cases = {make_case("a", counted),
                                             make_case("b", counted)};
  // One worker and two, so that both the serial and the parallel path are covered.
  for (std::size_t workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    report = RecordingReport();
    summary = RunSummary();
    settings.workers = workers;
    settings.run_cases = false;
    ASSERT_TRUE(run(cases).ok());
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(summary.ignored, 2u);
    // Two cases with a start and a result apiece. Being ignored does not remove a case from the
    // report.
    ASSERT_EQ(report.events.size(), 4u);
    EXPECT_EQ(report.events.front(), "start a");
  }
}

// With no case there is no result to wait for, so a parallel run must return at once instead of
// blocking.
TEST_F(ExecutionTest, EmptyListReportsNothing) {
  settings.workers = 3;
  ASSERT_TRUE(run({}).ok());
  EXPECT_TRUE(report.events.empty());
}

TEST_F(ExecutionTest, ParallelResultsArriveInCompletionOrder) {
  // a waits until c's result is reported; b ends at once; c waits until
  // b's result is reported, so the order of results is b, c, a.
  Latch c_reported(1);
  Latch b_reported(1);
  // The latches open while the result is being reported, after its event is stored. A case waiting
  // on one therefore cannot finish early enough to come before that event. rfind with position 0
  // is a starts-with test.
  report.on_event = [&](const std::string& event) {
    if (event.rfind("result b", 0) == 0) b_reported.count_down();
    if (event.rfind("result c", 0) == 0) c_reported.count_down();
  };
  const std::vector<TestDescriptor> cases = {
      make_case("a",
                [&] {
                  c_reported.wait();
                  return std::optional<std::string>();
                }),
      make_case("b", passes()),
      make_case("c",
                [&] {
                  b_reported.wait();
                  return std::optional<std::string>();
                }),
  };
  // a holds one worker throughout, so c can start only when b's result frees the other. With a
  // single worker a would wait for good, since c would not start.
  settings.workers = 2;
  // Long enough that no timeout event gets into the exact list below.
  settings.notice_interval = std::chrono::hours(1);

  ASSERT_TRUE(run(cases).ok());

  EXPECT_EQ(report.events, (Events{
                               "start a",
                               "start b",
                               "result b ok (0/0/0)",
                               "start c",
                               "result c ok (1/0/0)",
                               "result a ok (2/0/0)",
                           }));
  EXPECT_EQ(summary.passed, 3u);
}

TEST_F(ExecutionTest, ParallelRunStartsAtMostTheWorkerCount) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  auto body = [&] {
    const int now = ++running;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 3 and seen =
    // 1, if another thread has stored 2 meanwhile, `seen` becomes 2 and the loop tries again. It
    // ends once the stored value is at least `now`.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Gives other case threads a chance to overlap with this one while it is still counted.
    std::this_thread::yield();
    --running;
    return std::optional<std::string>();
  };
  std::vector<TestDescriptor> cases;
  for (int i = 0; i < 8; ++i)
    cases.push_back(make_case("c" + std::to_string(i), body));
  settings.workers = 3;
  ASSERT_TRUE(run(cases).ok());
  // An upper bound and not an equality, because how far the cases really overlap is up to the
  // scheduler.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(summary.passed, 8u);
}

TEST_F(ExecutionTest, SerialFailFastStartsNothingAfterTheFailure) {
  bool b_ran = false;
  const std::vector<TestDescriptor> cases = {
      make_case("a", fails_with("first")), make_case("b", [&b_ran] {
        b_ran = true;
        return std::optional<std::string>();
      })};
  settings.fail_fast = true;
  // Each test runs in a process of its own (gtest_discover_tests).
  ASSERT_FALSE(process_end_begun());
  ASSERT_TRUE(run(cases).ok());
  // b has neither a start nor a result: cases cut off by the stop are not reported as ignored.
  EXPECT_EQ(report.events, (Events{"start a", "result a failed (0/0/0)"}));
  EXPECT_FALSE(b_ran);
  // The stop is the start of the process's end, as its caller relies on.
  EXPECT_TRUE(process_end_begun());
}

// A case past its critical time under enforced limits is a failure that
// stops the run like any other.
TEST_F(ExecutionTest, FailFastStopsAtACaseOverItsTimeLimit) {
  TimeSettings times;
  times.enforce = true;
  times.integration = {Duration(0), Duration(0)};  // every time is critical
  settings.time_settings = times;
  settings.fail_fast = true;
  // The list is a temporary that dies with this statement. That suits a serial run, where a has
  // finished and b has not started.
  ASSERT_TRUE(run({make_case("a", passes()), make_case("b", passes())}).ok());
  EXPECT_EQ(report.events,
            (Events{"start a", "result a time_limit_exceeded (0/0/0)"}));
}

TEST_F(ExecutionTest, ParallelFailFastAbandonsRunningCases) {
  // The abandoned case outlives the run: what it uses is shared with it.
  // The test waits until both started cases have handed over their results,
  // so that the abandoned thread is done with run control before the
  // process ends (at exit, Windows tears down what a late thread uses).
  auto release = std::make_shared<Latch>(1);
  // Counts a and b, the two cases that start; c does not, as b's failure stops the run first.
  auto handed_over = std::make_shared<Latch>(2);
  const std::vector<TestDescriptor> cases = {
      make_case("a",
                [release] {
                  release->wait();
                  return std::optional<std::string>();
                }),
      make_case("b", fails_with("second")),
      make_case("c", passes()),
  };
  settings.workers = 2;
  settings.fail_fast = true;
  settings.notice_interval = std::chrono::hours(1);
  // The hook holds its own reference to the latch, because the abandoned case calls it after run()
  // has returned.
  settings.after_handover = [handed_over] { handed_over->count_down(); };

  // Returns while a is still blocked on `release`. A run that joined its running cases would hang
  // here.
  ASSERT_TRUE(run(cases).ok());

  EXPECT_EQ(report.events,
            (Events{"start a", "start b", "result b failed (0/0/0)"}));
  EXPECT_EQ(summary.failed, 1u);
  // a goes on to pass after the run, but an abandoned case is not counted.
  EXPECT_EQ(summary.passed, 0u);
  release->count_down();
  // b's handover was the first count and a's is the second, so a must be released before this
  // wait. It also keeps `cases` alive until a has handed over.
  handed_over->wait();
}

TEST_F(ExecutionTest, EachSlowParallelCaseGetsOneNoticeBeforeItsResult) {
  // Each case waits for its own notice, so each must get one.
  std::map<std::string, std::unique_ptr<Latch>> noticed;
  noticed["a"] = std::make_unique<Latch>(1);
  noticed["b"] = std::make_unique<Latch>(1);
  report.on_event = [&](const std::string& event) {
    // "timeout " is eight characters long, so substr(8) turns "timeout a" into "a". at() throws
    // for a name without a latch instead of adding an empty entry.
    if (event.rfind("timeout ", 0) == 0)
      noticed.at(event.substr(8))->count_down();
  };
  auto waits_for = [&](std::string name) {
    // `name` is copied into the closure because the parameter is gone by the time the case runs;
    // the map outlives the run and is taken by reference.
    return [&noticed, name] {
      noticed.at(name)->wait();
      return std::optional<std::string>();
    };
  };
  const std::vector<TestDescriptor> cases = {make_case("a", waits_for("a")),
                                             make_case("b", waits_for("b"))};
  settings.workers = 2;
  settings.notice_interval = std::chrono::milliseconds(1);

  ASSERT_TRUE(run(cases).ok());

  for (const std::string name : {"a", "b"}) {
    SCOPED_TRACE(name);
    // Filled prefix by prefix, so the entries are the positions of start, timeout and result in
    // that order, whatever order the events came in.
    std::vector<std::size_t> positions;
    for (const std::string prefix : {"start ", "timeout ", "result "}) {
      std::size_t count = 0;
      for (std::size_t i = 0; i < report.events.size(); ++i) {
        const std::string& event = report.events[i];
        if (event.rfind(prefix + name, 0) == 0) {
          ++count;
          positions.push_back(i);
        }
      }
      EXPECT_EQ(count, 1u) << prefix;
    }
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_LT(positions[0], positions[1]);
    EXPECT_LT(positions[1], positions[2]);
  }
  // Three events for each of the two cases, which leaves no room for a second notice.
  EXPECT_EQ(report.events.size(), 6u);
}

TEST_F(ExecutionTest, SerialRunGivesNoNotice) {
  const auto interval = std::chrono::milliseconds(1);
  auto outlasts_interval = [interval] {
    // The body lasts at least 20 intervals, 20 ms in all, so a run that gave notices would have
    // ample time to add a timeout event.
    const auto until = std::chrono::steady_clock::now() + 20 * interval;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(interval);
    }
    return std::optional<std::string>();
  };
  const std::vector<TestDescriptor> cases = {make_case("a", outlasts_interval),
                                             make_case("b", outlasts_interval)};
  settings.notice_interval = interval;
  ASSERT_TRUE(run(cases).ok());
  EXPECT_EQ(report.events, (Events{"start a", "result a ok (0/0/0)", "start b",
                                   "result b ok (1/0/0)"}));
}

TEST(NoticeQueueTest, TakesDueEntriesAndDropsFinishedCases) {
  using Clock = NoticeQueue::Clock;
  // A fixed origin: the queue is told what time it is, so the test needs no sleeping and cannot
  // depend on load.
  const Clock::time_point t0{};
  const auto ms = [t0](int n) { return t0 + std::chrono::milliseconds(n); };
  NoticeQueue notices;
  notices.add(0, ms(10));
  notices.add(1, ms(20));
  notices.add(2, ms(30));
  notices.add(3, ms(40));
  const std::vector<bool> running = {true, false, true, true};
  auto is_running = [&running](std::size_t i) { return running[i]; };

  EXPECT_EQ(notices.earliest(), ms(10));
  // One millisecond before the first deadline nothing is due.
  EXPECT_TRUE(notices.take_due(ms(9), is_running).empty());
  // Case 1 has finished: its entry goes without a notice.
  EXPECT_EQ(notices.take_due(ms(30), is_running),
            (std::vector<std::size_t>{0, 2}));
  // A deadline equal to the given time is due: at 30 ms the entries of 0, 1 and 2 leave the queue,
  // 1 without a notice, and the one for case 3 stays.
  EXPECT_FALSE(notices.empty());
  EXPECT_EQ(notices.earliest(), ms(40));
  EXPECT_EQ(notices.take_due(ms(40), is_running),
            (std::vector<std::size_t>{3}));
  EXPECT_TRUE(notices.empty());

  // Entries of finished cases in front go before their deadline, so that
  // a long run keeps only those of the cases that run.
  notices.add(1, ms(50));
  notices.add(0, ms(60));
  notices.add(2, ms(70));
  EXPECT_TRUE(notices.take_due(ms(41), is_running).empty());
  // Nothing was due at 41 ms, yet the entry at 50 ms went because case 1 is not running. The next
  // deadline is therefore that of case 0 at 60 ms.
  EXPECT_EQ(notices.earliest(), ms(60));
}

TEST_F(ExecutionTest, JoinCheckFailsACaseThatFailsAfterReportingSuccess) {
  // Thrown on the case's thread once its result has been handed over, so the failure can be
  // noticed only when the thread is joined.
  settings.after_handover = [] { throw CaseFailure{}; };
  const std::vector<TestDescriptor> cases = {make_case("a", passes()),
                                             make_case("b", fails_with("x"))};
  for (std::size_t workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    report = RecordingReport();
    summary = RunSummary();
    settings.workers = workers;
    ASSERT_TRUE(run(cases).ok());
    const CaseResult& a = report.result_of("a");
    EXPECT_EQ(a.outcome, TestOutcome::failed_with_message);
    EXPECT_EQ(a.message, kFailedAfterSuccessMessage);
    // b had already failed, so the late failure does not change its outcome; only a reported
    // success is overturned.
    EXPECT_EQ(report.result_of("b").outcome, TestOutcome::failed);
    ASSERT_EQ(summary.failures.size(), 2u);
    // With two workers either case may come first in the list, so a is looked up by name.
    for (const report::CaseOutput& failure : summary.failures) {
      if (failure.descriptor->name == "a") {
        EXPECT_EQ(failure.output.str(),
                  "note: panicked after reporting success");
      }
    }
    EXPECT_EQ(summary.failed, 2u);
  }
}

// Failing bodies raise "disk full" in every row. "k f" lies inside that text and turns the failure
// into a pass, while "Disk" and "disk full!" do not occur in it. A body that returns gets the same
// message in both modes.
TEST_F(ExecutionTest, ExpectedFailures) {
  struct Row {
    const char* name;
    ExpectedFailure::Mode mode;
    const char* expected_text;
    bool body_fails;
    TestOutcome outcome;
    std::string message;
  };
  const Row rows[] = {
      {"any, fails", ExpectedFailure::Mode::any, "", true, TestOutcome::ok, ""},
      {"any, returns", ExpectedFailure::Mode::any, "", false,
       TestOutcome::failed_with_message, std::string(kDidNotFailMessage)},
      {"message found", ExpectedFailure::Mode::with_message, "disk", true,
       TestOutcome::ok, ""},
      // The message must contain the text anywhere, not only at its start.
      {"found at the end", ExpectedFailure::Mode::with_message, "full", true,
       TestOutcome::ok, ""},
      {"found inside", ExpectedFailure::Mode::with_message, "k f", true,
       TestOutcome::ok, ""},
      {"the whole message", ExpectedFailure::Mode::with_message, "disk full",
       true, TestOutcome::ok, ""},
      {"more than the message", ExpectedFailure::Mode::with_message,
       "disk full!", true, TestOutcome::failed_with_message,
       "failure message did not contain \"disk full!\""},
      {"case matters", ExpectedFailure::Mode::with_message, "Disk", true,
       TestOutcome::failed_with_message,
       "failure message did not contain \"Disk\""},
      {"message missing", ExpectedFailure::Mode::with_message, "net", true,
       TestOutcome::failed_with_message,
       "failure message did not contain \"net\""},
      {"with message, returns", ExpectedFailure::Mode::with_message, "disk",
       false, TestOutcome::failed_with_message,
       std::string(kDidNotFailMessage)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The summary is left to add up over the rows, since just the report is checked here.
    report = RecordingReport();
    TestDescriptor descriptor =
        make_case("case", row.body_fails ? fails_with("disk full") : passes());
    descriptor.expected_failure = {row.mode, row.expected_text};
    // The temporary list holds a copy of the descriptor and is gone after this statement, so the
    // checks below read the outcome and message and leave the result's descriptor alone.
    ASSERT_TRUE(run({descriptor}).ok());
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].outcome, row.outcome);
    EXPECT_EQ(report.results[0].message, row.message);
  }
}

TEST_F(ExecutionTest, TimeLimitsTurnOnlyPassingCasesIntoTimeouts) {
  TimeSettings times;
  times.integration = {Duration(0), Duration(0)};  // every time is critical
  struct Row {
    const char* name;
    bool enforce;
    bool body_fails;
    TestOutcome outcome;
  };
  const Row rows[] = {
      {"reported only", false, false, TestOutcome::ok},
      {"enforced", true, false, TestOutcome::time_limit_exceeded},
      {"enforced, failed anyway", true, true, TestOutcome::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    report = RecordingReport();
    // Reset for each row, so the two checks after the loop describe the last row alone: a case
    // that failed by itself under enforced limits.
    summary = RunSummary();
    times.enforce = row.enforce;
    settings.time_settings = times;
    ASSERT_TRUE(
        run({make_case("a", row.body_fails ? fails_with("x") : passes())})
            .ok());
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].outcome, row.outcome);
    // Time settings are enough to have the time recorded, even when the limits are not enforced.
    EXPECT_TRUE(report.results[0].exec_time);
  }
  // The body's own failure takes precedence: the case is over its limit too, but it is not listed
  // as a time limit failure.
  EXPECT_EQ(summary.time_limit_failures.size(), 0u);
  EXPECT_EQ(summary.failed, 1u);
}

TEST_F(ExecutionTest, TimeLimitFailuresHaveAListOfTheirOwn) {
  TimeSettings times;
  times.enforce = true;
  times.integration = {Duration(0), Duration(0)};
  settings.time_settings = times;
  ASSERT_TRUE(run({make_case("a", passes())}).ok());
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(summary.time_limit_failures.size(), 1u);
  // The case counts as failed, yet it is kept out of the ordinary failures list.
  EXPECT_TRUE(summary.failures.empty());
}

TEST_F(ExecutionTest, LogLineComesBeforeTheReport) {
  // Writes into the report's own event list, so that the order of log and report calls shows up in
  // one sequence.
  ResultLog log = [this](const CaseResult& result) -> Status {
    report.events.push_back("log " + result.descriptor->name);
    return {};
  };
  ASSERT_TRUE(run({make_case("a", passes())}, log).ok());
  EXPECT_EQ(report.events, (Events{"start a", "log a", "result a ok (0/0/0)"}));
}

TEST_F(ExecutionTest, LogErrorEndsTheRunBeforeTheReportSeesTheResult) {
  ResultLog log = [](const CaseResult&) -> Status {
    return SystemError::from_errno(28);
  };
  const std::vector<TestDescriptor> cases = {make_case("a", passes()),
                                             make_case("b", passes())};
  const Status status = run(cases, log);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().os_code(), 28);
  // The failed log call comes before the result event, so the report has seen just the start of a,
  // and b is not started.
  EXPECT_EQ(report.events, (Events{"start a"}));
  // Nor is the result counted, although the body passed.
  EXPECT_EQ(summary.passed, 0u);
}

TEST_F(ExecutionTest, ReportErrorEndsTheRun) {
  // A run ended by an error may leave a case running on its descriptor,
  // which then stays until the process ends.
  static const auto* const cases = new std::vector<TestDescriptor>{
      make_case("a", passes()), make_case("b", passes())};
  // One error comes from a start call and the other from a result call, and both have to end the
  // run with one worker and with two.
  for (const char* failing : {"start b", "result a"}) {
    for (std::size_t workers : {1u, 2u}) {
      SCOPED_TRACE(std::string(failing) + " workers " +
                   std::to_string(workers));
      report = RecordingReport();
      summary = RunSummary();
      // Set after the report is replaced, as the assignment clears it.
      report.fail_on = failing;
      settings.workers = workers;
      const Status status = run(*cases);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().kind(), ErrorKind::broken_pipe);
      // The failing call is the last one: after an error the report gets no further events.
      EXPECT_EQ(report.events.back().rfind(failing, 0), 0u);
    }
  }
}

TEST_F(ExecutionTest, ExceptionLeavingTheRunBeginsTheProcessEnd) {
  // Memory running out while a result is reported ends the run with a case
  // still running on its descriptor: the caller must keep the descriptors,
  // which it does once the process's end has begun.
  auto release = std::make_shared<Latch>(1);
  auto handed_over = std::make_shared<Latch>(2);
  static const auto* const cases = new std::vector<TestDescriptor>{
      make_case("a",
                [release] {
                  release->wait();
                  return std::optional<std::string>();
                }),
      make_case("b", passes())};
  settings.workers = 2;
  settings.notice_interval = std::chrono::hours(1);
  settings.after_handover = [handed_over] { handed_over->count_down(); };
  // Throws for b alone. a cannot have been reported by then, because it is still waiting on
  // `release`, so the exception leaves the run with a case in progress.
  report.on_event = [](const std::string& event) {
    if (event.rfind("result b", 0) == 0) throw std::bad_alloc();
  };

  EXPECT_THROW((void)run(*cases), std::bad_alloc);
  // Makes the exception count as a stop, as a fail-fast failure does.
  EXPECT_TRUE(process_end_begun());
  release->count_down();
  // Waits for both handovers, so that a's thread is past its last step with the latch's hook
  // before the test returns.
  handed_over->wait();
}

TEST_F(ExecutionTest, ExceptionLeavingTheRunLeavesEndingThreadsWhatTheyUse) {
  // The thread of a reported case may still be on its way out when an
  // exception ends the run; what it reads after its handover must outlive
  // the run (the sanitizers see a race or a read of freed memory otherwise).
  static const auto* const cases = new std::vector<TestDescriptor>{
      make_case("a", passes()), make_case("b", passes())};
  settings.workers = 2;
  settings.notice_interval = std::chrono::hours(1);
  // How far the ending thread has got when the exception unwinds is a matter of timing, so the run
  // is repeated to meet different moments.
  for (int round = 0; round < 20; ++round) {
    report = RecordingReport();
    report.on_event = [](const std::string& event) {
      // Matches the result of either case, so the first one reported ends the run while the other
      // may still be going.
      if (event.rfind("result ", 0) == 0) throw std::bad_alloc();
    };
    EXPECT_THROW((void)run(*cases), std::bad_alloc);
  }
}

TEST_F(ExecutionTest, WithoutCaptureCasesPrintToTheConsole) {
  // Starts as true, so a body that did not run fails the test as well.
  bool routed = true;
  settings.capture = false;
  ASSERT_TRUE(run({make_case("a", [&routed] {
                routed = current_capture() != nullptr;
                return std::optional<std::string>();
              })}).ok());
  EXPECT_FALSE(routed);
  // Nothing is captured, so the result carries an empty output and not an error.
  EXPECT_EQ(report.results.at(0).captured_output.str(), "");
}

TEST_F(ExecutionTest, ConcurrentCasesNeverMixTheirOutput) {
  // The two cases take turns, so their writes interleave in time.
  constexpr int kRounds = 50;
  std::mutex mutex;
  std::condition_variable turn_changed;
  int turn = 0;
  auto body = [&](int me, std::string tag) {
    return [&, me, tag] {
      for (int round = 0; round < kRounds; ++round) {
        std::unique_lock<std::mutex> lock(mutex);
        // Even turns belong to a and odd ones to b. Both cases must therefore run at once: with
        // one worker the first would write its first round and then wait for good.
        turn_changed.wait(lock, [&] { return turn % 2 == me; });
        std::cout << tag << round << "\n";
        std::cerr << tag << "!";
        // Changed under the mutex, so the other case cannot miss it between testing its predicate
        // and going to sleep.
        ++turn;
        turn_changed.notify_all();
      }
      // b ends with a failure, which checks that the failure report also goes to its own buffer
      // and not to a's.
      if (me == 1) raise_failure("end " + tag, {"tests\\sample.cpp", 3, 9});
      return std::optional<std::string>();
    };
  };
  settings.workers = 2;
  settings.notice_interval = std::chrono::hours(1);
  const std::vector<TestDescriptor> cases = {make_case("a", body(0, "a")),
                                             make_case("b", body(1, "b"))};
  ASSERT_TRUE(run(cases).ok());
  for (const std::string tag : {"a", "b"}) {
    std::string expected;
    for (int round = 0; round < kRounds; ++round) {
      // For a this builds "a0\na!a1\na!" and so on, with no trace of b although their writes
      // alternated.
      expected += tag + std::to_string(round) + "\n" + tag + "!";
    }
    if (tag == "b") expected += report_for("b", "end b", 3, 9);
    EXPECT_EQ(masked(report.result_of(tag).captured_output.str()), expected)
        << tag;
  }
}

// One leading plus sign is accepted, so "+3" gives 3, but "++3", a bare "+" and surrounding blanks
// are refused. The row of nines is too large for 64 bits and is refused too, instead of wrapping
// round.
TEST(WorkerCountTest, VariableMustBeAPositiveInteger) {
  struct Row {
    const char* value;
    std::size_t expected;  // 0: the variable stops the process
  };
  const Row rows[] = {
      {"0", 0},
      {"-1", 0},
      {" 2", 0},
      {"", 0},
      {"two", 0},
      {"2 ", 0},
      {"+", 0},
      {"++3", 0},
      {"+3", 3},
      {"16", 16},
      {"99999999999999999999999", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string value = row.value;
    auto env = [&value](const std::string& name) -> std::optional<std::string> {
      // Checks in passing that no other variable is consulted.
      EXPECT_EQ(name, kTestThreadsVariable);
      return value;
    };
    const auto count = worker_count(std::nullopt, env);
    if (row.expected == 0) {
      ASSERT_FALSE(count.ok());
      // The message quotes the value as it was set, blanks included, so that the user can spot
      // them.
      EXPECT_EQ(count.error().message, "RUNNER_TEST_THREADS is `" + value +
                                           "`, should be a positive integer.");
    } else {
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(count.value(), row.expected);
    }
  }
}

TEST(WorkerCountTest, OptionWinsWithoutReadingTheVariable) {
  auto env = [](const std::string& name) -> std::optional<std::string> {
    // Reading the variable at all is the failure here; the "0" returned would be refused as well.
    ADD_FAILURE() << "read " << name;
    return "0";
  };
  EXPECT_EQ(worker_count(5, env).value(), 5u);
}

TEST(WorkerCountTest, UnsetVariableGivesTheProcessorCount) {
  auto env = [](const std::string&) { return std::optional<std::string>(); };
  // hardware_concurrency() may return 0 when the number is unknown, and a run needs at least one
  // worker.
  const std::size_t expected =
      std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(worker_count(std::nullopt, env).value(), expected);
}

// Unlike the worker count, a value that cannot be used falls back to the default without an error.
// The whole text must be a number: "64k" is not read as 64.
TEST(StackSizeTest, ReadsDecimalBytesOrFallsBack) {
  struct Row {
    std::optional<std::string> value;
    std::size_t expected;
  };
  const Row rows[] = {
      {std::nullopt, kDefaultStackSize},
      {"", kDefaultStackSize},
      {"65536", 65536},
      {"+65536", 65536},
      {"64k", kDefaultStackSize},
      {"-1", kDefaultStackSize},
      {" 1", kDefaultStackSize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    EXPECT_EQ(stack_size_from(row.value), row.expected);
  }
}

// The limit is 15 bytes, not characters. After 14 letters the two-byte "é" would end at byte 16,
// so it is dropped whole and 14 bytes remain; after 13 letters it ends at byte 15 and stays, and
// just the "z" is cut.
TEST(ThreadNameTest, CutsAtACharacterBoundary) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {"short", "golden_setup", "golden_setup"},
      {"exactly fifteen", "abcdefghijklmno", "abcdefghijklmno"},
      {"long", "golden_cleanup_session_empty", "golden_cleanup_"},
      // "é" is two bytes and would straddle the cut.
      {"multibyte at the cut", "abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
      {"multibyte before the cut", "abcdefghijklm\xC3\xA9z",
       "abcdefghijklm\xC3\xA9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(truncate_thread_name(row.input, 15), row.expected);
  }
}

}  // namespace
}  // namespace runner
