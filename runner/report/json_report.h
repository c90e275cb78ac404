// File: runner/report/json_report.h
//
// `JsonReport`: a run or a listing as a stream of JSON objects on standard
// output, one object per line, for programs that follow the run as it
// happens. Every object is composed whole and handed to the output in one
// write, so output that a case prints itself while capture is off can fall
// between two objects but never inside one.
//
// A run that selects only golden_setup writes:
//   { "type": "suite", "event": "started", "test_count": 1 }
//   { "type": "test", "event": "started", "name": "golden_setup" }
//   { "type": "test", "name": "golden_setup", "event": "ok" }
//   { "type": "suite", "event": "ok", "passed": 1, "failed": 0, ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/console_output.h"
#include "runner/report/report_format.h"

namespace runner::report {

class JsonReport final : public ReportFormat {
 public:
  // `output` must outlive the report. The report never colours anything.
  explicit JsonReport(ConsoleOutput& output) : output_(output) {}

  // Each point writes exactly one line and returns the error of its write.
  Status on_list_start() override;
  Status on_list_entry(const TestDescriptor& descriptor,
                       std::string_view kind_word) override;
  Status on_list_finish(const ListingSummary& summary) override;
  Status on_run_start(std::size_t case_count,
                      std::optional<std::uint64_t> shuffle_seed) override;
  Status on_test_start(const TestDescriptor& descriptor) override;
  Status on_test_timeout(const TestDescriptor& descriptor) override;
  // Writes the captured output only when it is not empty and either the
  // summary's show_output is set or the case did not pass.
  Status on_test_result(const CaseResult& result,
                        const RunSummary& summary) override;
  // True when the summary counts no failed case.
  Result<bool> on_run_finish(const RunSummary& summary) override;

 private:
  ConsoleOutput& output_;
};

}  // namespace runner::report
