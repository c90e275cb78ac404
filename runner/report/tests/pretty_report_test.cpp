/*
 * Pins the exact text of the pretty console report for runs and listings, with and without colour.
 * Whole runs go through drive_run, which calls the report in run order and fills the RunSummary
 * that the closing sections are printed from; other tests call single report methods to look at
 * one line. Results only point at their descriptors, which the fixture owns, so a descriptor can
 * be edited until the report reads it. Colour changes land in the same sink as the text, so
 * comparing strings also checks where a colour starts and ends.
 */
#include "runner/report/pretty_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/output.h"
#include "runner/report/console_output.h"
#include "runner/report/make_report.h"
#include "runner/report/tests/report_fakes.h"

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using testing::case_result;
using testing::count_result;
using testing::expect_first_write_error_ends_run;
using testing::kFailureReport;
using testing::MarkerTerminal;
using testing::PlainReport;

// Drives `report` through a run the way run control does with one worker,
// updating the summary after each result, and stops at the first error.
Result<bool> drive_run(ReportFormat& report, RunSummary& summary,
                       const std::vector<CaseResult>& results,
                       std::optional<std::uint64_t> seed = std::nullopt) {
  summary.total = results.size();
  if (Status status = report.on_run_start(results.size(), seed); !status.ok()) {
    // A failed Status becomes a failed Result here, so the caller sees the write error itself and
    // on_run_finish is not reached.
    return status;
  }
  for (const CaseResult& result : results) {
    if (Status status = report.on_test_start(*result.descriptor);
        !status.ok()) {
      return status;
    }
    if (Status status = report.on_test_result(result, summary); !status.ok()) {
      return status;
    }
    // Counting comes after the report call, so on_test_result sees only the earlier cases in the
    // summary; for the first result its counts are still zero. This also files the captured output
    // under successes, failures or time-limit failures, the lists behind the closing sections.
    count_result(summary, result);
  }
  // A fixed time keeps the last line predictable: 420 ms is printed as "finished in 0.42s", with
  // two decimals where the time of a case has three.
  summary.exec_time = milliseconds(420);
  return report.on_run_finish(summary);
}

class PrettyReportTest : public testing::ConsoleReportTest {};

