/*
 * Pins the exact text of the terse console report: one character for a passing or ignored case, a
 * line of its own for a failure, and a counter such as 3/9 that ends a line. The fixture plays run
 * control around one RunSummary: start sets the total, report_result and pass report cases and
 * count them, and finish hands the summary over. Whether a counter is due depends on the
 * characters already on the open line, so the order of the results matters. Tests that run a
 * report several times reset summary_ first, or old counts would carry over.
 */
#include "runner/report/terse_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "runner/output.h"
#include "runner/report/console_output.h"
#include "runner/report/tests/report_fakes.h"

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using testing::case_result;
using testing::count_result;
using testing::expect_first_write_error_ends_run;
using testing::FailingSink;
using testing::kFailureReport;
using testing::MarkerTerminal;
using testing::PlainReport;

class TerseReportTest : public testing::ConsoleReportTest {
 protected:
  // Reports one result the way run control does: the report sees the
  // summary before the case is counted.
  Status report_result(ReportFormat& report, const TestDescriptor* descriptor,
                       TestOutcome outcome, std::string output = "") {
    // Each result carries a time of 7 ms, yet no expected text shows one: the terse report prints
    // no time for a case.
    const CaseResult result =
        case_result(*descriptor, outcome, std::move(output), milliseconds(7));
    Status status = report.on_test_result(result, summary_);
    // The case is counted even when the report failed, and the error is returned afterwards.
    count_result(summary_, result);
    return status;
  }

  // Starts a run of `total` cases with the report.
  void start(ReportFormat& report, std::size_t total) {
    // The header and the counters both show the total, so the summary and on_run_start are given
    // the same number.
    summary_.total = total;
    ASSERT_TRUE(report.on_run_start(total, std::nullopt).ok());
  }

  // Reports `count` passing cases.
  void pass(ReportFormat& report, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // The names start again at p0 with each call, so they can repeat within a test. A failed
      // assertion leaves only this helper, and the test goes on.
      ASSERT_TRUE(report_result(report, add_case("p" + std::to_string(i)),
                                TestOutcome::ok)
                      .ok());
    }
  }

  Result<bool> finish(ReportFormat& report) {
    summary_.exec_time = milliseconds(420);
    return report.on_run_finish(summary_);
  }

  RunSummary summary_;
};

TEST_F(TerseReportTest, NineCasesWithTheFourthFailing) {
  TerseReport report(raw_, false);
  start(report, 9);
  pass(report, 3);
  // The failure ends the open line first. Its counter says 3/9, the cases before it, and does not
  // include the failure itself.
  ASSERT_TRUE(report_result(report, add_case("golden_unknown_cmd"),
                            TestOutcome::failed, kFailureReport)
                  .ok());
  pass(report, 5);
  Result<bool> finished = finish(report);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  // The last five characters get no counter, because neither a failure nor a full line follows
  // them. The newline in front of the failures heading ends their line, so no empty line appears
  // there.
  EXPECT_EQ(sink_.text(),
            "\n"
            "running 9 tests\n"
            "... 3/9\n"
            "golden_unknown_cmd --- FAILED\n"
            ".....\n"
            "failures:\n"
            "\n"
            "---- golden_unknown_cmd stdout ----\n" +
                std::string(kFailureReport) +
                "\n"
                "\n"
                "failures:\n"
                "    golden_unknown_cmd\n"
                "\n"
                "test result: FAILED. 8 passed; 1 failed; 0 ignored; 0 "
                "measured; 0 filtered out; finished in 0.42s\n"
                "\n");
}

TEST_F(TerseReportTest, AllPassingWithColour) {
  TerseReport report(colored_, true);
  start(report, 3);
  pass(report, 2);
  ASSERT_TRUE(
      report_result(report, add_case("skipped"), TestOutcome::ignored).ok());
  Result<bool> finished = finish(report);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(sink_.text(),
            "\nrunning 3 tests\n"
            "<fg2>.<reset><fg2>.<reset><fg3>i<reset>\n"
            "test result: <fg2>ok<reset>. 2 passed; 0 failed; 1 ignored; 0 "
            "measured; 0 filtered out; finished in 0.42s\n\n");
}

// Only "FAILED" is coloured; the counter and the name stay plain.
TEST_F(TerseReportTest, FailureLineColour) {
  TerseReport report(colored_, true);
  start(report, 2);
  pass(report, 1);
  // An exceeded time limit reads as plain FAILED here, without the reason that the pretty report
  // adds.
  ASSERT_TRUE(
      report_result(report, add_case("slow"), TestOutcome::time_limit_exceeded)
          .ok());
  EXPECT_EQ(sink_.text(),
            "\nrunning 2 tests\n"
            "<fg2>.<reset> 1/2\n"
            "slow --- <fg1>FAILED<reset>\n");
}

