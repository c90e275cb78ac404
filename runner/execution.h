// File: runner/execution.h
//
// Running the selected cases: how many run at once, one thread per started
// case with its printed output captured, how the end of a case becomes an
// outcome, the long-running notice, the stop after the first failure, and
// the order in which the log, the report and the summary learn of each
// result.
//
// Example:
//   ExecutionSettings settings;
//   settings.workers = 4;
//   Status status = execute_cases(selected, settings, report, summary, log);
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/environment.h"
#include "runner/report/report_format.h"
#include "runner/system_error.h"
#include "runner/test_descriptor.h"
#include "runner/time_limits.h"

namespace runner {

// The worker-count and thread stack-size variables.
inline constexpr const char* kTestThreadsVariable = "RUNNER_TEST_THREADS";
inline constexpr const char* kMinStackVariable = "RUNNER_MIN_STACK";

// Stack size of case threads when the stack-size variable gives none.
inline constexpr std::size_t kDefaultStackSize = std::size_t{2} * 1024 * 1024;
// The smallest stack a case thread gets, whatever the variable asks for:
// about four times what the suite's cases were measured to need on their
// deepest path (a failure report with a full backtrace) in the debug,
// AddressSanitizer and ThreadSanitizer builds. Below it a case would end
// the run by overflowing where it would otherwise pass.
inline constexpr std::size_t kMinCaseStackSize = std::size_t{128} * 1024;

// The message that a run that passed by failing gets when its body returns.
inline constexpr std::string_view kDidNotFailMessage =
    "test did not fail as expected";
// The outcome message of the join check.
inline constexpr std::string_view kFailedAfterSuccessMessage =
    "panicked after reporting success";

// The number of cases that run at once: `option` (--test-threads) when
// given, and then no variable is read; else the worker-count variable, which
// must be a positive decimal integer with an optional "+", and any other
// value stops the process; else the number of logical processors, or 1.
Result<std::size_t, ProcessStop> worker_count(std::optional<std::size_t> option,
                                              const EnvLookup& env);

// The stack size that a value of the stack-size variable asks for: decimal
// bytes with an optional "+"; kDefaultStackSize when absent or malformed.
// Case threads get at least kMinCaseStackSize however little this is.
std::size_t stack_size_from(const std::optional<std::string>& value);

// At most `max_bytes` bytes of `name`, cut where a UTF-8 sequence starts:
// the name the kernel keeps for a thread.
std::string truncate_thread_name(std::string_view name, std::size_t max_bytes);

// Writes the log line of a finished case, before the report sees it. An
// error ends the run.
using ResultLog = std::function<Status(const report::CaseResult&)>;

struct ExecutionSettings {
  std::size_t workers = 1;  // at least 1; 1 runs the cases one by one
  bool fail_fast = false;
  bool run_cases = true;  // false reports every case ignored
  bool capture = true;    // route each case's prints into its buffer
  // Present when times are measured; `enforce` fails slow `ok` cases.
  std::optional<TimeSettings> time_settings;
  // How long a case runs in a parallel run before its long-running notice.
  Duration notice_interval = std::chrono::seconds(60);
  // Runs on each case thread after it has handed over its result. A failure
  // raised there turns an `ok` result into failed_with_message.
  std::function<void()> after_handover;
};

// Runs `cases` in order with `settings`, calling `report` and updating
// `summary` (whose total and filtered_out the caller sets) from the calling
// thread only. For each finished case: the log line (when `log` is set),
// then on_test_result with the summary before this case, then the counts.
// Returns the first log or report error, which ends the run at once.
// Cases abandoned by a fail-fast stop, an error or an exception leaving the
// call (the process's end has begun then) keep running on their descriptors
// and are never reported: the descriptors `cases` points to must outlive
// the call, and then stay until the process ends.
Status execute_cases(const std::vector<const TestDescriptor*>& cases,
                     const ExecutionSettings& settings,
                     report::ReportFormat& report, report::RunSummary& summary,
                     const ResultLog& log);

// Text for standard error from the case that runs on the calling thread. Run
// control writes it from its own thread once the case's result is reported
// and the report has no line open (else after the run's summary), so that
// nothing a case says splits a report line on a terminal that shows both
// streams. A note that run control never comes to (the process ends first:
// an interruption, a fail-fast stop, an output error) is written at the
// process's end, after its cleanup. Outside a case the text is written at
// once.
void write_case_note(std::string_view text);

// Writes the notes of reported cases that wait for the report's line to end
// on standard error, and forgets them.
void write_held_notes();

// Writes every note not yet written, of reported cases and of all others,
// on standard error, and forgets them: the process is ending.
void write_unwritten_notes() noexcept;

// The long-running notices of a parallel run: one entry per started case,
// with its deadline, in start order.
class NoticeQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void add(std::size_t case_index, Clock::time_point deadline);
  bool empty() const { return entries_.empty(); }
  // The front entry's deadline; the queue must not be empty.
  Clock::time_point earliest() const;
  // Removes the front entries whose deadline is at or before `now` and
  // returns, in start order, those whose case `is_running` still; also
  // removes the front entries of cases no longer running, due or not.
  std::vector<std::size_t> take_due(
      Clock::time_point now,
      const std::function<bool(std::size_t)>& is_running);

 private:
  struct Entry {
    std::size_t case_index;
    Clock::time_point deadline;
  };
  std::deque<Entry> entries_;
};

// A thread of its own for one case. A thread still joinable when its
// handle is destroyed is left to run until the process ends.
class CaseThread {
 public:
  // Starts `run` on a new thread that the kernel names after `name` (cut to
  // what it keeps) and that has `stack_size` bytes of stack, or the
  // system's minimum. A would_block error means a thread limit was reached.
  static Result<CaseThread> start(const std::string& name,
                                  std::size_t stack_size,
                                  std::function<void()> run);

  CaseThread(CaseThread&& other) noexcept;
  CaseThread& operator=(CaseThread&& other) noexcept;
  CaseThread(const CaseThread&) = delete;
  CaseThread& operator=(const CaseThread&) = delete;
  ~CaseThread();

  // Waits for the thread to end.
  void join();

  // What the system's side keeps of a thread; opaque here.
  struct Handle;

 private:
  // Frees the handle, or leaves it to the thread when that still runs.
  struct Release {
    void operator()(Handle* handle) const noexcept;
  };
  explicit CaseThread(Handle* handle);
  std::unique_ptr<Handle, Release> handle_;
};

}  // namespace runner
