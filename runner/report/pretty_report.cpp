/*
 * Turns run and listing events into text on a ConsoleOutput it does not own, and stops at the
 * first failed write, handing that status back. A case's line is put together across calls:
 * on_test_start or on_test_result writes the prefix, depending on `parallel_`, and on_test_result
 * adds the result word, an optional time and the line feed. The object keeps nothing but its
 * settings between calls, so the closing sections and counts come entirely from the summary given
 * to on_run_finish.
 */
#include "runner/report/pretty_report.h"

#include <string>
#include <utility>

#include "runner/report/console_sections.h"
#include "runner/report/time_text.h"
#include "runner/terminal/color_terminal.h"

namespace runner::report {
namespace {

std::string case_prefix(const TestDescriptor& descriptor) {
  return "test " + descriptor.name + " ... ";
}

// "1 test" but "0 tests" and "9 tests".
std::string count_text(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += "s";
  return text;
}

}  // namespace

PrettyReport::PrettyReport(ConsoleOutput& output, bool color_enabled,
                           bool parallel, std::optional<TimeSettings> timing)
    : output_(output),
      color_enabled_(color_enabled),
      parallel_(parallel),
      timing_(timing) {}

Status PrettyReport::on_list_start() { return {}; }

Status PrettyReport::on_list_entry(const TestDescriptor& descriptor,
                                   std::string_view kind_word) {
  return write_listing_line(output_, descriptor, kind_word);
}

Status PrettyReport::on_list_finish(const ListingSummary& summary) {
  // The empty line separates the count from the entries; with no entries
  // there is nothing to separate.
  if (summary.tests + summary.benchmarks != 0) {
    if (Status status = output_.write("\n"); !status.ok()) return status;
  }
  // One test and no benchmarks give "1 test, 0 benchmarks"; `summary.ignored` is not shown.
  return output_.write(count_text(summary.tests, "test") + ", " +
                       count_text(summary.benchmarks, "benchmark") + "\n");
}

Status PrettyReport::on_run_start(std::size_t case_count,
                                  std::optional<std::uint64_t> shuffle_seed) {
  return write_run_header(output_, case_count, shuffle_seed);
}

Status PrettyReport::on_test_start(const TestDescriptor& descriptor) {
  // When not parallel, the prefix leaves the line open until on_test_result ends it, so each
  // case's result has to arrive before the next case starts.
  if (parallel_) return {};
  return output_.write(case_prefix(descriptor));
}

Status PrettyReport::on_test_timeout(const TestDescriptor& descriptor) {
  return write_long_running_notice(output_, descriptor);
}

Status PrettyReport::on_test_result(const CaseResult& result,
                                    const RunSummary& /*summary*/) {
  const TestDescriptor& descriptor = *result.descriptor;
  // The counterpart of the test in on_test_start: `parallel_` keeps its value between the two
  // calls, so the prefix is written once per case.
  if (parallel_) {
    if (Status status = output_.write(case_prefix(descriptor)); !status.ok()) {
      return status;
    }
  }
  if (Status status = write_result_word(result); !status.ok()) return status;
  // A time needs both the setting and a measured value. This check is also what allows
  // write_time_suffix to dereference `timing_`.
  if (timing_ && result.exec_time) {
    if (Status status = write_time_suffix(descriptor, *result.exec_time);
        !status.ok()) {
      return status;
    }
  }
  return output_.write("\n");
}

Result<bool> PrettyReport::on_run_finish(const RunSummary& summary) {
  if (Status status = write_successes_section(output_, summary); !status.ok()) {
    return status;
  }
  if (summary.failed != 0) {
    // `summary.failed` counts both kinds of failure, so one list can be empty here; a run whose
    // only failures are time limits gets no bare "failures" section.
    if (!summary.failures.empty()) {
      if (Status status =
              write_case_section(output_, "failures", summary.failures);
          !status.ok()) {
        return status;
      }
    }
    if (!summary.time_limit_failures.empty()) {
      if (Status status =
              write_case_section(output_, "failures (time limit exceeded)",
                                 summary.time_limit_failures);
          !status.ok()) {
        return status;
      }
    }
  }
  if (Status status = write_summary_line(output_, summary, color_enabled_);
      !status.ok()) {
    return status;
  }
  // False is still a successful Result: it says that cases failed, while an error status says that
  // the report could not be written.
  return summary.failed == 0;
}

Status PrettyReport::write_result_word(const CaseResult& result) {
  switch (result.outcome) {
    case TestOutcome::ok:
      return output_.write_colored("ok", terminal::kGreen, color_enabled_);
    case TestOutcome::failed:
    case TestOutcome::failed_with_message:
      return output_.write_colored("FAILED", terminal::kRed, color_enabled_);
    case TestOutcome::time_limit_exceeded:
      return output_.write_colored("FAILED (time limit exceeded)",
                                   terminal::kRed, color_enabled_);
    case TestOutcome::ignored: {
      const std::optional<std::string>& message =
          result.descriptor->ignore_message;
      // An ignore message of "slow" gives "ignored, slow", coloured as a whole.
      const std::string word = message ? "ignored, " + *message : "ignored";
      return output_.write_colored(word, terminal::kYellow, color_enabled_);
    }
  }
  return {};
}

Status PrettyReport::write_time_suffix(const TestDescriptor& descriptor,
                                       Duration time) {
  const std::string suffix = " <" + seconds_fixed(time, 3) + ">";
  // The time's class affects only the colour, so without colour it is not looked up. Past this
  // line colour is known to be on, hence the literal true below.
  if (!color_enabled_) return output_.write(suffix);
  // Called only with timing_ set (on_test_result).
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): see above.
  switch (timing_->classify(descriptor.kind, time)) {
    case TimeClass::critical:
      return output_.write_colored(suffix, terminal::kRed, true);
    case TimeClass::warning:
      return output_.write_colored(suffix, terminal::kYellow, true);
    case TimeClass::normal:
      break;
  }
  return output_.write(suffix);
}

}  // namespace runner::report
