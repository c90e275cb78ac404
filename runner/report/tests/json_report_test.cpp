/*
 * Pins, byte for byte, the JSON lines that JsonReport writes for runs, single results and
 * listings. A test feeds report events by hand and compares the sink's text with the full expected
 * objects, so a moved key, a changed space or a different escape fails it. The tests fill in the
 * summaries themselves, because the report takes its closing counts and its verdict from the
 * summary handed to it. Some tests also parse the text with python3, count the writes, or check
 * that a write error reaches the caller.
 */
#include "runner/report/json_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "runner/output.h"
#include "runner/report/console_output.h"
#include "runner/report/tests/external_check.h"
#include "runner/report/tests/report_fakes.h"

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::BrokenOutput;
using testing::case_result;
using testing::golden_case;
using testing::is_broken_pipe;
using testing::is_json_lines;
using testing::PlainReport;
using testing::RecordingOutput;

class JsonReportTest : public ::testing::Test {
 protected:
  const std::string& text() const { return sink_.text(); }

  // The order of these members matters: output_ is built on sink_ and report_ on output_, so they
  // are constructed in this order and destroyed in reverse. The null argument stands where a
  // terminal could be given.
  StringOutput sink_;
  ConsoleOutput output_{sink_, nullptr};
  JsonReport report_{output_};
};

TEST_F(JsonReportTest, RunOfOneCase) {
  const TestDescriptor setup = golden_case("golden_setup");
  RunSummary summary;
  summary.total = 1;
  summary.filtered_out = 8;
  ASSERT_TRUE(report_.on_run_start(1, std::nullopt).ok());
  ASSERT_TRUE(report_.on_test_start(setup).ok());
  // The case printed text but passed, and show_output was not set, so the expected result object
  // has no "stdout" key.
  ASSERT_TRUE(report_
                  .on_test_result(case_result(setup, TestOutcome::ok,
                                              "printed but passed\n"),
                                  summary)
                  .ok());
  summary.passed = 1;
  // 418,756,300 ns is written as 0.4187563: seconds, with the trailing zeros of the fraction left
  // off.
  summary.exec_time = nanoseconds(418'756'300);
  const Result<bool> finished = report_.on_run_finish(summary);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());

  EXPECT_EQ(text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": "
            "1 }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
            "\"golden_setup\" }\n"
            "{ \"type\": \"test\", \"name\": \"golden_setup\", \"event\": "
            "\"ok\" }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, "
            "\"failed\": 0, \"ignored\": 0, \"measured\": 0, "
            "\"filtered_out\": 8, \"exec_time\": 0.4187563 }\n");
  EXPECT_TRUE(is_json_lines(text()));
}

// A run with nothing to execute still writes both suite objects and counts as a success.
TEST_F(JsonReportTest, RunWithoutCases) {
  RunSummary summary;
  summary.filtered_out = 9;
  summary.exec_time = milliseconds(2);
  ASSERT_TRUE(report_.on_run_start(0, std::nullopt).ok());
  const Result<bool> finished = report_.on_run_finish(summary);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": "
            "0 }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, "
            "\"failed\": 0, \"ignored\": 0, \"measured\": 0, "
            "\"filtered_out\": 9, \"exec_time\": 0.002 }\n");
}

TEST_F(JsonReportTest, ShuffledRunNamesItsSeed) {
  ASSERT_TRUE(report_.on_run_start(9, 42).ok());
  // The seed is the largest 64-bit unsigned value. It must be printed as an integer: a detour
  // through a double would round it up to 18446744073709551616 and the run could not be repeated
  // from the report.
  ASSERT_TRUE(report_.on_run_start(1, 18446744073709551615u).ok());
  EXPECT_EQ(text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": "
            "9, \"shuffle_seed\": 42 }\n"
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": "
            "1, \"shuffle_seed\": 18446744073709551615 }\n");
}

TEST_F(JsonReportTest, FailedRunEndsFailed) {
  // No start event and no results come first, so the counts and the verdict can come only from
  // this summary. Here 6 passed, 2 failed and 1 ignored make up the 9 cases.
  RunSummary summary;
  summary.total = 9;
  summary.passed = 6;
  summary.failed = 2;
  summary.ignored = 1;
  summary.exec_time = milliseconds(1500);
  const Result<bool> finished = report_.on_run_finish(summary);
  // ok() tells that the object was written, value() whether the run passed. A failed run is
  // therefore a successful call that holds false.
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(text(),
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 6, "
            "\"failed\": 2, \"ignored\": 1, \"measured\": 0, "
            "\"filtered_out\": 0, \"exec_time\": 1.5 }\n");
}

