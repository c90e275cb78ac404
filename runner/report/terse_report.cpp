#include "runner/report/terse_report.h"

#include <string>

#include "runner/report/console_sections.h"
#include "runner/terminal/color_terminal.h"

namespace runner::report {
namespace {

// A line holds at most this many result characters; the counter follows the
// last of them at once.
constexpr std::size_t kCharactersPerLine = 87;

}  // namespace

TerseReport::TerseReport(ConsoleOutput& output, bool color_enabled)
    : output_(output), color_enabled_(color_enabled) {}

Status TerseReport::on_list_start() { return {}; }

Status TerseReport::on_list_entry(const TestDescriptor& descriptor,
                                  std::string_view kind_word) {
  return write_listing_line(output_, descriptor, kind_word);
}

Status TerseReport::on_list_finish(const ListingSummary& /*summary*/) {
  return {};
}

Status TerseReport::on_run_start(std::size_t case_count,
                                 std::optional<std::uint64_t> shuffle_seed) {
  total_ = case_count;
  return write_run_header(output_, case_count, shuffle_seed);
}

Status TerseReport::on_test_start(const TestDescriptor& /*descriptor*/) {
  return {};
}

Status TerseReport::on_test_timeout(const TestDescriptor& descriptor) {
  // The notice lands wherever the current line of characters stands; the
  // column keeps counting those characters across it.
  return write_long_running_notice(output_, descriptor);
}

Status TerseReport::on_test_result(const CaseResult& result,
                                   const RunSummary& /*summary*/) {
  switch (result.outcome) {
    case TestOutcome::ok:
      return write_result_character(".", terminal::kGreen);
    case TestOutcome::ignored:
      return write_result_character("i", terminal::kYellow);
    case TestOutcome::failed:
    case TestOutcome::failed_with_message:
    case TestOutcome::time_limit_exceeded:
      return write_failure_line(*result.descriptor);
  }
  return {};
}

Result<bool> TerseReport::on_run_finish(const RunSummary& summary) {
  if (Status status = write_successes_section(output_, summary); !status.ok()) {
    return status;
  }
  // Unlike the pretty report, the section stands whenever a case failed,
  // and time-limit failures are counted but never named.
  if (summary.failed != 0) {
    if (Status status =
            write_case_section(output_, "failures", summary.failures);
        !status.ok()) {
      return status;
    }
  }
  if (Status status = write_summary_line(output_, summary, color_enabled_);
      !status.ok()) {
    return status;
  }
  if (total_ == 1 && summary.ignored_cases.size() == 1) {
    const TestDescriptor& ignored = *summary.ignored_cases.front().descriptor;
    if (ignored.ignore_message) {
      if (Status status =
              output_.write("test: " + ignored.name + ", ignore_message: " +
                            *ignored.ignore_message + "\n\n");
          !status.ok()) {
        return status;
      }
    }
  }
  return summary.failed == 0;
}

Status TerseReport::write_result_character(std::string_view character,
                                           unsigned color) {
  if (Status status = output_.write_colored(character, color, color_enabled_);
      !status.ok()) {
    return status;
  }
  ++reported_count_;
  ++column_;
  if (column_ % (kCharactersPerLine + 1) == kCharactersPerLine) {
    return write_counter();
  }
  return {};
}

Status TerseReport::write_failure_line(const TestDescriptor& descriptor) {
  // The counter ends an open line of characters and still shows the count
  // without this case.
  if (column_ != 0) {
    if (Status status = write_counter(); !status.ok()) return status;
  }
  ++reported_count_;
  if (Status status = output_.write(descriptor.name + " --- "); !status.ok()) {
    return status;
  }
  if (Status status =
          output_.write_colored("FAILED", terminal::kRed, color_enabled_);
      !status.ok()) {
    return status;
  }
  return output_.write("\n");
}

Status TerseReport::write_counter() {
  std::string counter = " ";
  counter.append(std::to_string(reported_count_))
      .append("/")
      .append(std::to_string(total_))
      .append("\n");
  if (Status status = output_.write(counter); !status.ok()) {
    return status;
  }
  column_ = 0;
  return {};
}

}  // namespace runner::report
