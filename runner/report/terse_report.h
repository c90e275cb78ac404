// File: runner/report/terse_report.h
//
// `TerseReport`: the compact console report. Each passed case is a green
// ".", each ignored case a yellow "i", packed into lines that a progress
// counter " {done}/{total}" ends after 87 characters; each failed case gets
// a line "{} --- FAILED" of its own. The run ends with the same sections and
// summary line as the pretty report. Execution times are never shown. A
// listing writes only the "{}: test" lines.
//
// Example:
//   ConsoleOutput output(sink, terminal.get());
//   TerseReport report(output, color_enabled);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/console_output.h"
#include "runner/report/report_format.h"

namespace runner::report {

class TerseReport final : public ReportFormat {
 public:
  // `output` must outlive the report.
  TerseReport(ConsoleOutput& output, bool color_enabled);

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
  bool line_open() const override { return column_ != 0; }

 private:
  Status write_result_character(std::string_view character, unsigned color);
  Status write_failure_line(const TestDescriptor& descriptor);
  Status write_counter();

  ConsoleOutput& output_;
  bool color_enabled_;
  std::size_t reported_count_ = 0;  // characters and failure lines so far
  std::size_t column_ = 0;  // characters on the line since the last counter
  std::size_t total_ = 0;   // cases to run, from on_run_start
};

}  // namespace runner::report
