// File: runner/report/pretty_report.h
//
// `PrettyReport`: the default console report. One line per case
// ("test {} ... ok"), the captured output of failed cases, and a summary
// line; for a listing, one "{}: test" line per case and a count line.
//
// Example:
//   ConsoleOutput output(sink, terminal.get());
//   PrettyReport report(output, color_enabled, /*parallel=*/workers > 1,
//                       options.time_settings);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/console_output.h"
#include "runner/report/report_format.h"
#include "runner/time_limits.h"

namespace runner::report {

class PrettyReport final : public ReportFormat {
 public:
  // `output` must outlive the report. With `parallel` false the line prefix
  // "test {} ... " is written when a case starts, so it shows while the case
  // runs; with `parallel` true the whole line is written with the result, so
  // lines of cases running at once never mix. `timing` present shows each
  // case's time after its result word, coloured by its thresholds.
  PrettyReport(ConsoleOutput& output, bool color_enabled, bool parallel,
               std::optional<TimeSettings> timing);

  Status on_list_start() override;
  Status on_list_entry(const TestDescriptor& descriptor,
                       std::string_view kind_word) override;
  Status on_list_finish(const ListingSummary& summary) override;
  Status on_run_start(std::size_t case_count,
                      std::optional<std::uint64_t> shuffle_seed) override;
  Status on_test_start(const TestDescriptor& descriptor) override;
  Status on_test_timeout(const TestDescriptor& descriptor) override;
  Status on_test_result(const CaseResult& result,
                        const RunSummary& summary) override;
  Result<bool> on_run_finish(const RunSummary& summary) override;

 private:
  Status write_result_word(const CaseResult& result);
  Status write_time_suffix(const TestDescriptor& descriptor, Duration time);

  ConsoleOutput& output_;
  bool color_enabled_;
  bool parallel_;
  std::optional<TimeSettings> timing_;
};

}  // namespace runner::report
