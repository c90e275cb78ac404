/*
 * Collects the suite's cases and runs them with the settings taken from the environment.
 * Registration during static initialisation fills one shared list; the entry then works on a
 * sorted copy, stores each setting for the process and starts run control last. The timeout and
 * output limit stay untouched when their variable is unset or empty, or when the arguments run no
 * cases, so a malformed value is refused only when cases would run.
 */
#include "tests/suite_entry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runner/decimal.h"
#include "runner/environment.h"
#include "runner/failure.h"
#include "runner/options.h"
#include "runner/platform.h"
#include "runner/process_end.h"
#include "runner/run_suite.h"
#include "tests/case_deadline.h"
#include "tests/golden_files.h"
#include "tests/live_registry.h"
#include "tests/sandbox.h"

namespace golden {
namespace {

// A function-local static is built on first use, so registration works whichever source file's
// static initialisers run first.
std::vector<runner::TestDescriptor>& registered_cases() {
  static std::vector<runner::TestDescriptor> cases;
  return cases;
}

}  // namespace

void add_case(runner::TestDescriptor descriptor) {
  // The case's deadline counts from the start of its body.
  descriptor.body = [body = std::move(descriptor.body)] {
    // Lives until the body has returned or thrown.
    const CaseDeadline deadline;
    return body();
  };
  registered_cases().push_back(std::move(descriptor));
}

void settle_case_timeout(const std::vector<std::string>& args,
                         std::source_location where) {
  const std::optional<std::string> value =
      runner::process_env_bytes(kCaseTimeoutVariable);
  if (!value || value->empty()) return;
  if (!runs_cases(args)) return;
  // Digits only (no sign), at least 1, within what a signed 32-bit count
  // holds.
  const runner::ParsedDecimal seconds =
      value->front() == '+'
          ? runner::ParsedDecimal{0, runner::DecimalError::invalid_digit}
          : runner::parse_decimal(*value, 2147483647);
  // "90" passes; "+90" was given an error above without being parsed; "0" parses but fails the
  // second test.
  if (!seconds.ok() || seconds.value < 1) {
    // Must not return: the value is used unchecked after this block.
    refuse_setting(kCaseTimeoutVariable, *value,
                   "a whole number of seconds, at least 1", where);
  }
  set_case_timeout(
      std::chrono::seconds(static_cast<std::int64_t>(seconds.value)));
}

void settle_case_output_limit(const std::vector<std::string>& args,
                              std::source_location where) {
  const std::optional<std::string> value =
      runner::process_env_bytes(kOutputLimitVariable);
  if (!value || value->empty()) return;
  if (!runs_cases(args)) return;
  std::optional<OutputLimit> limit = parse_output_limit(*value);
  if (!limit) {
    refuse_setting(kOutputLimitVariable, *value,
                   "a whole number of bytes, at least 1, with an optional "
                   "suffix K, M or G (times 1024, 1024^2 or 1024^3)",
                   where);
  }
  set_case_output_limit(std::move(limit));
}

int RunGoldenSuite::operator()(int argc, char** argv,
                               std::string_view project_dir,
                               std::source_location where) const {
  set_project_dir(project_dir);
  const std::vector<std::string> args = runner::process_arguments(argc, argv);
  std::vector<runner::TestDescriptor> registry = registered_cases();
  // The sort is not stable, so the order is fixed only because names are unique.
  std::sort(registry.begin(), registry.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  settle_update_mode(args, where);
  settle_case_timeout(args, where);
  settle_diff_mode(args, where);
  settle_case_output_limit(args, where);
  // Both hooks are set before run control starts, so they are in place for the first case.
  set_process_ending_check(&runner::process_end_begun);
  runner::set_process_end_cleanup(&end_live_cases);
  runner::run_suite(args, registry);
  return 0;
}

}  // namespace golden
