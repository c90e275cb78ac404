/*
 * Pins the XML document that JunitReport produces and, for much of it, validates the text with
 * xmllint against the JUnit schema. The XML declaration goes out at run start; results are then
 * held back until on_run_finish, because the suite's opening tag comes before the cases and
 * carries the final counts. The tests therefore keep a RunSummary up to date by hand and build the
 * expected text as declaration, suite head, case elements and tail. Later tests look at the writes
 * themselves: their number, their order and what happens when one fails.
 */
#include "runner/report/junit_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runner/report/tests/external_check.h"
#include "runner/report/tests/report_fakes.h"

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using testing::BrokenOutput;
using testing::case_result;
using testing::golden_case;
using testing::is_broken_pipe;
using testing::is_valid_junit;
using testing::PlainReport;
using testing::RecordingOutput;

// Has no line feed at its end, since the suite head follows on the same line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Closes the document and holds its only raw line feed; line feeds in case output are written as
// &#xA; instead.
const std::string kTail =
    "<system-out/><system-err/></testsuite></testsuites>\n";

// Builds the suite's opening tag from the final counts. `errors` stays 0 because a case over its
// time limit counts as a failure too, and the space before ">" is part of the expected text.
std::string suite_head(int failures, int tests, int skipped) {
  return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
         "errors=\"0\" failures=\"" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) +
         "\" skipped=\"" + std::to_string(skipped) + "\" >";
}

TEST(JunitReportTest, RunWithOneFailure) {
  // These names are not in alphabetical order, so a report that sorted its cases would fail the
  // comparison.
  const char* const completion_order[] = {"golden_setup",
                                          "golden_list_empty",
                                          "golden_unknown_cmd",
                                          "golden_stop_nonexistent",
                                          "golden_deliver",
                                          "golden_cleanup_session_empty",
                                          "golden_stop_all",
                                          "golden_session_resume_empty",
                                          "golden_deliver_no_target"};
  std::vector<TestDescriptor> cases;
  for (const char* name : completion_order) cases.push_back(golden_case(name));

  PlainReport<JunitReport> plain;
  RunSummary summary;
  summary.total = 9;
  ASSERT_TRUE(plain.report.on_run_start(9, std::nullopt).ok());
  EXPECT_EQ(plain.sink.text(), kDeclaration);
  // All cases start before the first result arrives. Starting a case adds nothing to the document.
  for (const TestDescriptor& descriptor : cases) {
    ASSERT_TRUE(plain.report.on_test_start(descriptor).ok());
  }
  for (const TestDescriptor& descriptor : cases) {
    const bool fails = descriptor.name == "golden_unknown_cmd";
    ASSERT_TRUE(
        plain.report
            .on_test_result(
                case_result(descriptor,
                            fails ? TestOutcome::failed : TestOutcome::ok,
                            fails ? "first\nsecond\n" : "quiet\n"),
                summary)
            .ok());
    // Picks the counter to increment. It runs after the result was delivered, so the summary
    // passed with a result does not yet count that case.
    ++(fails ? summary.failed : summary.passed);
  }
  // Nine results later the sink still holds the declaration alone. Writing an element now would
  // put it ahead of the suite head, whose counts are not known yet.
  EXPECT_EQ(plain.sink.text(), kDeclaration);
  // The document has no place for the time of the whole run, so 420 ms must leave no trace in the
  // expected text.
  summary.exec_time = milliseconds(420);
  const Result<bool> finished = plain.report.on_run_finish(summary);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());

  std::string expected = kDeclaration + suite_head(1, 9, 0);
  for (const char* name : completion_order) {
    expected += "<testcase classname=\"integration\" name=\"";
    expected += name;
    expected += "\" time=\"0\"";
    // The conversion to std::string makes this compare characters; two `const char*` operands
    // would compare addresses.
    if (std::string(name) == "golden_unknown_cmd") {
      // Each line feed closes the CDATA section, is written as &#xA; and opens a new section. The
      // output "first\nsecond\n" therefore ends with an empty section after its last line feed.
      expected +=
          "><failure type=\"assert\"/><system-out><![CDATA[first]]>&#xA;"
          "<![CDATA[second]]>&#xA;<![CDATA[]]></system-out></testcase>";
    } else {
      expected += "/>";
    }
  }
  expected += kTail;
  EXPECT_EQ(plain.sink.text(), expected);
  EXPECT_TRUE(is_valid_junit(plain.sink.text()));
}

