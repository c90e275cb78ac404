#include "runner/report/junit_report.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "runner/byte_blocks.h"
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

// `output` as the element's system-out, when there is any.
void append_system_out(std::string& text, const ByteBlocks& output) {
  if (output.empty()) return;
  text += "<system-out>";
  text += xml_cdata(output.str());
  text += "</system-out>";
}

}  // namespace

Status JunitReport::on_run_start(std::size_t /*case_count*/,
                                 std::optional<std::uint64_t> /*seed*/) {
  return output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

Status JunitReport::on_test_result(const CaseResult& result,
                                   const RunSummary& summary) {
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
  switch (result.outcome) {
    case TestOutcome::ok:
      if (summary.show_output && !result.captured_output.empty()) {
        text += '>';
        append_system_out(text, result.captured_output);
        text += "</testcase>";
      } else {
        text += "/>";
      }
      break;
    case TestOutcome::failed:
      text += "><failure type=\"assert\"/>";
      append_system_out(text, result.captured_output);
      text += "</testcase>";
      break;
    case TestOutcome::failed_with_message:
      text += "><failure message=\"";
      text += xml_attribute(result.message);
      text += "\" type=\"assert\"/>";
      append_system_out(text, result.captured_output);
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
  return {};
}

void JunitReport::append_rendered(std::string_view element) {
  if (pieces_.empty() ||
      pieces_.back().capacity() - pieces_.back().size() < element.size()) {
    pieces_.emplace_back().reserve(std::max(kPieceSize, element.size()));
  }
  pieces_.back() += element;
}

Result<bool> JunitReport::on_run_finish(const RunSummary& summary) {
  const std::vector<std::string> pieces = std::exchange(pieces_, {});
  std::string head = "<testsuites>";
  head += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\"";
  head += " failures=\"" + std::to_string(summary.failed) + '"';
  head += " tests=\"" + std::to_string(summary.total) + '"';
  head += " skipped=\"" + std::to_string(summary.ignored) + "\" >";
  constexpr std::string_view kTail =
      "<system-out/><system-err/></testsuite></testsuites>\n";
  std::size_t size = head.size() + kTail.size();
  for (const std::string& piece : pieces) size += piece.size();
  Status status;
  if (size <= kPieceSize) {
    // A document that fits a pipe's buffer goes in one write, so that a
    // reader that stops early once it has read part of it does not turn
    // the rest into an error: a write fails only when nothing reads.
    std::string text = std::move(head);
    text.reserve(size);
    for (const std::string& piece : pieces) text += piece;
    text += kTail;
    status = output_.write(text);
  } else {
    // The elements as they were rendered: joining them first would copy
    // the whole document once more.
    status = output_.write(head);
    for (const std::string& piece : pieces) {
      if (!status.ok()) break;
      status = output_.write(piece);
    }
    if (status.ok()) status = output_.write(kTail);
  }
  if (!status.ok()) return status;
  return summary.failed == 0;
}

}  // namespace runner::report