TEST_F(PrettyReportTest, ParallelRunWithOneFailure) {
  // After the output come the colour flag, the flag for a parallel run, and the time thresholds.
  // Without thresholds no case gets a time suffix.
  PrettyReport report(raw_, false, true, std::nullopt);
  std::vector<CaseResult> cases;
  for (const char* name :
       {"golden_setup", "golden_list_empty", "golden_unknown_cmd",
        "golden_deliver", "golden_stop_all", "golden_stop_nonexistent",
        "golden_session_resume_empty", "golden_deliver_no_target",
        "golden_cleanup_session_empty"}) {
    // One case of the nine fails, which gives the 8 passed and 1 failed in the last line.
    const bool fails = std::string(name) == "golden_unknown_cmd";
    cases.push_back(case_result(*add_case(name),
                                fails ? TestOutcome::failed : TestOutcome::ok,
                                fails ? kFailureReport : ""));
  }
  RunSummary summary;
  Result<bool> finished = drive_run(report, summary, cases);
  ASSERT_TRUE(finished.ok());
  // The two checks tell different things: ok() means that the writes succeeded, while the value
  // says whether the run passed. A run with a failed case is therefore a successful Result holding
  // false.
  EXPECT_FALSE(finished.value());
  // The failure report already ends in a newline and the report adds one more after it, which
  // leaves an empty line. The next newline belongs to the heading that follows, so two empty lines
  // stand before the list of names.
  EXPECT_EQ(sink_.text(),
            "\n"
            "running 9 tests\n"
            "test golden_setup ... ok\n"
            "test golden_list_empty ... ok\n"
            "test golden_unknown_cmd ... FAILED\n"
            "test golden_deliver ... ok\n"
            "test golden_stop_all ... ok\n"
            "test golden_stop_nonexistent ... ok\n"
            "test golden_session_resume_empty ... ok\n"
            "test golden_deliver_no_target ... ok\n"
            "test golden_cleanup_session_empty ... ok\n"
            "\n"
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

TEST_F(PrettyReportTest, SerialRunWritesPrefixBeforeTheCaseEnds) {
  PrettyReport report(raw_, false, false, std::nullopt);
  const TestDescriptor* setup = add_case("golden_setup");
  ASSERT_TRUE(report.on_run_start(1, std::nullopt).ok());
  ASSERT_TRUE(report.on_test_start(*setup).ok());
  // In a serial run the start of the line goes out before the case runs, so the case at work is
  // visible. The line stays open, and the result adds only its word and the newline.
  EXPECT_EQ(sink_.text(), "\nrunning 1 test\ntest golden_setup ... ");
  // The empty summary is enough because the line of a passing case shows none of the counts.
  ASSERT_TRUE(
      report.on_test_result(case_result(*setup, TestOutcome::ok), {}).ok());
  EXPECT_EQ(sink_.text(), "\nrunning 1 test\ntest golden_setup ... ok\n");
}

TEST_F(PrettyReportTest, ParallelRunWritesNothingWhenACaseStarts) {
  PrettyReport report(raw_, false, true, std::nullopt);
  // With several cases running at once, an open line could be broken by the result of another
  // case. The name is therefore held back and written together with the result, as the whole lines
  // in ParallelRunWithOneFailure show.
  ASSERT_TRUE(report.on_test_start(*add_case("golden_setup")).ok());
  EXPECT_EQ(sink_.text(), "");
}

TEST_F(PrettyReportTest, HeaderNounAndShuffleSeed) {
  struct Row {
    const char* name;
    std::size_t count;
    std::optional<std::uint64_t> seed;
    const char* expected;
  };
  // Only a count of exactly 1 takes the singular, so zero gives "0 tests". The largest seed is
  // 2^64 - 1, which would come out as -1 if it were printed as a signed number.
  const Row rows[] = {
      {"one case", 1, std::nullopt, "\nrunning 1 test\n"},
      {"zero cases", 0, std::nullopt, "\nrunning 0 tests\n"},
      {"shuffled", 9, 42, "\nrunning 9 tests (shuffle seed: 42)\n"},
      {"largest seed", 2, UINT64_MAX,
       "\nrunning 2 tests (shuffle seed: 18446744073709551615)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new sink for each row, since the text in the fixture's sink_ would pile up from row to
    // row.
    PlainReport<PrettyReport> plain(false, true, std::nullopt);
    ASSERT_TRUE(plain.report.on_run_start(row.count, row.seed).ok());
    EXPECT_EQ(plain.sink.text(), row.expected);
  }
}

TEST_F(PrettyReportTest, ZeroCaseRun) {
  PrettyReport report(colored_, true, true, std::nullopt);
  RunSummary summary;
  // drive_run leaves this field alone, so it must be set before the run to appear in the last
  // line.
  summary.filtered_out = 9;
  Result<bool> finished = drive_run(report, summary, {});
  ASSERT_TRUE(finished.ok());
  // A run without cases has no failures and so counts as passed.
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(sink_.text(),
            "\nrunning 0 tests\n"
            "\ntest result: <fg2>ok<reset>. 0 passed; 0 failed; 0 ignored; 0 "
            "measured; 9 filtered out; finished in 0.42s\n\n");
}

// Every result word in its colour, the time-limit section, and a failed
// case with a message; colours cover the words alone.
TEST_F(PrettyReportTest, ColouredWordsAndTimeLimitSection) {
  PrettyReport report(colored_, true, false, std::nullopt);
  TestDescriptor* skipped = add_case("b_skipped");
  TestDescriptor* reasoned = add_case("c_reasoned");
  skipped->ignore = true;
  reasoned->ignore = true;
  // The reason is shown from the descriptor. The result made for this case below carries no
  // message of its own.
  reasoned->ignore_message = "slow on CI";
  RunSummary summary;
  // e_joined has no captured output but still gets a block, because count_result appends "note: "
  // and the message to its output before filing it. Its result line shows the bare word FAILED,
  // without the message.
  Result<bool> finished = drive_run(
      report, summary,
      {case_result(*add_case("a_passes"), TestOutcome::ok),
       case_result(*skipped, TestOutcome::ignored),
       case_result(*reasoned, TestOutcome::ignored),
       case_result(*add_case("d_slow"), TestOutcome::time_limit_exceeded,
                   "took long\n", milliseconds(1500)),
       case_result(*add_case("e_joined"), TestOutcome::failed_with_message, "",
                   {}, "panicked after reporting success")});
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  // The time-limit section follows the ordinary failures and repeats their layout: a heading, the
  // output blocks, the heading again, then the names. d_slow and e_joined are listed apart but
  // counted together, which makes 2 failed. The 1500 ms of d_slow do not appear, as the report has
  // no thresholds.
  EXPECT_EQ(sink_.text(),
            "\nrunning 5 tests\n"
            "test a_passes ... <fg2>ok<reset>\n"
            "test b_skipped ... <fg3>ignored<reset>\n"
            "test c_reasoned ... <fg3>ignored, slow on CI<reset>\n"
            "test d_slow ... <fg1>FAILED (time limit exceeded)<reset>\n"
            "test e_joined ... <fg1>FAILED<reset>\n"
            "\nfailures:\n"
            "\n---- e_joined stdout ----\n"
            "note: panicked after reporting success\n"
            "\nfailures:\n"
            "    e_joined\n"
            "\nfailures (time limit exceeded):\n"
            "\n---- d_slow stdout ----\n"
            "took long\n\n"
            "\nfailures (time limit exceeded):\n"
            "    d_slow\n"
            "\ntest result: <fg1>FAILED<reset>. 1 passed; 2 failed; 2 "
            "ignored; 0 measured; 0 filtered out; finished in 0.42s\n\n");
}

TEST_F(PrettyReportTest, OnlyTimeLimitFailuresOmitTheFailuresSection) {
  PrettyReport report(raw_, false, true, std::nullopt);
  RunSummary summary;
  // count_result puts this case in time_limit_failures and leaves failures empty, although the
  // failed count rises to 1. The ordinary section depends on that list, so it is left out and only
  // the time-limit section appears.
  ASSERT_TRUE(drive_run(report, summary,
                        {case_result(*add_case("slow"),
                                     TestOutcome::time_limit_exceeded, "",
                                     milliseconds(2000))})
                  .ok());
  EXPECT_EQ(sink_.text(),
            "\nrunning 1 test\n"
            "test slow ... FAILED (time limit exceeded)\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n"
            "    slow\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in 0.42s\n\n");
}

// Blocks keep completion order while names are sorted; an empty capture has
// no block; output without a final newline gets exactly one; invalid UTF-8
// becomes U+FFFD.
TEST_F(PrettyReportTest, FailureSectionLayout) {
  PrettyReport report(raw_, false, true, std::nullopt);
  RunSummary summary;
  // The three names are neither in sorted nor in reverse order, so completion order and sorted
  // order can be told apart. In the last output the byte FF can never occur in valid UTF-8.
  ASSERT_TRUE(drive_run(report, summary,
                        {case_result(*add_case("zeta"), TestOutcome::failed,
                                     "no newline"),
                         case_result(*add_case("alpha"), TestOutcome::failed),
                         case_result(*add_case("mid"), TestOutcome::failed,
                                     "bad \xFF byte\n")})
                  .ok());
  // One newline is added after each output, whatever it ends with. "no newline" just gets its line
  // ended, so the block of mid follows directly, while the output of mid has its own newline and
  // is followed by an empty line. The bad byte becomes the three bytes EF BF BD; the space after
  // BD ends the hex escape, which would otherwise take in the b of "byte" as another digit.
  EXPECT_EQ(sink_.text(),
            "\nrunning 3 tests\n"
            "test zeta ... FAILED\n"
            "test alpha ... FAILED\n"
            "test mid ... FAILED\n"
            "\nfailures:\n"
            "\n---- zeta stdout ----\n"
            "no newline\n"
            "---- mid stdout ----\n"
            "bad \xEF\xBF\xBD byte\n\n"
            "\nfailures:\n"
            "    alpha\n"
            "    mid\n"
            "    zeta\n"
            "\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in 0.42s\n\n");
}

TEST_F(PrettyReportTest, FailedCaseWithoutOutputIsOnlyNamed) {
  PrettyReport report(raw_, false, true, std::nullopt);
  RunSummary summary;
  ASSERT_TRUE(drive_run(report, summary,
                        {case_result(*add_case("quiet"), TestOutcome::failed)})
                  .ok());
  // The heading stands once before the output blocks and once before the names. With nothing
  // captured there are no blocks, so the two headings follow each other.
  EXPECT_EQ(sink_.text(),
            "\nrunning 1 test\n"
            "test quiet ... FAILED\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "    quiet\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in 0.42s\n\n");
}

TEST_F(PrettyReportTest, ShowOutputListsSuccesses) {
  struct Row {
    const char* name;
    // One passing case for each entry, holding its captured output; an empty string is a case that
    // printed nothing.
    std::vector<std::string> passing_outputs;
    // The success sections alone. The failure section and the last line are the same for all rows
    // apart from the number passed, so they are built in the loop.
    const char* sections;
  };
  // The first row has no passing case and still expects both headings: asking for output is enough
  // to get the section, even an empty one.
  const Row rows[] = {
      {"no passes",
       {},
       "\nsuccesses:\n"
       "\nsuccesses:\n"},
      {"passes without output",
       {"", ""},
       "\nsuccesses:\n"
       "\nsuccesses:\n"
       "    pass0\n"
       "    pass1\n"},
      {"one pass printed",
       {"", "hello\n"},
       "\nsuccesses:\n"
       "\n---- pass1 stdout ----\n"
       "hello\n\n"
       "\nsuccesses:\n"
       "    pass0\n"
       "    pass1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlainReport<PrettyReport> plain(false, true, std::nullopt);
    std::vector<CaseResult> cases;
    for (std::size_t i = 0; i < row.passing_outputs.size(); ++i) {
      // The fixture keeps the descriptors of earlier rows, so pass0 is added anew for each row
      // that needs it. The results hold pointers to them, and they must outlive the run.
      cases.push_back(case_result(*add_case("pass" + std::to_string(i)),
                                  TestOutcome::ok, row.passing_outputs[i]));
    }
    // This case comes last so that its line marks the end of the result lines, which is where the
    // text is cut below.
    cases.push_back(case_result(*add_case("broken"), TestOutcome::failed));
    RunSummary summary;
    // The choice to show output travels in the summary, not in the constructor, so it has to be
    // set before on_run_finish reads it.
    summary.show_output = true;
    ASSERT_TRUE(drive_run(plain.report, summary, cases).ok());
    const std::string& text = plain.sink.text();
    // Drops the header and the result lines, leaving the closing sections and the last line.
    const std::string after_lines =
        text.substr(text.find("test broken ... FAILED\n") +
                    std::string("test broken ... FAILED\n").size());
    // Successes come before failures. The broken case captured nothing, so its section is only two
    // headings and a name.
    EXPECT_EQ(after_lines, std::string(row.sections) +
                               "\nfailures:\n"
                               "\nfailures:\n"
                               "    broken\n"
                               "\ntest result: FAILED. " +
                               std::to_string(row.passing_outputs.size()) +
                               " passed; 1 failed; 0 ignored; 0 measured; 0 "
                               "filtered out; finished in 0.42s\n\n");
  }
}

TEST_F(PrettyReportTest, TimeSuffixColouredByThresholds) {
  TimeSettings timing;
  // The first value is where the warning colour starts, the second where the critical colour
  // starts. The kind of the case selects the pair: 153 ms is critical for a unit test, whose limit
  // is 100 ms, but would be below the warning for an integration test.
  timing.integration = {milliseconds(500), milliseconds(1000)};
  timing.unit = {milliseconds(50), milliseconds(100)};
  struct Row {
    const char* name;
    bool color;
    TestKind kind;
    TestOutcome outcome;
    Duration time;
    const char* expected;
  };
  // Both thresholds belong to the higher level: 499 ms is plain, 500 ms has the warning colour,
  // 1000 ms the critical one. The level is taken from the exact time and not from the printed one,
  // so 999,999,999 ns is rounded to 1.000s but keeps the warning colour. The suffix is coloured
  // apart from the word, and its colour begins before the space.
  const Row rows[] = {
      {"below warning", true, TestKind::integration, TestOutcome::ok,
       milliseconds(499), "test t ... <fg2>ok<reset> <0.499s>\n"},
      {"at warning", true, TestKind::integration, TestOutcome::ok,
       milliseconds(500), "test t ... <fg2>ok<reset><fg3> <0.500s><reset>\n"},
      {"just below critical", true, TestKind::integration, TestOutcome::ok,
       std::chrono::nanoseconds(999'999'999),
       "test t ... <fg2>ok<reset><fg3> <1.000s><reset>\n"},
      {"at critical", true, TestKind::integration, TestOutcome::ok,
       milliseconds(1000), "test t ... <fg2>ok<reset><fg1> <1.000s><reset>\n"},
      {"unit kind thresholds", true, TestKind::unit, TestOutcome::ok,
       milliseconds(153), "test t ... <fg2>ok<reset><fg1> <0.153s><reset>\n"},
      {"failed keeps its word colour", true, TestKind::integration,
       TestOutcome::time_limit_exceeded, milliseconds(1200),
       "test t ... <fg1>FAILED (time limit exceeded)<reset><fg1> "
       "<1.200s><reset>\n"},
      {"colour off", false, TestKind::integration, TestOutcome::ok,
       milliseconds(1000), "test t ... ok <1.000s>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOutput sink;
    MarkerTerminal terminal(sink);
    ConsoleOutput output(sink, &terminal);
    // The terminal is attached even in the row with colour off, so the missing markers there come
    // from the flag alone.
    PrettyReport report(output, row.color, true, timing);
    const TestDescriptor* descriptor = add_case("t", row.kind);
    ASSERT_TRUE(report
                    .on_test_result(
                        case_result(*descriptor, row.outcome, "", row.time), {})
                    .ok());
    EXPECT_EQ(sink.text(), row.expected);
  }
}

TEST_F(PrettyReportTest, TimeSuffixNeedsTimingAndATime) {
  const TestDescriptor* descriptor = add_case("t");
  // The result has a time but the report has no thresholds, so no suffix is written.
  PrettyReport untimed(raw_, false, true, std::nullopt);
  ASSERT_TRUE(untimed
                  .on_test_result(case_result(*descriptor, TestOutcome::ok, "",
                                              milliseconds(5)),
                                  {})
                  .ok());
  // Here the report has thresholds but the ignored case carries no time, so the suffix is missing
  // again. Both reports write to the same sink, which is why the expected text has two lines.
  PrettyReport timed(raw_, false, true, TimeSettings{});
  ASSERT_TRUE(
      timed.on_test_result(case_result(*descriptor, TestOutcome::ignored), {})
          .ok());
  EXPECT_EQ(sink_.text(), "test t ... ok\ntest t ... ignored\n");
}

TEST_F(PrettyReportTest, LongRunningNoticeIsALineOfItsOwn) {
  PrettyReport report(raw_, false, true, std::nullopt);
  // No start of a line was written for the case, so the notice can name it in full and end its own
  // line.
  ASSERT_TRUE(report.on_test_timeout(*add_case("golden_deliver")).ok());
  EXPECT_EQ(sink_.text(),
            "test golden_deliver has been running for over 60 seconds\n");
}

TEST_F(PrettyReportTest, Listing) {
  struct Row {
    const char* name;
    std::vector<std::string> names;
    const char* expected;
  };
  // The empty line stands between the entries and the totals, so it is missing when there are no
  // entries. As in the run header, only a count of 1 takes the singular.
  const Row rows[] = {
      {"nothing matched", {}, "0 tests, 0 benchmarks\n"},
      {"one case",
       {"golden_setup"},
       "golden_setup: test\n\n1 test, 0 benchmarks\n"},
      {"whole suite",
       {"golden_cleanup_session_empty", "golden_deliver",
        "golden_deliver_no_target", "golden_list_empty",
        "golden_session_resume_empty", "golden_setup", "golden_stop_all",
        "golden_stop_nonexistent", "golden_unknown_cmd"},
       "golden_cleanup_session_empty: test\n"
       "golden_deliver: test\n"
       "golden_deliver_no_target: test\n"
       "golden_list_empty: test\n"
       "golden_session_resume_empty: test\n"
       "golden_setup: test\n"
       "golden_stop_all: test\n"
       "golden_stop_nonexistent: test\n"
       "golden_unknown_cmd: test\n"
       "\n"
       "9 tests, 0 benchmarks\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlainReport<PrettyReport> plain(false, false, std::nullopt);
    ASSERT_TRUE(plain.report.on_list_start().ok());
    ListingSummary summary;
    for (const std::string& name : row.names) {
      ASSERT_TRUE(plain.report.on_list_entry(*add_case(name), "test").ok());
      // The totals come from this summary, so the caller has to count the entries that it reports.
      ++summary.tests;
    }
    ASSERT_TRUE(plain.report.on_list_finish(summary).ok());
    EXPECT_EQ(plain.sink.text(), row.expected);
  }
}

// Whichever write fails first, the report returns that error at once and
// attempts nothing more; what came before stays written.
TEST_F(PrettyReportTest, FirstWriteErrorEndsTheReport) {
  const TestDescriptor* passes = add_case("passes");
  const TestDescriptor* fails = add_case("fails");
  // The limits are low enough for both cases to get a coloured time: 3 ms is past the critical 2
  // ms, and 1 ms is exactly at the warning. The colour changes around the suffixes are then among
  // the writes made to fail.
  TimeSettings timing;
  timing.integration = {milliseconds(1), milliseconds(2)};
  const std::vector<CaseResult> cases = {
      case_result(*passes, TestOutcome::ok, "out\n", milliseconds(3)),
      case_result(*fails, TestOutcome::failed, "boom\n", milliseconds(1)),
  };
  // The check calls this once to count the writes and then once for each of them, so the terminal,
  // report and summary are built anew each time; counts left from an aborted run would change the
  // text of the next one.
  expect_first_write_error_ends_run([&](OutputSink& sink) {
    // Colour markers go through the same sink as the text, so a failed colour change must end the
    // report just as a failed text write does.
    MarkerTerminal terminal(sink);
    ConsoleOutput output(sink, &terminal);
    PrettyReport report(output, true, false, timing);
    RunSummary summary;
    // Brings the success section into the run, and with it more writes to fail.
    summary.show_output = true;
    return drive_run(report, summary, cases);
  });
}

// The factory picks the report by format; a listing is never coloured and
// falls back to the text listing for the JUnit format.
TEST_F(PrettyReportTest, FactoryChoosesTheReport) {
  const TestDescriptor* descriptor = add_case("a");
  struct Row {
    const char* name;
    FormatChoice format;
    bool listing;
    // Only the beginning is compared, which is enough to tell the formats apart without fixing the
    // whole JSON text here.
    const char* starts_with;
  };
  const Row rows[] = {
      {"pretty run", FormatChoice::pretty, false, "test a ... <fg2>ok<reset>"},
      {"terse run", FormatChoice::terse, false, "<fg2>.<reset>"},
      {"json run", FormatChoice::json, false, "{"},
      {"pretty listing", FormatChoice::pretty, true,
       "a: test\n\n1 test, 0 benchmarks\n"},
      {"junit listing", FormatChoice::junit, true,
       "a: test\n\n1 test, 0 benchmarks\n"},
      {"terse listing", FormatChoice::terse, true, "a: test\n"},
      {"json listing", FormatChoice::json, true, "{"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOutput sink;
    MarkerTerminal terminal(sink);
    ConsoleOutput output(sink, &terminal);
    if (row.listing) {
      std::unique_ptr<ReportFormat> report =
          make_listing_report(row.format, output);
      ASSERT_TRUE(report->on_list_start().ok());
      ASSERT_TRUE(report->on_list_entry(*descriptor, "test").ok());
      // The first number is the count of tests, shown as "1 test" in the pretty listing.
      ASSERT_TRUE(report->on_list_finish({1, 0, 0}).ok());
      // The terminal could show colour, and make_listing_report takes no colour flag, so a marker
      // here would mean that the listing had coloured itself.
      EXPECT_EQ(sink.text().find("<fg"), std::string::npos);
    } else {
      // Colour and parallel running are both on. Parallel matters for the pretty row: no case
      // start is reported, and the result alone then writes the whole line.
      std::unique_ptr<ReportFormat> report =
          make_run_report(row.format, output, true, true, std::nullopt);
      ASSERT_TRUE(
          report->on_test_result(case_result(*descriptor, TestOutcome::ok), {})
              .ok());
    }
    // substr shortens the length when the text is too short, so a report that wrote less fails the
    // comparison instead of throwing.
    EXPECT_EQ(sink.text().substr(0, std::string(row.starts_with).size()),
              row.starts_with);
  }
}

}  // namespace
}  // namespace runner::report
