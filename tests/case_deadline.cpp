/*
 * Keeps the time and output limits of the tool runs, tracks the deadline of the case on each
 * thread, and words the errors of runs that were cut short. The limits are shared by the whole
 * process, while the deadline and its expired flag belong to a thread. A limit must be set before
 * the CaseDeadline that is to use it is constructed, since the constructor turns it into a point
 * in time. The one-argument run_captured then reads that deadline, passes it to the two-argument
 * overload and sets the flag when the run fails by a limit.
 */
#include "tests/case_deadline.h"

#include <string>

#include "runner/decimal.h"

namespace golden {

namespace {

using runner::SystemError;

// Set once, before any case thread starts.
std::optional<std::chrono::seconds>& settled_limit() {
  // The getter and the setter share this object through the returned reference. Nothing locks it,
  // so a write while case threads read it would be a data race.
  static std::optional<std::chrono::seconds> limit;
  return limit;
}

// Per thread, so cases running side by side do not see each other's deadline. A thread that a case
// starts itself has none unless it constructs its own CaseDeadline.
thread_local std::optional<ToolDeadline> t_deadline;
thread_local bool t_expired = false;

// The variable and its value are included so that the message shows which setting to change: a
// limit of 5 reads "5 s (GOLDEN_CASE_TIMEOUT=5)".
std::string seconds_text(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " s (" + kCaseTimeoutVariable + "=" +
         std::to_string(limit.count()) + ")";
}

// "1 process it started could not be ended", or as many.
std::string not_ended_text(int count) {
  return std::to_string(count) +
         (count == 1 ? " process it started could not be ended"
                     : " processes it started could not be ended");
}

// "it was ended with everything it started after <read> bytes were read",
// or what could not be ended.
std::string ended_after(std::uint64_t read, int not_ended) {
  const std::string after = "after " + std::to_string(read) +
                            (read == 1 ? " byte was read" : " bytes were read");
  if (not_ended == 0) return "it was ended with everything it started " + after;
  return "it was ended " + after + ", but " + not_ended_text(not_ended);
}

// "3 GiB" for a whole number of 1024-multiples, else "<count> bytes".
std::string bytes_text(std::uint64_t count) {
  // Largest unit first, since a multiple of a GiB is also one of a MiB. 1.5 GiB is not a whole
  // number of GiB and comes out as "1536 MiB".
  static constexpr struct {
    unsigned shift;
    const char* unit;
  } kUnits[] = {{30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
  for (const auto& unit : kUnits) {
    if (count % (std::uint64_t{1} << unit.shift) == 0) {
      return std::to_string(count >> unit.shift) + unit.unit;
    }
  }
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::optional<OutputLimit>& settled_output() {
  static std::optional<OutputLimit> limit;
  return limit;
}

// The deadline errors are all made here, so they share the kind that is_cut_short looks for.
SystemError timed_out(std::string text) {
  return SystemError::with_text(runner::ErrorKind::timed_out, std::move(text));
}

}  // namespace

std::optional<std::chrono::seconds> case_timeout() { return settled_limit(); }

void set_case_timeout(std::optional<std::chrono::seconds> limit) {
  settled_limit() = limit;
}

// The thread's previous state is saved first, so deadlines can nest, as when a test constructs one
// inside a running case.
CaseDeadline::CaseDeadline()
    : outer_deadline_(t_deadline), outer_expired_(t_expired) {
  t_expired = false;
  // Without a limit the inner case must have no deadline at all, not the outer one's.
  t_deadline.reset();
  if (const std::optional<std::chrono::seconds> limit = settled_limit()) {
    t_deadline =
        ToolDeadline{std::chrono::steady_clock::now() + *limit, *limit};
  }
}

// The outer state comes back as it was, so an expiry inside the inner scope does not mark the
// outer case. Destroy the object on the thread that constructed it, or another thread's state is
// overwritten.
CaseDeadline::~CaseDeadline() {
  t_deadline = outer_deadline_;
  t_expired = outer_expired_;
}

std::optional<ToolDeadline> CaseDeadline::current() { return t_deadline; }
bool CaseDeadline::expired() { return t_expired; }
void CaseDeadline::mark_expired() { t_expired = true; }

SystemError tool_hung_error(std::chrono::seconds limit, int not_ended) {
  return timed_out("the tool did not end within " + seconds_text(limit) +
                   " of the case's start; " +
                   (not_ended == 0
                        ? "it was ended with everything it started"
                        : "it was ended, but " + not_ended_text(not_ended)));
}

SystemError output_held_error(std::chrono::seconds limit,
                              const ToolResult& ended, int not_ended) {
  // The signal is used only when there is no exit code.
  const std::string how =
      ended.exit_code ? "exited with status " + std::to_string(*ended.exit_code)
                      : "was ended by signal " + std::to_string(ended.signal);
  return timed_out(
      "the tool " + how + ", but a process it started still held its output " +
      seconds_text(limit) + " after the case's start; " +
      (not_ended == 0 ? "that process was ended" : not_ended_text(not_ended)));
}

// The limit appears both in readable form and as it was typed: 2M gives "2 MiB
// (GOLDEN_CASE_OUTPUT_LIMIT=2M)".
SystemError output_limit_error(const OutputLimit& limit, std::uint64_t read,
                               int not_ended) {
  return SystemError::with_text(runner::ErrorKind::out_of_memory,
                                "the tool wrote more than " +
                                    bytes_text(limit.bytes) + " (" +
                                    kOutputLimitVariable + "=" + limit.text +
                                    ") to its standard output and error; " +
                                    ended_after(read, not_ended));
}

SystemError output_memory_error(std::uint64_t read, int not_ended) {
  return SystemError::with_text(runner::ErrorKind::out_of_memory,
                                "there was no memory left to keep the tool's "
                                "standard output and error; " +
                                    ended_after(read, not_ended));
}

// Judges by kind alone, so an error of either kind counts, whichever function made it.
bool is_cut_short(const SystemError& error) {
  return error.kind() == runner::ErrorKind::timed_out ||
         error.kind() == runner::ErrorKind::out_of_memory;
}

std::optional<OutputLimit> parse_output_limit(const std::string& text) {
  // Rejects signs, leading spaces and a suffix without digits, and makes the call to back() below
  // valid by ruling out empty text.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::uint64_t unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K':
      unit = std::uint64_t{1} << 10;
      break;
    case 'M':
      unit = std::uint64_t{1} << 20;
      break;
    case 'G':
      unit = std::uint64_t{1} << 30;
      break;
    default:
      break;
  }
  if (unit != 1) digits.pop_back();
  // At most 2^62 bytes in all: far beyond any memory, and the count of
  // bytes read stays clear of overflow.
  const std::uint64_t most = (std::uint64_t{1} << 62) / unit;
  // The bound is divided by the unit beforehand, so the product below cannot exceed 2^62. For 2M
  // the bound is 2^42 and the result is 2097152 bytes.
  const runner::ParsedDecimal parsed = runner::parse_decimal(digits, most);
  if (!parsed.ok() || parsed.value < 1) return std::nullopt;
  return OutputLimit{parsed.value * unit, text};
}

std::optional<OutputLimit> case_output_limit() { return settled_output(); }

void set_case_output_limit(std::optional<OutputLimit> limit) {
  settled_output() = std::move(limit);
}

SystemError deadline_passed_error(std::chrono::seconds limit) {
  return timed_out("the case was past its deadline of " + seconds_text(limit) +
                   " before this run; the tool was not started");
}

runner::Result<ToolResult> run_captured(const ToolCommand& command) {
  const std::optional<ToolDeadline> deadline = CaseDeadline::current();
  // A case may make several runs against one deadline; once it has passed, further runs are
  // refused before anything starts.
  if (deadline && std::chrono::steady_clock::now() >= deadline->at) {
    CaseDeadline::mark_expired();
    return deadline_passed_error(deadline->limit);
  }
  // Calls the overload that takes a deadline, not this function again.
  runner::Result<ToolResult> result = run_captured(command, deadline);
  if (result.ok()) {
    result.value().label = command.label;
  } else if (is_cut_short(result.error())) {
    // Other failures leave the flag alone. Once set, it stays for the rest of the case, even if
    // later runs succeed.
    CaseDeadline::mark_expired();
  }
  return result;
}

}  // namespace golden
