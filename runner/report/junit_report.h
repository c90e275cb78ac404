// File: runner/report/junit_report.h
//
// `JunitReport`: a run as one JUnit XML document on standard output. The XML
// declaration is written when the run starts; the results are stored and
// the rest of the document, whose suite element carries the final counts,
// is written in one piece when the run ends. The document is a single line
// followed by a line feed.
//
// Each case gets a `testcase` element with a class name chosen by its kind
// of test: "integration", "unit" and "doc" for those kinds, "test" for a
// case whose kind is not specified. The case name is always the whole
// registered name. Ignored cases get no element; they are only counted.
//
// Listings never use this report; its listing points write nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/console_output.h"
#include "runner/report/report_format.h"

namespace runner::report {

class JunitReport final : public ReportFormat {
 public:
  // `output` must outlive the report. The report never colours anything.
  explicit JunitReport(ConsoleOutput& output) : output_(output) {}

  Status on_list_start() override { return {}; }
  Status on_list_entry(const TestDescriptor&, std::string_view) override {
    return {};
  }
  Status on_list_finish(const ListingSummary&) override { return {}; }

  // Writes the XML declaration; the seed is not shown.
  Status on_run_start(std::size_t case_count,
                      std::optional<std::uint64_t> shuffle_seed) override;
  // Write nothing.
  Status on_test_start(const TestDescriptor&) override { return {}; }
  Status on_test_timeout(const TestDescriptor&) override { return {}; }
  // Stores a copy of the result; writes nothing.
  Status on_test_result(const CaseResult& result,
                        const RunSummary& summary) override;
  // Writes the rest of the document with the stored results in the order
  // they arrived, and empties the store. The counts come from `summary`
  // (failures = failed, tests = total, skipped = ignored), and so does
  // show_output, which decides whether passed cases show their output.
  // True when the summary counts no failed case.
  Result<bool> on_run_finish(const RunSummary& summary) override;
  // The document is one line, from the run's start to its end.
  bool line_open() const override { return true; }

 private:
  struct StoredResult {
    // The run's selected list outlives the report.
    const TestDescriptor* descriptor = nullptr;
    TestOutcome outcome = TestOutcome::ok;
    std::string message;
    Duration time{0};  // zero when the result carries no time
    std::string output;
  };

  // Appends the case element of `stored`; an ignored case has none.
  static void append_case(std::string& text, const StoredResult& stored,
                          bool show_output);

  ConsoleOutput& output_;
  std::vector<StoredResult> results_;
};

}  // namespace runner::report
