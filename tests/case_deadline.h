// File: tests/case_deadline.h
//
// The deadline of a case: with GOLDEN_CASE_TIMEOUT=<seconds> in the
// environment, each case's tool runs must be over that many seconds after
// the case's body started. A run past it is ended with everything the tool
// started and fails with a timed_out error, which the case reports with the
// start message of its command; the case then records no golden file. Unset
// or empty: no deadline, the tools are waited for as long as they run.
//
// Example:
//   settle_case_timeout(args, where);   // once, before any case starts
//   ...
//   const CaseDeadline deadline;        // on the case's thread, as it starts
//   run_captured(command);              // ends by the deadline
#pragma once

#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "runner/system_error.h"
#include "tests/suite_os.h"

namespace golden {

// The name of the variable.
inline constexpr const char* kCaseTimeoutVariable = "GOLDEN_CASE_TIMEOUT";

// Reads GOLDEN_CASE_TIMEOUT for a run of `args`. As with GOLDEN_UPDATE, only
// a command line that runs cases reads it. A value that is not a whole
// number of seconds of at least 1 (digits only) stops the run with a failure
// report at `where`. Called once, before any case thread starts
// (suite_entry.cpp).
void settle_case_timeout(const std::vector<std::string>& args,
                         std::source_location where);

// The limit settled, or none.
std::optional<std::chrono::seconds> case_timeout();
// Sets it; settle_case_timeout's work, and the tests'.
void set_case_timeout(std::optional<std::chrono::seconds> limit);

// The deadline of the case running on this thread, from its construction
// to its end; none without a limit.
class CaseDeadline {
 public:
  CaseDeadline();
  ~CaseDeadline();
  CaseDeadline(const CaseDeadline&) = delete;
  CaseDeadline& operator=(const CaseDeadline&) = delete;

  static std::optional<ToolDeadline> current();
  // True once a tool run of this thread's case failed by its deadline: the
  // case records no golden file, even when it ignores that run's error.
  static bool expired();
  static void mark_expired();

 private:
  std::optional<ToolDeadline> outer_deadline_;
  bool outer_expired_ = false;
};

// The errors of a run past its case's deadline. `limit` is the case's.
// The tool itself had not ended:
runner::SystemError tool_hung_error(std::chrono::seconds limit);
// The tool had ended, with `ended` telling how (its exit code, or the
// signal), but something it started still held its output:
runner::SystemError output_held_error(std::chrono::seconds limit,
                                      const ToolResult& ended);
// The deadline had passed before the run began; nothing was started:
runner::SystemError deadline_passed_error(std::chrono::seconds limit);

}  // namespace golden