TEST_F(TerseReportTest, CounterEndsEveryEightySevenCharacters) {
  struct Row {
    const char* name;
    std::size_t total;
    std::string lines;
  };
  const std::string line(87, '.');
  // 175 is 2 * 87 + 1, which gives two full lines and one character over. The counter includes the
  // case just reported: it says 87 although the summary passed along holds only 86. With 87 cases
  // the line is already ended when the run finishes, so an empty line comes before the result;
  // with 88 the same newline ends the open line.
  const Row rows[] = {
      {"87 cases", 87, line + " 87/87\n"},
      {"88 cases", 88, line + " 87/88\n."},
      {"175 cases", 175, line + " 87/175\n" + line + " 174/175\n."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlainReport<TerseReport> plain(false);
    // Clears the counts of the previous row, which would otherwise show up in the last line.
    summary_ = RunSummary();
    start(plain.report, row.total);
    pass(plain.report, row.total);
    ASSERT_TRUE(finish(plain.report).ok());
    const std::string header =
        "\nrunning " + std::to_string(row.total) + " tests\n";
    EXPECT_EQ(plain.sink.text(),
              header + row.lines + "\ntest result: ok. " +
                  std::to_string(row.total) +
                  " passed; 0 failed; 0 ignored; 0 measured; 0 "
                  "filtered out; finished in 0.42s\n\n");
  }
}

TEST_F(TerseReportTest, FailureAsFirstResultHasNoCounterBeforeIt) {
  TerseReport report(raw_, false);
  start(report, 3);
  ASSERT_TRUE(
      report_result(report, add_case("first"), TestOutcome::failed).ok());
  ASSERT_TRUE(
      report_result(report, add_case("second"), TestOutcome::failed).ok());
  pass(report, 1);
  // With no characters on the line there is nothing to end, so neither a counter nor a newline is
  // written. A failure ends its own line, which puts the second one in the same position as the
  // first.
  EXPECT_EQ(sink_.text(),
            "\nrunning 3 tests\n"
            "first --- FAILED\n"
            "second --- FAILED\n"
            ".");
}

TEST_F(TerseReportTest, TimeLimitFailuresAreCountedButNotNamed) {
  TerseReport report(raw_, false);
  start(report, 2);
  ASSERT_TRUE(report_result(report, add_case("slow"),
                            TestOutcome::time_limit_exceeded, "slow output\n")
                  .ok());
  pass(report, 1);
  Result<bool> finished = finish(report);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  // The failed count brings out the failures section, but it is filled from summary.failures, and
  // count_result files this case under time_limit_failures. Both headings therefore stay empty,
  // and "slow output" is not printed.
  EXPECT_EQ(sink_.text(),
            "\nrunning 2 tests\n"
            "slow --- FAILED\n"
            ".\n"
            "failures:\n"
            "\nfailures:\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in 0.42s\n\n");
}

// The notice lands inside the open line, and the characters before it still
// count towards the counter that ends the line.
TEST_F(TerseReportTest, NoticeMidLineKeepsTheColumn) {
  TerseReport report(raw_, false);
  start(report, 5);
  pass(report, 2);
  ASSERT_TRUE(report.on_test_timeout(*add_case("golden_deliver")).ok());
  pass(report, 1);
  ASSERT_TRUE(
      report_result(report, add_case("broken"), TestOutcome::failed).ok());
  // The last visible line holds one character, but the counter still appears with 3/5, since the
  // two before the notice count as well.
  EXPECT_EQ(sink_.text(),
            "\nrunning 5 tests\n"
            "..test golden_deliver has been running for over 60 seconds\n"
            ". 3/5\n"
            "broken --- FAILED\n");
}

TEST_F(TerseReportTest, ShowOutputSection) {
  TerseReport report(raw_, false);
  summary_.show_output = true;
  start(report, 2);
  ASSERT_TRUE(
      report_result(report, add_case("zz_loud"), TestOutcome::ok, "hi").ok());
  pass(report, 1);
  ASSERT_TRUE(finish(report).ok());
  // The names are sorted, so p0 comes before zz_loud although it finished later. The output "hi"
  // gets the newline it lacks, and p0, which printed nothing, has no block.
  EXPECT_EQ(sink_.text(),
            "\nrunning 2 tests\n"
            "..\n"
            "successes:\n"
            "\n---- zz_loud stdout ----\n"
            "hi\n"
            "\nsuccesses:\n"
            "    p0\n"
            "    zz_loud\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
            "0 filtered out; finished in 0.42s\n\n");
}

TEST_F(TerseReportTest, IgnoreMessageLineOnlyForASingleIgnoredCase) {
  struct Row {
    const char* name;
    std::optional<std::string> message;
    bool second_case;
    const char* tail;
  };
  const Row rows[] = {
      {"single with message", "needs network", false,
       "test: only, ignore_message: needs network\n\n"},
      {"single without message", std::nullopt, false, ""},
      {"two cases", "needs network", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlainReport<TerseReport> plain(false);
    summary_ = RunSummary();
    start(plain.report, row.second_case ? 2 : 1);
    TestDescriptor* only = add_case("only");
    only->ignore = true;
    only->ignore_message = row.message;
    ASSERT_TRUE(report_result(plain.report, only, TestOutcome::ignored).ok());
    // The second case passes rather than being ignored, so this row shows that one more case in
    // the run is enough to suppress the line.
    if (row.second_case) pass(plain.report, 1);
    ASSERT_TRUE(finish(plain.report).ok());
    const std::string& text = plain.sink.text();
    const std::string summary_end = "finished in 0.42s\n\n";
    // Keeps only what follows the last summary line, which is empty unless the ignore line was
    // written.
    EXPECT_EQ(text.substr(text.find(summary_end) + summary_end.size()),
              row.tail);
  }
}

TEST_F(TerseReportTest, ListingWritesOnlyTheLines) {
  TerseReport report(raw_, false);
  ASSERT_TRUE(report.on_list_start().ok());
  ASSERT_TRUE(report.on_list_entry(*add_case("golden_setup"), "test").ok());
  ASSERT_TRUE(
      report.on_list_entry(*add_case("golden_unknown_cmd"), "test").ok());
  ASSERT_TRUE(report.on_list_finish({2, 0, 0}).ok());
  // Starting and finishing the listing write nothing; the pretty report would add an empty line
  // and the totals.
  EXPECT_EQ(sink_.text(), "golden_setup: test\ngolden_unknown_cmd: test\n");
}

// Whichever write fails first, the report returns that error at once and
// attempts nothing more.
TEST_F(TerseReportTest, FirstWriteErrorEndsThePoint) {
  // The return type is spelled out because the body returns both a Status and a Result, from which
  // no single type could be deduced.
  expect_first_write_error_ends_run([&](OutputSink& sink) -> Result<bool> {
    MarkerTerminal terminal(sink);
    ConsoleOutput output(sink, &terminal);
    TerseReport report(output, true);
    // The summary belongs to the fixture and outlives each call, so it is reset before the run is
    // repeated with the next failing write.
    summary_ = RunSummary();
    summary_.show_output = true;
    summary_.total = 3;
    // The start helper is not used here: its assertion would report the intended write error as a
    // test failure.
    if (Status status = report.on_run_start(3, 7); !status.ok()) return status;
    // The order reaches the different kinds of write: a character, the counter that ends its line,
    // a failure line, and a character on a new line.
    for (const TestOutcome outcome :
         {TestOutcome::ok, TestOutcome::failed, TestOutcome::ignored}) {
      if (Status status = report_result(report, add_case("c"), outcome, "x");
          !status.ok()) {
        return status;
      }
    }
    return finish(report);
  });
}

// A counter that could not be written leaves the line open, so the next
// failure line tries to end it again.
TEST_F(TerseReportTest, FailedCounterKeepsTheColumn) {
  FailingSink sink(0);
  ConsoleOutput output(sink, nullptr);
  TerseReport report(output, false);
  // Two writes are enough for the header and the one passing character, so the counter is the
  // first write to fail.
  sink.allow_more(2);
  start(report, 4);
  pass(report, 1);
  Status failed = report_result(report, add_case("a"), TestOutcome::failed);
  ASSERT_FALSE(failed.ok());
  // allow_more adds the attempts made so far, so subtracting them gives a limit of exactly
  // SIZE_MAX and the sum cannot wrap round.
  sink.allow_more(SIZE_MAX - sink.attempts());
  ASSERT_TRUE(report_result(report, add_case("b"), TestOutcome::failed).ok());
  // The name a is missing, since its report stopped at the counter. The counter written for b
  // still says 1/4, although summary_ already holds two cases by then, the pass and a.
  EXPECT_EQ(sink.text(),
            "\nrunning 4 tests\n"
            ". 1/4\n"
            "b --- FAILED\n");
}

}  // namespace
}  // namespace runner::report
