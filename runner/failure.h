// File: runner/failure.h
//
// Raising failures and writing failure reports.
//
// A failing check builds its message only when it fails and calls
// `raise_failure`, which writes the failure report where the thread's output
// goes (its capture buffer, or standard error when capture is off) and
// throws `CaseFailure`; run control catches it at the case boundary and
// records the case as failed. Unwinding releases what the case owns.
//
// Report layout:
//   "\nthread '<name>' (<tid>) panicked at <path>:<line>:<column>:\n"
//   "<message>\n"
// followed, once per process, by the backtrace note (or a backtrace, as the
// RUNNER_BACKTRACE variable asks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "runner/byte_blocks.h"
#include "runner/test_descriptor.h"

namespace runner {

inline constexpr const char* kBacktraceVariable = "RUNNER_BACKTRACE";

// The fixed sentence of a failed-result message: a value was taken out of a
// result that holds an error.
inline constexpr std::string_view kFailedResultText =
    "called value() on a result that holds an error";

// Where a check stands: the suite's source path and the line and column at
// which the check's call begins.
struct SourcePosition {
  std::string_view path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Thrown by `raise_failure` and caught by run control; carries nothing, the
// report is already written.
struct CaseFailure {};

// Writes the failure report for the calling thread and throws CaseFailure.
[[noreturn]] void raise_failure(std::string_view message,
                                const SourcePosition& where);
// The same, with `trailer` written after the report and its backtrace part,
// into the same output: what the suite adds to explain the failure (the
// difference between two outputs) while the report stays as it is.
[[noreturn]] void raise_failure(std::string_view message,
                                const SourcePosition& where,
                                std::string_view trailer);

// Run control's own failures (a malformed variable, a thread that cannot be
// made): the report for thread "main" on standard error, then the process
// ends with status 101. A function object, so that `where` is the position
// of the call's opening parenthesis with every compiler (for a function's
// default argument, clang gives the start of the call's expression).
struct InternalFailure {
  [[noreturn]] void operator()(
      std::string_view message,
      std::source_location where = std::source_location::current()) const;
};
inline constexpr InternalFailure internal_failure{};

// The name that failure reports give the calling thread: the case's name
// for case threads, "main" for the first thread, else "<unnamed>".
void set_current_thread_name(std::string name);
// The same without a copy: `name` must stay as it is while the thread goes
// by it, until it ends or is named again.
void name_current_thread_after(const std::string& name);
const std::string& current_thread_name();
// Frees what the calling thread keeps of its name and last failure message;
// for a thread about to end, which must not leave them behind.
void release_thread_texts();

// The report text without the backtrace part.
std::string failure_report(std::string_view thread_name,
                           std::uint64_t thread_id, const SourcePosition& where,
                           std::string_view message);

// Run control's side of raised failures.

// Calls a case's `body` on the calling thread. Short backtraces of failures
// raised inside it end at this call: the frames of run control below the
// case are left out. Exceptions pass through unchanged.
std::optional<std::string> call_case_body(const CaseBody& body);

// The message of the last failure raised on the calling thread; empty when
// none was.
const std::string& last_failure_message();

// While a guard lives, std::terminate on any thread first writes the output
// that thread has captured so far to standard output, so that it is not
// lost, then a failure report for the thread ("terminate called", with the
// exception's text when there is one) to standard error, and aborts. Made
// and destroyed by run control's thread; one guard at a time.
class TerminateGuard {
 public:
  TerminateGuard();
  ~TerminateGuard();
  TerminateGuard(const TerminateGuard&) = delete;
  TerminateGuard& operator=(const TerminateGuard&) = delete;

 private:
  std::terminate_handler previous_;
};

// "assertion `left == right` failed[: <message>]\n  left: <l>\n right: <r>"
std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> message);

// "[97, 98, 10]": bytes as a list of decimal values. Past kByteListLimit
// bytes the list shows the first kByteListLimit and then how many it left
// out: "[97, 98, ... and 5 more bytes]". A failure comparing the output of
// a tool that wrote hundreds of megabytes stays a few megabytes long.
inline constexpr std::size_t kByteListLimit = std::size_t{1} << 20;
std::string byte_list(std::string_view bytes);
// The same list, read from the blocks where the bytes are: only what it
// shows is read.
std::string byte_list(const ByteBlocks& bytes);

}  // namespace runner
