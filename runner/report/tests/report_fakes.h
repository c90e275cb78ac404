// File: runner/report/tests/report_fakes.h
//
// Outputs, terminals, case records and checks shared by the report tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/output.h"
#include "runner/report/console_output.h"
#include "runner/report/report_format.h"
#include "runner/system_error.h"
#include "runner/terminal/color_terminal.h"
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

// Accepts `good_writes` writes, then fails every write like a closed pipe.
class FailingSink final : public OutputSink {
 public:
  explicit FailingSink(std::size_t good_writes) : good_writes_(good_writes) {}
  Status write(std::string_view bytes) override {
    if (++attempts_ > good_writes_) return SystemError::from_errno(EPIPE);
    text_.append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  void allow_more(std::size_t writes) { good_writes_ = attempts_ + writes; }
  std::size_t attempts() const { return attempts_; }
  const std::string& text() const { return text_; }

 private:
  std::size_t good_writes_;
  std::size_t attempts_ = 0;
  std::string text_;
};

// Writes colour changes as markers into the report's own sink, so a test
// sees exactly where each colour starts and ends.
class MarkerTerminal final : public terminal::ColorTerminal {
 public:
  explicit MarkerTerminal(OutputSink& sink) : sink_(sink) {}
  Result<bool> set_foreground(unsigned color) override {
    if (Status status = sink_.write("<fg" + std::to_string(color) + ">");
        !status.ok()) {
      return status;
    }
    return true;
  }
  Result<bool> reset_attributes() override {
    if (Status status = sink_.write("<reset>"); !status.ok()) return status;
    return true;
  }

 private:
  OutputSink& sink_;
};

// A report of type `Report` writing without colour into a fresh `Sink`;
// `report_args` follow the output in the report's constructor.
template <typename Report, typename Sink = StringOutput>
struct PlainReport {
  template <typename... Args>
  explicit PlainReport(Args&&... report_args)
      : report(output, std::forward<Args>(report_args)...) {}
  PlainReport(const PlainReport&) = delete;
  PlainReport& operator=(const PlainReport&) = delete;

  Sink sink;
  ConsoleOutput output{sink, nullptr};
  Report report;
};

// For the console reports: one sink seen through a colour console and a
// plain one, and descriptors that stay put while results point at them.
class ConsoleReportTest : public ::testing::Test {
 protected:
  TestDescriptor* add_case(std::string name,
                           TestKind kind = TestKind::integration) {
    TestDescriptor& descriptor = descriptors_.emplace_back();
    descriptor.name = std::move(name);
    descriptor.kind = kind;
    return &descriptor;
  }

  StringOutput sink_;
  MarkerTerminal terminal_{sink_};
  ConsoleOutput colored_{sink_, &terminal_};
  ConsoleOutput raw_{sink_, nullptr};

 private:
  std::deque<TestDescriptor> descriptors_;  // stable addresses
};

// What the failing golden case prints when its exit code is wrong.
inline constexpr const char* kFailureReport =
    "thread 'golden_unknown_cmd' panicked at tests\\golden_morl.cpp:88:5:\n"
    "assertion `left == right` failed: exit code\n"
    "  left: 0\n"
    " right: 2\n";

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

// Adds a result the report has seen to `summary`, as run control does.
inline void count_result(RunSummary& summary, const CaseResult& result) {
  CaseOutput entry{result.descriptor, result.captured_output};
  switch (result.outcome) {
    case TestOutcome::ok:
      ++summary.passed;
      summary.successes.push_back(std::move(entry));
      break;
    case TestOutcome::failed:
      ++summary.failed;
      summary.failures.push_back(std::move(entry));
      break;
    case TestOutcome::failed_with_message:
      ++summary.failed;
      entry.output += "note: " + result.message;
      summary.failures.push_back(std::move(entry));
      break;
    case TestOutcome::ignored:
      ++summary.ignored;
      summary.ignored_cases.push_back(std::move(entry));
      break;
    case TestOutcome::time_limit_exceeded:
      ++summary.failed;
      summary.time_limit_failures.push_back(std::move(entry));
      break;
  }
}

// Success when `outcome` (a Status or a Result) is the error that
// BrokenOutput gives.
template <typename Outcome>
::testing::AssertionResult is_broken_pipe(const Outcome& outcome) {
  if (outcome.ok()) return ::testing::AssertionFailure() << "succeeded";
  if (outcome.error().kind() != ErrorKind::broken_pipe) {
    return ::testing::AssertionFailure()
           << "failed with " << outcome.error().debug();
  }
  return ::testing::AssertionSuccess();
}

// Runs `run` once into a sink that takes every write, then once for each
// write it made with that write failing: each time the run must return the
// error of the first failed write, attempt nothing after it, and have written
// the start of the complete output.
inline void expect_first_write_error_ends_run(
    const std::function<Result<bool>(OutputSink&)>& run) {
  FailingSink complete(SIZE_MAX);
  ASSERT_TRUE(run(complete).ok());
  for (std::size_t good = 0; good < complete.attempts(); ++good) {
    SCOPED_TRACE(good);
    FailingSink sink(good);
    Result<bool> finished = run(sink);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().os_code(), EPIPE);
    EXPECT_EQ(sink.attempts(), good + 1);
    EXPECT_EQ(complete.text().substr(0, sink.text().size()), sink.text());
  }
}

}  // namespace runner::report::testing