// Without cases the suite is still complete and valid, and the run succeeds. The shuffle seed and
// the filtered-out count do not appear in the document.
TEST(JunitReportTest, RunWithoutCases) {
  PlainReport<JunitReport> plain;
  RunSummary summary;
  summary.filtered_out = 9;
  summary.exec_time = milliseconds(1);
  ASSERT_TRUE(plain.report.on_run_start(0, 42).ok());
  const Result<bool> finished = plain.report.on_run_finish(summary);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(plain.sink.text(), kDeclaration + suite_head(0, 0, 0) + kTail);
  EXPECT_TRUE(is_valid_junit(plain.sink.text()));
}

// One row of the element table. `kind` selects the classname, and expected_case is the case's
// element alone: the loop adds the declaration, head and tail around it.
struct CaseRow {
  const char* name;
  TestOutcome outcome;
  std::string output;
  std::optional<Duration> exec_time;
  std::string message;
  bool show_output;
  TestKind kind;
  std::string expected_case;
};

TEST(JunitReportTest, CaseElements) {
  // Stops before the time attribute so that a row can add its own time and content. The rows for
  // other kinds spell out the whole element because their classname differs.
  const std::string open = "<testcase classname=\"integration\" name=\"c\"";
  // U+FFFD in UTF-8. It replaces characters that XML 1.0 forbids, such as \x1B, and bytes that are
  // not valid UTF-8, one for each byte: \xFF\xFE gives two.
  const std::string fffd = "\xEF\xBF\xBD";
  const auto integration = TestKind::integration;
  // A CDATA section cannot contain "]]>", so the text is cut inside it, and "<?" is cut as well:
  // "x]]>y<?z" becomes sections holding "x]]", ">y<" and "?z", which a parser joins again. In the
  // message attribute, line feed and tab become &#xA; and &#x9;, since a parser turns raw ones
  // into spaces. A time limit hides the output even when show_output is set, and an ignored case
  // has no element but still counts in tests and skipped.
  const CaseRow rows[] = {
      {"ok",
       TestOutcome::ok,
       "",
       {},
       "",
       false,
       integration,
       open + " time=\"0\"/>"},
      {"ok hides output",
       TestOutcome::ok,
       "hi\n",
       {},
       "",
       false,
       integration,
       open + " time=\"0\"/>"},
      {"ok shows output when asked",
       TestOutcome::ok,
       "hi\n",
       {},
       "",
       true,
       integration,
       open + " time=\"0\"><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]>"
              "</system-out></testcase>"},
      {"ok without output when asked",
       TestOutcome::ok,
       "",
       {},
       "",
       true,
       integration,
       open + " time=\"0\"/>"},
      {"ok with time", TestOutcome::ok, "", milliseconds(1500), "", false,
       integration, open + " time=\"1.5\"/>"},
      {"failed without output",
       TestOutcome::failed,
       "",
       {},
       "",
       false,
       integration,
       open + " time=\"0\"><failure type=\"assert\"/></testcase>"},
      {"failed with output",
       TestOutcome::failed,
       "x]]>y<?z",
       {},
       "",
       false,
       integration,
       open +
           " time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[x]]]]>"
           "<![CDATA[>y<]]><![CDATA[?z]]></system-out></testcase>"},
      {"failed with message",
       TestOutcome::failed_with_message,
       "out\n",
       {},
       "panicked after reporting success",
       false,
       integration,
       open + " time=\"0\"><failure message=\"panicked after reporting "
              "success\" type=\"assert\"/><system-out><![CDATA[out]]>&#xA;"
              "<![CDATA[]]></system-out></testcase>"},
      {"message with markup and line feed",
       TestOutcome::failed_with_message,
       "",
       {},
       "say \"hi\" & <bye>\n\tnext",
       false,
       integration,
       open + " time=\"0\"><failure message=\"say &quot;hi&quot; &amp; "
              "&lt;bye&gt;&#xA;&#x9;next\" type=\"assert\"/></testcase>"},
      {"time limit exceeded hides output", TestOutcome::time_limit_exceeded,
       "slow\n", milliseconds(1042), "", true, integration,
       open + " time=\"1.042\"><failure type=\"timeout\"/></testcase>"},
      {"ignored has no element",
       TestOutcome::ignored,
       "",
       {},
       "",
       false,
       integration,
       ""},
      {"forbidden characters in output",
       TestOutcome::failed,
       "\x1B[31mred\x1B[0m\r\n",
       {},
       "",
       false,
       integration,
       open + " time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[" +
           fffd + "[31mred" + fffd +
           "[0m\r]]>&#xA;<![CDATA[]]>"
           "</system-out></testcase>"},
      {"invalid utf-8 in output",
       TestOutcome::failed,
       "\xFF\xFE",
       {},
       "",
       false,
       integration,
       open + " time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[" +
           fffd + fffd + "]]></system-out></testcase>"},
      {"unit kind",
       TestOutcome::ok,
       "",
       {},
       "",
       false,
       TestKind::unit,
       "<testcase classname=\"unit\" name=\"c\" time=\"0\"/>"},
      {"doc kind",
       TestOutcome::ok,
       "",
       {},
       "",
       false,
       TestKind::doc,
       "<testcase classname=\"doc\" name=\"c\" time=\"0\"/>"},
      {"kind not specified",
       TestOutcome::ok,
       "",
       {},
       "",
       false,
       TestKind::unspecified,
       "<testcase classname=\"test\" name=\"c\" time=\"0\"/>"},
  };
  for (const CaseRow& row : rows) {
    SCOPED_TRACE(row.name);
    PlainReport<JunitReport> plain;
    TestDescriptor descriptor = golden_case("c");
    descriptor.kind = row.kind;
    // Every outcome other than ok and ignored is a failure, so failed, failed_with_message and
    // time_limit_exceeded all raise the failure count.
    const bool failure =
        row.outcome != TestOutcome::ok && row.outcome != TestOutcome::ignored;
    const bool ignored = row.outcome == TestOutcome::ignored;
    RunSummary summary;
    summary.total = 1;
    summary.show_output = row.show_output;
    ASSERT_TRUE(plain.report.on_run_start(1, std::nullopt).ok());
    ASSERT_TRUE(
        plain.report
            .on_test_result(case_result(descriptor, row.outcome, row.output,
                                        row.exec_time, row.message),
                            summary)
            .ok());
    // The flags turn into counts of 0 or 1, which fits a run of a single case; suite_head below
    // uses them the same way.
    summary.passed = !failure && !ignored;
    summary.failed = failure;
    summary.ignored = ignored;
    const Result<bool> finished = plain.report.on_run_finish(summary);
    ASSERT_TRUE(finished.ok());
    // An ignored case does not make the run fail.
    EXPECT_EQ(finished.value(), !failure);
    EXPECT_EQ(plain.sink.text(), kDeclaration +
                                     suite_head(failure, 1, ignored) +
                                     row.expected_case + kTail);
    // Validated row by row, because an XML document has one root element and the texts cannot be
    // joined as JSON lines can.
    EXPECT_TRUE(is_valid_junit(plain.sink.text()));
  }
}