TEST_F(JsonReportTest, LongRunningNotice) {
  // The notice puts "event" before "name", as the started object does, while a result object has
  // "name" first. The exact comparison keeps both orders.
  ASSERT_TRUE(report_.on_test_timeout(golden_case("golden_deliver")).ok());
  EXPECT_EQ(text(),
            "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": "
            "\"golden_deliver\" }\n");
}

// One row of the result table. An empty exec_time leaves out the "exec_time" key instead of
// writing zero, and ignore_message is put on the descriptor, not on the result. `expected` is the
// whole line, line feed included.
struct ResultRow {
  const char* name;
  TestOutcome outcome;
  std::string output;
  std::optional<Duration> exec_time;
  std::string message;
  bool show_output;
  std::optional<std::string> ignore_message;
  std::string expected;
};

TEST(JsonReportResultTest, ResultObjects) {
  const std::string head =
      "{ \"type\": \"test\", \"name\": \"golden_unknown_cmd\", \"event\": ";
  const ResultRow rows[] = {
      {"ok", TestOutcome::ok, "", {}, "", false, {}, head + "\"ok\" }\n"},
      {"ok with time",
       TestOutcome::ok,
       "",
       nanoseconds(401'234'500),
       "",
       false,
       {},
       head + "\"ok\", \"exec_time\": 0.4012345 }\n"},
      {"ok hides output",
       TestOutcome::ok,
       "hi\n",
       {},
       "",
       false,
       {},
       head + "\"ok\" }\n"},
      {"ok shows output when asked",
       TestOutcome::ok,
       "hi\n",
       {},
       "",
       true,
       {},
       head + "\"ok\", \"stdout\": \"hi\\n\" }\n"},
      {"failed without output",
       TestOutcome::failed,
       "",
       {},
       "",
       true,
       {},
       head + "\"failed\" }\n"},
      {"failed with escaped output",
       TestOutcome::failed,
       "a\tb\r\n\x1B[1m\v\x7F caf\xC3\xA9 \"q\" \\ /\xFF",
       {},
       "",
       false,
       {},
       head + "\"failed\", \"stdout\": \"a\\tb\\r\\n\\u001b[1m\\u000b\\u007f "
              "caf\xC3\xA9 \\\"q\\\" \\\\ /\xEF\xBF\xBD\" }\n"},
      {"failed with message",
       TestOutcome::failed_with_message,
       "out\n",
       {},
       "panicked after \"reporting\" success",
       false,
       {},
       head + "\"failed\", \"stdout\": \"out\\n\", \"message\": \"panicked "
              "after \\\"reporting\\\" success\" }\n"},
      {"time limit exceeded",
       TestOutcome::time_limit_exceeded,
       "slow\n",
       milliseconds(1042),
       "",
       false,
       {},
       head + "\"failed\", \"exec_time\": 1.042, \"stdout\": \"slow\\n\", "
              "\"reason\": \"time limit exceeded\" }\n"},
      {"ignored",
       TestOutcome::ignored,
       "",
       {},
       "",
       false,
       {},
       head + "\"ignored\" }\n"},
      {"ignored with message",
       TestOutcome::ignored,
       "",
       {},
       "",
       false,
       "needs \"net\\work\"",
       head + "\"ignored\", \"message\": \"needs \\\"net\\\\work\\\"\" }\n"},
  };
  // Gathers the output of all rows so that one python3 process can check them together after the
  // loop.
  std::string all_lines;
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new report and sink for each row, so that the sink holds nothing but this row's object.
    PlainReport<JsonReport> plain;
    TestDescriptor descriptor = golden_case("golden_unknown_cmd");
    descriptor.ignore_message = row.ignore_message;
    RunSummary summary;
    summary.show_output = row.show_output;
    ASSERT_TRUE(
        plain.report
            .on_test_result(case_result(descriptor, row.outcome, row.output,
                                        row.exec_time, row.message),
                            summary)
            .ok());
    EXPECT_EQ(plain.sink.text(), row.expected);
    all_lines += plain.sink.text();
  }
  EXPECT_TRUE(is_json_lines(all_lines));
}

