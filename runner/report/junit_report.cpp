#include "runner/report/junit_report.h"

#include <algorithm>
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

}  // namespace

Status JunitReport::on_run_start(std::size_t /*case_count*/,
                                 std::optional<std::uint64_t> /*seed*/) {
  return output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

Status JunitReport::on_test_result(const CaseResult& result,
                                   const RunSummary& /*summary*/) {
  if (result.outcome == TestOutcome::ignored) return {};
  std::string& text = element_;
  text.clear();
  // Our names are plain words, for which escaping changes nothing; it is
  // there so that no name can break the document.
  text += "<testcase classname=\"";
  text += class_name(result.descriptor->kind);
  text += "\" name=\"";
  text += xml_attribute(result.descriptor->name);
  text += "\" time=\"";
  text += seconds_shortest(result.exec_time.value_or(Duration{0}));
  text += '"';

  std::string output = result.captured_output.str();
  bool passed_with_output = false;
  switch (result.outcome) {
    case TestOutcome::ok:
      passed_with_output = !output.empty();
      if (!passed_with_output) text += "/>";
      break;
    case TestOutcome::failed:
    case TestOutcome::failed_with_message:
      if (result.outcome == TestOutcome::failed) {
        text += "><failure type=\"assert\"/>";
      } else {
        text += "><failure message=\"";
        text += xml_attribute(result.message);
        text += "\" type=\"assert\"/>";
      }
      if (!output.empty()) {
        text += "<system-out>";
        text += xml_cdata(output);
        text += "</system-out>";
      }
      text += "</testcase>";
      break;
    case TestOutcome::time_limit_exceeded:
      // What a case printed before it ran out of time is not shown.
      text += "><failure type=\"timeout\"/></testcase>";
      break;
    case TestOutcome::ignored:
      return {};
  }
  append_rendered(text);
  // A large element's room is not kept for the rest of the run.
  if (element_.capacity() > kPieceSize) element_ = std::string();
  if (passed_with_output) {
    passed_outputs_.push_back({rendered_, std::move(output)});
  }
  return {};
}

void JunitReport::append_rendered(std::string_view element) {
  if (pieces_.empty() ||
      pieces_.back().capacity() - pieces_.back().size() < element.size()) {
    pieces_.emplace_back().reserve(std::max(kPieceSize, element.size()));
  }
  pieces_.back() += element;
  rendered_ += element.size();
}

Result<bool> JunitReport::on_run_finish(const RunSummary& summary) {
  const std::vector<std::string> pieces = std::exchange(pieces_, {});
  const std::vector<PassedOutput> passed = std::exchange(passed_outputs_, {});
  const std::size_t rendered = std::exchange(rendered_, 0);

  std::string head = "<testsuites>";
  head += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\"";
  head += " failures=\"" + std::to_string(summary.failed) + '"';
  head += " tests=\"" + std::to_string(summary.total) + '"';
  head += " skipped=\"" + std::to_string(summary.ignored) + "\" >";
  constexpr std::string_view kTail =
      "<system-out/><system-err/></testsuite></testsuites>\n";
  constexpr std::string_view kOutputStart = "><system-out>";
  constexpr std::string_view kOutputEnd = "</system-out></testcase>";
  constexpr std::string_view kNoOutput = "/>";

  // The passed cases' outputs as the document shows them, so that it is
  // made at its final size.
  std::vector<std::string> shown;
  std::size_t size = head.size() + rendered + kTail.size();
  for (const PassedOutput& held : passed) {
    if (summary.show_output) {
      shown.push_back(xml_cdata(held.output));
      size += kOutputStart.size() + shown.back().size() + kOutputEnd.size();
    } else {
      size += kNoOutput.size();
    }
  }
  std::string text;
  text.reserve(size);
  text += head;
  std::size_t done = 0;  // rendered bytes copied
  std::size_t next = 0;  // the next of `passed`
  for (const std::string& piece : pieces) {
    std::string_view rest = piece;
    while (next < passed.size() && passed[next].at <= done + rest.size()) {
      const std::size_t before = passed[next].at - done;
      text += rest.substr(0, before);
      rest.remove_prefix(before);
      done += before;
      if (summary.show_output) {
        text += kOutputStart;
        text += shown[next];
        text += kOutputEnd;
      } else {
        text += kNoOutput;
      }
      ++next;
    }
    text += rest;
    done += rest.size();
  }
  text += kTail;
  Status status = output_.write(text);
  if (!status.ok()) return status;
  return summary.failed == 0;
}

}  // namespace runner::report
