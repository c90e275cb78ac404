#include "runner/report/junit_report.h"

#include <utility>

#include "runner/report/time_text.h"
#include "runner/report/xml_text.h"

namespace runner::report {

namespace {

std::string_view class_name(TestKind kind) {
  switch (kind) {
    case TestKind::integration:
      return "integration";
    case TestKind::unit:
      return "unit";
    case TestKind::doc:
      return "doc";
    case TestKind::unspecified:
      return "test";
  }
  return "test";
}

// Whether the case's element carries what it printed.
bool shows_output(TestOutcome outcome, bool show_output) {
  switch (outcome) {
    case TestOutcome::ok:
      return show_output;
    case TestOutcome::failed:
    case TestOutcome::failed_with_message:
      return true;
    case TestOutcome::time_limit_exceeded:
    case TestOutcome::ignored:
      return false;
  }
  return false;
}

}  // namespace

Status JunitReport::on_run_start(std::size_t case_count,
                                 std::optional<std::uint64_t> /*seed*/) {
  // Every case may be stored until the end; a store grown by doubling
  // would hold up to twice that.
  results_.reserve(case_count);
  return output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

Status JunitReport::on_test_result(const CaseResult& result,
                                   const RunSummary& /*summary*/) {
  StoredResult stored;
  stored.descriptor = result.descriptor;
  stored.outcome = result.outcome;
  stored.message = result.message;
  stored.time = result.exec_time.value_or(Duration{0});
  stored.output = result.captured_output.str();
  results_.push_back(std::move(stored));
  return {};
}

void JunitReport::append_case(std::string& text, const StoredResult& stored,
                              bool show_output) {
  if (stored.outcome == TestOutcome::ignored) return;
  // Our names are plain words, for which escaping changes nothing; it is
  // there so that no name can break the document.
  text += "<testcase classname=\"";
  text += class_name(stored.descriptor->kind);
  text += "\" name=\"";
  text += xml_attribute(stored.descriptor->name);
  text += "\" time=\"";
  text += seconds_shortest(stored.time);
  text += '"';

  const bool has_output = !stored.output.empty();
  switch (stored.outcome) {
    case TestOutcome::ok:
      if (!show_output || !has_output) {
        text += "/>";
        return;
      }
      text += '>';
      break;
    case TestOutcome::failed:
      text += "><failure type=\"assert\"/>";
      break;
    case TestOutcome::failed_with_message:
      text += "><failure message=\"" + xml_attribute(stored.message) +
              "\" type=\"assert\"/>";
      break;
    case TestOutcome::time_limit_exceeded:
      // What a case printed before it ran out of time is not shown.
      text += "><failure type=\"timeout\"/></testcase>";
      return;
    case TestOutcome::ignored:
      return;
  }
  if (has_output) {
    text += "<system-out>" + xml_cdata(stored.output) + "</system-out>";
  }
  text += "</testcase>";
}

Result<bool> JunitReport::on_run_finish(const RunSummary& summary) {
  const std::vector<StoredResult> results = std::exchange(results_, {});

  // Room for the whole document, so that it is not copied as it grows:
  // each case's element is about this much markup around its texts.
  constexpr std::size_t kCaseMarkup = 160;
  std::size_t size = 256;
  for (const StoredResult& stored : results) {
    size +=
        kCaseMarkup + stored.descriptor->name.size() + stored.message.size();
    if (shows_output(stored.outcome, summary.show_output))
      size += stored.output.size();
  }
  std::string text;
  text.reserve(size);
  text += "<testsuites>";
  text += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\"";
  text += " failures=\"" + std::to_string(summary.failed) + '"';
  text += " tests=\"" + std::to_string(summary.total) + '"';
  text += " skipped=\"" + std::to_string(summary.ignored) + "\" >";

  for (const StoredResult& stored : results) {
    append_case(text, stored, summary.show_output);
  }

  text += "<system-out/><system-err/></testsuite></testsuites>\n";
  Status status = output_.write(text);
  if (!status.ok()) return status;
  return summary.failed == 0;
}

}  // namespace runner::report