TEST_F(JsonReportTest, Listing) {
  const TestDescriptor first = golden_case("golden_cleanup_session_empty");
  TestDescriptor ignored = golden_case("golden_deliver");
  ignored.ignore = true;
  ignored.ignore_message = "needs \"net\\work\"";
  // Only the lines are changed, so the columns still come from golden_case. They fit the names: 4
  // + 14 characters gives end_col 18 here, and 4 + 28 gives 32 for the first case.
  ignored.start_line = 205;
  ignored.end_line = 205;
  // The ignored case is also counted in tests. The test sets no total, yet the last object must
  // show 2.
  ListingSummary summary;
  summary.tests = 2;
  summary.ignored = 1;
  ASSERT_TRUE(report_.on_list_start().ok());
  ASSERT_TRUE(report_.on_list_entry(first, "test").ok());
  ASSERT_TRUE(report_.on_list_entry(ignored, "test").ok());
  ASSERT_TRUE(report_.on_list_finish(summary).ok());
  EXPECT_EQ(
      text(),
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
      "\"golden_cleanup_session_empty\", \"ignore\": false, "
      "\"ignore_message\": \"\", \"source_path\": "
      "\"tests\\\\golden_morl.cpp\", \"start_line\": 160, \"start_col\": 4, "
      "\"end_line\": 160, \"end_col\": 32 }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
      "\"golden_deliver\", \"ignore\": true, \"ignore_message\": \"needs "
      "\\\"net\\\\work\\\"\", \"source_path\": \"tests\\\\golden_morl.cpp\", "
      "\"start_line\": 205, \"start_col\": 4, \"end_line\": 205, "
      "\"end_col\": 18 }\n"
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, "
      "\"benchmarks\": 0, \"total\": 2, \"ignored\": 1 }\n");
  EXPECT_TRUE(is_json_lines(text()));
}

// Without entries the opening and closing objects are still written, so a reader can tell an empty
// listing from one that broke off.
TEST_F(JsonReportTest, EmptyListing) {
  ASSERT_TRUE(report_.on_list_start().ok());
  ASSERT_TRUE(report_.on_list_finish(ListingSummary{}).ok());
  EXPECT_EQ(text(),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, "
            "\"benchmarks\": 0, \"total\": 0, \"ignored\": 0 }\n");
}

// Output that a case prints itself may fall between two objects but never
// inside one.
TEST(JsonReportWriteTest, EachObjectIsOneWrite) {
  // RecordingOutput keeps the writes apart, which a plain text sink would not show. Every kind of
  // event is sent once.
  PlainReport<JsonReport, RecordingOutput> plain;
  const TestDescriptor setup = golden_case("golden_setup");
  RunSummary summary;
  summary.exec_time = milliseconds(1);
  ASSERT_TRUE(plain.report.on_list_start().ok());
  ASSERT_TRUE(plain.report.on_list_entry(setup, "test").ok());
  ASSERT_TRUE(plain.report.on_list_finish(ListingSummary{}).ok());
  ASSERT_TRUE(plain.report.on_run_start(1, 7).ok());
  ASSERT_TRUE(plain.report.on_test_start(setup).ok());
  ASSERT_TRUE(plain.report.on_test_timeout(setup).ok());
  ASSERT_TRUE(
      plain.report
          .on_test_result(case_result(setup, TestOutcome::failed, "a\nb\n"),
                          summary)
          .ok());
  ASSERT_TRUE(plain.report.on_run_finish(summary).ok());
  // Eight events, eight writes. This is an ASSERT because the loop below proves nothing if objects
  // were split or merged.
  ASSERT_EQ(plain.sink.writes().size(), 8u);
  for (const std::string& write : plain.sink.writes()) {
    SCOPED_TRACE(write);
    EXPECT_TRUE(write.starts_with("{ \"type\": "));
    EXPECT_TRUE(write.ends_with(" }\n"));
    // The first line feed must be the last byte. The failed case's output "a\nb\n" would break
    // this if its line feeds were not escaped.
    EXPECT_EQ(write.find('\n'), write.size() - 1);
  }
}

TEST(JsonReportWriteTest, WriteErrorsComeBack) {
  PlainReport<JsonReport, BrokenOutput> plain;
  const TestDescriptor setup = golden_case("golden_setup");
  EXPECT_TRUE(is_broken_pipe(plain.report.on_test_start(setup)));
  // Finishing after an earlier failure must report the error again and not the verdict true, which
  // a summary without failures would otherwise give.
  EXPECT_TRUE(is_broken_pipe(plain.report.on_run_finish(RunSummary{})));
}

}  // namespace
}  // namespace runner::report
