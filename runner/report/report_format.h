// File: runner/report/report_format.h
//
// The interface through which every report learns of a run or a listing,
// and the value types it receives. Run control calls every point from its
// own thread, in event order; no point is ever called concurrently.
// Arguments are only valid during the call unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/byte_blocks.h"
#include "runner/system_error.h"
#include "runner/test_descriptor.h"
#include "runner/time_limits.h"

namespace runner::report {

enum class TestOutcome {
  ok,
  failed,
  failed_with_message,
  ignored,
  time_limit_exceeded
};

// What the runner receives when a case ends.
struct CaseResult {
  // Points into the run's selected list, which outlives every report call.
  const TestDescriptor* descriptor = nullptr;
  TestOutcome outcome = TestOutcome::ok;
  std::string message;                // failed_with_message only
  std::optional<Duration> exec_time;  // only when times are measured
  ByteBlocks captured_output;         // exactly as written; may be any bytes
};

// A case in one of the summary's lists with the output it captured.
struct CaseOutput {
  const TestDescriptor* descriptor = nullptr;
  ByteBlocks output;
};

struct RunSummary {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;  // failed, failed_with_message, time limit
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::optional<Duration> exec_time;  // set just before on_run_finish
  // In reporting order. A failed_with_message case's output ends with
  // "note: " and the message.
  std::vector<CaseOutput> failures;
  std::vector<CaseOutput> time_limit_failures;
  std::vector<CaseOutput> successes;  // kept only when show_output is set
  std::vector<CaseOutput> ignored_cases;
  bool show_output = false;
};

struct ListingSummary {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

class ReportFormat {
 public:
  virtual ~ReportFormat() = default;

  // Fired when a listing begins.
  virtual Status on_list_start() = 0;
  // Fired for each listed case; `kind_word` is "test" or "benchmark".
  virtual Status on_list_entry(const TestDescriptor& descriptor,
                               std::string_view kind_word) = 0;
  // Fired when a listing ends.
  virtual Status on_list_finish(const ListingSummary& summary) = 0;
  // Fired when a run begins, with the number of selected cases and the
  // shuffle seed when the order is shuffled.
  virtual Status on_run_start(std::size_t case_count,
                              std::optional<std::uint64_t> shuffle_seed) = 0;
  // Fired when a case is handed to run (also for a case then ignored).
  virtual Status on_test_start(const TestDescriptor& descriptor) = 0;
  // Fired once for a case still running 60 seconds after it started.
  virtual Status on_test_timeout(const TestDescriptor& descriptor) = 0;
  // Fired for each finished case; `summary` does not count it yet.
  virtual Status on_test_result(const CaseResult& result,
                                const RunSummary& summary) = 0;
  // Fired when the run ends; true when the run succeeded (no failed case).
  virtual Result<bool> on_run_finish(const RunSummary& summary) = 0;
  // True while the report has a line begun and not yet ended on its
  // output, where nothing else should appear on a terminal.
  virtual bool line_open() const { return false; }
};

}  // namespace runner::report
