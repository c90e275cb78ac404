// File: runner/report/tests/report_fakes.h
//
// Outputs and case records shared by the report tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/report/output.h"
#include "runner/report/report_format.h"
#include "runner/test_descriptor.h"

namespace runner::report::testing {

// Keeps every write apart, to show how output was cut into writes.
class RecordingOutput final : public OutputSink {
 public:
  Status write(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    return {};
  }
  Status flush() override { return {}; }
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  std::vector<std::string> writes_;
};

// Every write fails as when the reader of a pipe has gone.
class BrokenOutput final : public OutputSink {
 public:
  Status write(std::string_view) override {
    return SystemError::bare(ErrorKind::broken_pipe);
  }
  Status flush() override { return {}; }
};

// A case of the golden suite as its registry announces it.
inline TestDescriptor golden_case(std::string name) {
  TestDescriptor descriptor;
  descriptor.name = std::move(name);
  descriptor.source_path = "tests\\golden_morl.cpp";
  descriptor.start_line = 160;
  descriptor.start_col = 4;
  descriptor.end_line = 160;
  descriptor.end_col = 4 + descriptor.name.size();
  descriptor.kind = TestKind::integration;
  return descriptor;
}

inline CaseResult case_result(const TestDescriptor& descriptor,
                              TestOutcome outcome, std::string output = "",
                              std::optional<Duration> exec_time = {},
                              std::string message = "") {
  CaseResult result;
  result.descriptor = &descriptor;
  result.outcome = outcome;
  result.message = std::move(message);
  result.exec_time = exec_time;
  result.captured_output = std::move(output);
  return result;
}

}  // namespace runner::report::testing