// show_output is read when a result arrives, as the JSON report reads it:
// run control sets it before the first case.
TEST(JunitReportTest, ShowOutputIsReadWhenAResultArrives) {
  for (const bool show_output : {false, true}) {
    SCOPED_TRACE(show_output ? "shown" : "not shown");
    PlainReport<JunitReport> plain;
    const TestDescriptor setup = golden_case("golden_setup");
    RunSummary summary;
    summary.total = 1;
    summary.show_output = show_output;
    ASSERT_TRUE(plain.report.on_run_start(1, std::nullopt).ok());
    ASSERT_TRUE(
        plain.report
            .on_test_result(case_result(setup, TestOutcome::ok, "hi"), summary)
            .ok());
    summary.passed = 1;
    // Flipped between result and finish: a report that read the flag only at the end would produce
    // the other element in both rounds.
    summary.show_output = !show_output;
    ASSERT_TRUE(plain.report.on_run_finish(summary).ok());
    const std::string element =
        show_output ? "<testcase classname=\"integration\" "
                      "name=\"golden_setup\" time=\"0\"><system-out>"
                      "<![CDATA[hi]]></system-out></testcase>"
                    : "<testcase classname=\"integration\" "
                      "name=\"golden_setup\" time=\"0\"/>";
    EXPECT_EQ(plain.sink.text(),
              kDeclaration + suite_head(0, 1, 0) + element + kTail);
  }
}

