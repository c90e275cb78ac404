#include "tests/case_deadline.h"

#include <string>

namespace golden {

namespace {

using runner::SystemError;

// Set once, before any case thread starts.
std::optional<std::chrono::seconds>& settled_limit() {
  static std::optional<std::chrono::seconds> limit;
  return limit;
}

thread_local std::optional<ToolDeadline> t_deadline;
thread_local bool t_expired = false;

std::string seconds_text(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " s (" + kCaseTimeoutVariable + "=" +
         std::to_string(limit.count()) + ")";
}

SystemError timed_out(std::string text) {
  return SystemError::with_text(runner::ErrorKind::timed_out, std::move(text));
}

}  // namespace

std::optional<std::chrono::seconds> case_timeout() { return settled_limit(); }

void set_case_timeout(std::optional<std::chrono::seconds> limit) {
  settled_limit() = limit;
}

CaseDeadline::CaseDeadline()
    : outer_deadline_(t_deadline), outer_expired_(t_expired) {
  t_expired = false;
  t_deadline.reset();
  if (const std::optional<std::chrono::seconds> limit = settled_limit()) {
    t_deadline =
        ToolDeadline{std::chrono::steady_clock::now() + *limit, *limit};
  }
}

CaseDeadline::~CaseDeadline() {
  t_deadline = outer_deadline_;
  t_expired = outer_expired_;
}

std::optional<ToolDeadline> CaseDeadline::current() { return t_deadline; }
bool CaseDeadline::expired() { return t_expired; }
void CaseDeadline::mark_expired() { t_expired = true; }

SystemError tool_hung_error(std::chrono::seconds limit) {
  return timed_out("the tool did not end within " + seconds_text(limit) +
                   " of the case's start; it was ended with everything it "
                   "started");
}

SystemError output_held_error(std::chrono::seconds limit,
                              const ToolResult& ended) {
  const std::string how =
      ended.exit_code ? "exited with status " + std::to_string(*ended.exit_code)
                      : "was ended by signal " + std::to_string(ended.signal);
  return timed_out(
      "the tool " + how + ", but a process it started still held its output " +
      seconds_text(limit) + " after the case's start; that process was ended");
}

SystemError deadline_passed_error(std::chrono::seconds limit) {
  return timed_out("the case was past its deadline of " + seconds_text(limit) +
                   " before this run; the tool was not started");
}

runner::Result<ToolResult> run_captured(const ToolCommand& command) {
  const std::optional<ToolDeadline> deadline = CaseDeadline::current();
  if (deadline && std::chrono::steady_clock::now() >= deadline->at) {
    CaseDeadline::mark_expired();
    return deadline_passed_error(deadline->limit);
  }
  runner::Result<ToolResult> result = run_captured(command, deadline);
  if (result.ok()) {
    result.value().label = command.label;
  } else if (deadline &&
             result.error().kind() == runner::ErrorKind::timed_out) {
    CaseDeadline::mark_expired();
  }
  return result;
}

}  // namespace golden
