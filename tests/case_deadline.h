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
#include <cstdint>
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
  // True once a tool run of this thread's case failed by its deadline or
  // its output limit: the case records no golden file, even when it
  // ignores that run's error.
  static bool expired();
  static void mark_expired();

 private:
  std::optional<ToolDeadline> outer_deadline_;
  bool outer_expired_ = false;
};

// The errors of a run past its case's deadline. `limit` is the case's;
// `not_ended` counts the processes of the run that were still alive after
// they had been killed (0: everything was ended).
// The tool itself had not ended:
runner::SystemError tool_hung_error(std::chrono::seconds limit,
                                    int not_ended = 0);
// The tool had ended, with `ended` telling how (its exit code, or the
// signal), but something it started still held its output:
runner::SystemError output_held_error(std::chrono::seconds limit,
                                      const ToolResult& ended,
                                      int not_ended = 0);
// The deadline had passed before the run began; nothing was started:
runner::SystemError deadline_passed_error(std::chrono::seconds limit);

// The limit on what one tool run may write: with
// GOLDEN_CASE_OUTPUT_LIMIT=<bytes>[K|M|G] in the environment (the suffixes
// are 1024, 1024 x 1024 and 1024 x 1024 x 1024 bytes), a run whose standard
// output and error together pass that many bytes is ended with everything
// the tool started, like a run past its deadline, and fails with an
// out_of_memory error; the case then records no golden file. Unset or
// empty: no limit.
inline constexpr const char* kOutputLimitVariable = "GOLDEN_CASE_OUTPUT_LIMIT";

struct OutputLimit {
  std::uint64_t bytes = 0;
  std::string text;  // the variable's value, for the error's text
};

// Reads GOLDEN_CASE_OUTPUT_LIMIT for a run of `args`, like
// settle_case_timeout: a value that is not a whole number of bytes of at
// least 1, with an optional suffix, stops the run with a failure report at
// `where`.
void settle_case_output_limit(const std::vector<std::string>& args,
                              std::source_location where);

// The value `text` gives the variable, or none when it is not one.
std::optional<OutputLimit> parse_output_limit(const std::string& text);

// The limit settled, or none; and its setter, for settle_case_output_limit
// and the tests.
std::optional<OutputLimit> case_output_limit();
void set_case_output_limit(std::optional<OutputLimit> limit);

// The errors of a run ended for what it wrote, after `read` bytes of its
// two outputs had been read. `not_ended` as above.
// The outputs passed the limit:
runner::SystemError output_limit_error(const OutputLimit& limit,
                                       std::uint64_t read, int not_ended = 0);
// Memory for the outputs could not be had:
runner::SystemError output_memory_error(std::uint64_t read, int not_ended = 0);

// True for the errors of a run that was ended before it was over (past the
// deadline, or for its output): its case records nothing.
bool is_cut_short(const runner::SystemError& error);

}  // namespace golden