// Enough results to fill several of the report's pieces, passed ones with
// output among them (one right at the start, several in a row), each
// element where it arrived, with and without show_output.
TEST(JunitReportTest, ManyResultsKeepTheirOrderAndOutputs) {
  for (const bool show_output : {false, true}) {
    SCOPED_TRACE(show_output ? "shown" : "not shown");
    std::vector<TestDescriptor> cases;
    // The many cases reach past one piece of the document, so elements also have to survive the
    // step from one piece to the next.
    for (int i = 0; i < 4000; ++i) {
      cases.push_back(golden_case("case_" + std::to_string(i)));
    }
    PlainReport<JunitReport> plain;
    RunSummary summary;
    summary.total = cases.size();
    summary.show_output = show_output;
    ASSERT_TRUE(plain.report.on_run_start(cases.size(), std::nullopt).ok());
    std::string expected = kDeclaration;
    std::string elements;
    int failed = 0;
    // Output and outcome follow different cycles, so they meet in every combination: case 0 passes
    // with output, 1 fails with output, 2 passes without, 4 fails without, and 5 and 6 are passed
    // cases with output in a row.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string output =
          i % 5 < 2 ? "out <" + std::to_string(i) + "> ]]> end" : "";
      const TestOutcome outcome =
          i % 3 == 1 ? TestOutcome::failed : TestOutcome::ok;
      ASSERT_TRUE(
          plain.report
              .on_test_result(case_result(cases[i], outcome, output), summary)
              .ok());
      elements += "<testcase classname=\"integration\" name=\"" +
                  cases[i].name + "\" time=\"0\"";
      // The "]]>" in the output is split after "]]", so the next section starts with ">". The text
      // also closes the testcase, which is why the branches below add nothing after it.
      const std::string shown =
          "<system-out><![CDATA[out <" + std::to_string(i) +
          "> ]]]]><![CDATA[> end]]></system-out></testcase>";
      if (outcome == TestOutcome::failed) {
        ++failed;
        elements += "><failure type=\"assert\"/>";
        // A failed case shows its output in both rounds; only the branches for passed cases look
        // at show_output.
        elements += output.empty() ? "</testcase>" : shown;
      } else if (output.empty() || !show_output) {
        elements += "/>";
      } else {
        elements += ">" + shown;
      }
    }
    // Set only now, after all results: the head must take its counts from the summary given to
    // on_run_finish. Of the 4000 cases 1333 fail.
    summary.failed = failed;
    summary.passed = cases.size() - failed;
    ASSERT_TRUE(plain.report.on_run_finish(summary).ok());
    expected += suite_head(failed, cases.size(), 0) + elements + kTail;
    EXPECT_EQ(plain.sink.text(), expected);
  }
}

