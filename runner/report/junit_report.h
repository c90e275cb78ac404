// File: runner/report/junit_report.h
//
// `JunitReport`: a run as one JUnit XML document on standard output. The XML
// declaration is written when the run starts; each result's element is
// rendered as it arrives and kept, and the rest of the document, whose suite
// element carries the final counts, is written when the run ends. The
// document is a single line followed by a line feed.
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
  // Stores the result's element; writes nothing. A passed case shows its
  // output when the summary's show_output says so.
  Status on_test_result(const CaseResult& result,
                        const RunSummary& summary) override;
  // Writes the rest of the document with the stored results in the order
  // they arrived, and empties the store. The counts come from `summary`
  // (failures = failed, tests = total, skipped = ignored). True when the
  // summary counts no failed case.
  Result<bool> on_run_finish(const RunSummary& summary) override;
  // The document is one line, from the run's start to its end.
  bool line_open() const override { return true; }

 private:
  static constexpr std::size_t kPieceSize = std::size_t{64} * 1024;

  // Appends `element` to the last piece, or to a new one when it does not
  // fit in what that piece has reserved.
  void append_rendered(std::string_view element);

  ConsoleOutput& output_;
  // The elements of the results so far, rendered as they arrive, in pieces
  // of kPieceSize bytes (or one element, when larger) rather than one
  // string that doubles as it grows.
  std::vector<std::string> pieces_;
  std::string element_;  // the element being rendered, reused
};

}  // namespace runner::report