// A document written in pieces stops at the first piece that fails: no
// later piece is tried, whichever piece it is.
TEST(JunitReportTest, DocumentInPiecesStopsAtTheFirstFailedWrite) {
  std::vector<TestDescriptor> cases;
  for (int i = 0; i < 3; ++i) {
    cases.push_back(golden_case("case_" + std::to_string(i)));
  }
  // Each element larger than a piece of the document (64 KiB).
  const std::string output(std::size_t{64} * 1024, 'x');
  // The lambda builds its own console, report and summary, so each call is a complete run on the
  // sink it gets. The named return type lets the error returns and the result of on_run_finish
  // share one type.
  testing::expect_first_write_error_ends_run(
      [&cases, &output](OutputSink& sink) -> Result<bool> {
        ConsoleOutput console(sink, nullptr);
        JunitReport report(console);
        RunSummary summary;
        summary.total = cases.size();
        if (Status status = report.on_run_start(cases.size(), std::nullopt);
            !status.ok()) {
          // Returns at the first error, as a caller that gives up would, so that no later event
          // can cause another write.
          return status.error();
        }
        for (const TestDescriptor& descriptor : cases) {
          const Status status = report.on_test_result(
              case_result(descriptor, TestOutcome::failed, output), summary);
          if (!status.ok()) return status.error();
          ++summary.failed;
        }
        return report.on_run_finish(summary);
      });
}

TEST(JunitReportTest, FinishWritesTheRestAndEmptiesTheStore) {
  PlainReport<JunitReport, RecordingOutput> plain;
  const TestDescriptor setup = golden_case("golden_setup");
  RunSummary summary;
  summary.total = 2;
  ASSERT_TRUE(plain.report.on_run_start(2, std::nullopt).ok());
  ASSERT_TRUE(plain.report.on_test_start(setup).ok());
  ASSERT_TRUE(plain.report.on_test_timeout(setup).ok());
  ASSERT_TRUE(
      plain.report
          .on_test_result(case_result(setup, TestOutcome::failed), summary)
          .ok());
  summary.failed = 1;
  // The declaration is the one write so far; start, timeout notice and result added none.
  ASSERT_EQ(plain.sink.writes().size(), 1u);
  // Joins the recorded writes from index `first` on, so that text already checked can be left out.
  const auto written_from = [&plain](std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < plain.sink.writes().size(); ++i) {
      text += plain.sink.writes()[i];
    }
    return text;
  };
  // A fail-fast stop: one of two cases reported. A document this small
  // goes in one write: a reader that closes the pipe once it has read the
  // head must not make the rest fail.
  ASSERT_TRUE(plain.report.on_run_finish(summary).ok());
  ASSERT_EQ(plain.sink.writes().size(), 2u);
  const std::string element =
      "<testcase classname=\"integration\" name=\"golden_setup\" time=\"0\">"
      "<failure type=\"assert\"/></testcase>";
  // tests="2" comes from summary.total, although only one case was reported and has an element.
  EXPECT_EQ(written_from(1), suite_head(1, 2, 0) + element + kTail);

  // Finishing again shows that the stored elements were dropped by the first finish: the head
  // repeats the summary's counts, but no testcase follows.
  ASSERT_TRUE(plain.report.on_run_finish(summary).ok());
  ASSERT_EQ(plain.sink.writes().size(), 3u);
  EXPECT_EQ(written_from(2), suite_head(1, 2, 0) + kTail);
}

TEST(JunitReportTest, WriteErrorsComeBack) {
  PlainReport<JunitReport, BrokenOutput> plain;
  EXPECT_TRUE(is_broken_pipe(plain.report.on_run_start(1, std::nullopt)));
  // The summary has no failures, so a swallowed write error would show up here as a passed run.
  EXPECT_TRUE(is_broken_pipe(plain.report.on_run_finish(RunSummary{})));
}

}  // namespace
}  // namespace runner::report
