/*
 * Turns each point of a run or a listing into one JSON object on a line of its own. Every method
 * fills a local JsonLine through typed adders, which all end in member(), and passes the finished
 * text to ConsoleOutput, which writes and flushes it. The report keeps no state between calls:
 * names, counts and outcomes come from the arguments, so the lines follow the order of the calls.
 * A failed write goes back to the caller.
 */
#include "runner/report/json_report.h"

#include <string>

#include "runner/report/json_text.h"
#include "runner/report/time_text.h"

namespace runner::report {

namespace {

// One object of the stream: "{ ", the members joined by ", ", " }" and a
// line feed. Members appear in the order they are added; an optional member
// that does not apply is simply not added, never written as null.
class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view bytes) {
    // json_string escapes line feeds and replaces invalid UTF-8, so whatever a case printed stays
    // within one line: the byte 0x0A becomes the two characters \n.
    return member(key, json_string(bytes));
  }
  JsonLine& count(std::string_view key, std::uint64_t value) {
    return member(key, std::to_string(value));
  }
  JsonLine& flag(std::string_view key, bool value) {
    return member(key, value ? "true" : "false");
  }
  JsonLine& seconds(std::string_view key, Duration value) {
    return member(key, seconds_shortest(value));
  }

  // The finished line, line feed included.
  std::string done() {
    // The opening brace comes from the first member, so at least one must be added before this;
    // the text is then moved out and the object is spent.
    line_ += " }\n";
    return std::move(line_);
  }

 private:
  // The key goes in unescaped, and `value` must already be JSON text. An empty line_ marks the
  // first member: "type" and then a count of 3 give { "type": "suite", "total": 3.
  JsonLine& member(std::string_view key, std::string_view value) {
    line_ += line_.empty() ? "{ " : ", ";
    line_ += '"';
    line_ += key;
    line_ += "\": ";
    line_ += value;
    return *this;
  }

  std::string line_;
};

std::string_view event_word(TestOutcome outcome) {
  switch (outcome) {
    case TestOutcome::ok:
      return "ok";
    case TestOutcome::ignored:
      return "ignored";
    case TestOutcome::failed:
    case TestOutcome::failed_with_message:
    case TestOutcome::time_limit_exceeded:
      return "failed";
  }
  // Reached only by a value outside the enumerators; with no default above, a compiler can warn
  // when a new outcome is left out.
  return "failed";
}

}  // namespace

Status JsonReport::on_list_start() {
  return output_.write(
      JsonLine().text("type", "suite").text("event", "discovery").done());
}

Status JsonReport::on_list_entry(const TestDescriptor& descriptor,
                                 std::string_view kind_word) {
  // A missing ignore message is written as an empty string, so every entry has the same keys.
  return output_.write(
      JsonLine()
          .text("type", kind_word)
          .text("event", "discovered")
          .text("name", descriptor.name)
          .flag("ignore", descriptor.ignore)
          .text("ignore_message", descriptor.ignore_message.value_or(""))
          .text("source_path", descriptor.source_path)
          .count("start_line", descriptor.start_line)
          .count("start_col", descriptor.start_col)
          .count("end_line", descriptor.end_line)
          .count("end_col", descriptor.end_col)
          .done());
}

Status JsonReport::on_list_finish(const ListingSummary& summary) {
  // Ignored cases are not added to the total: 5 tests and 2 benchmarks with 1 ignored give 7.
  return output_.write(JsonLine()
                           .text("type", "suite")
                           .text("event", "completed")
                           .count("tests", summary.tests)
                           .count("benchmarks", summary.benchmarks)
                           .count("total", summary.tests + summary.benchmarks)
                           .count("ignored", summary.ignored)
                           .done());
}

Status JsonReport::on_run_start(std::size_t case_count,
                                std::optional<std::uint64_t> shuffle_seed) {
  JsonLine line;
  line.text("type", "suite").text("event", "started");
  line.count("test_count", case_count);
  // Tests for presence, not value: a seed of 0 is still written.
  if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
  return output_.write(line.done());
}

Status JsonReport::on_test_start(const TestDescriptor& descriptor) {
  return output_.write(JsonLine()
                           .text("type", "test")
                           .text("event", "started")
                           .text("name", descriptor.name)
                           .done());
}

Status JsonReport::on_test_timeout(const TestDescriptor& descriptor) {
  return output_.write(JsonLine()
                           .text("type", "test")
                           .text("event", "timeout")
                           .text("name", descriptor.name)
                           .done());
}

Status JsonReport::on_test_result(const CaseResult& result,
                                  const RunSummary& summary) {
  const TestDescriptor& descriptor = *result.descriptor;
  // Unlike the start objects, the result object names the case before the
  // event.
  JsonLine line;
  line.text("type", "test").text("name", descriptor.name);
  line.text("event", event_word(result.outcome));
  if (result.exec_time) line.seconds("exec_time", *result.exec_time);
  // The raw captured output: run control appends its "note: " for a
  // failed_with_message case only to the summary's copy.
  if (!result.captured_output.empty() &&
      (summary.show_output || result.outcome != TestOutcome::ok)) {
    line.text("stdout", result.captured_output.str());
  }
  switch (result.outcome) {
    case TestOutcome::failed_with_message:
      line.text("message", result.message);
      break;
    case TestOutcome::time_limit_exceeded:
      line.text("reason", "time limit exceeded");
      break;
    case TestOutcome::ignored:
      // An ignored case without a message gets no "message" key at all, unlike its entry in a
      // listing.
      if (descriptor.ignore_message) {
        line.text("message", *descriptor.ignore_message);
      }
      break;
    case TestOutcome::ok:
    case TestOutcome::failed:
      break;
  }
  return output_.write(line.done());
}

// The bool is the run's verdict, while an error means a failed write: a run with failed cases
// whose line was written returns an ok result holding false.
Result<bool> JsonReport::on_run_finish(const RunSummary& summary) {
  const bool success = summary.failed == 0;
  JsonLine line;
  line.text("type", "suite").text("event", success ? "ok" : "failed");
  line.count("passed", summary.passed)
      .count("failed", summary.failed)
      .count("ignored", summary.ignored)
      .count("measured", summary.measured)
      .count("filtered_out", summary.filtered_out);
  if (summary.exec_time) line.seconds("exec_time", *summary.exec_time);
  Status status = output_.write(line.done());
  if (!status.ok()) return status;
  return success;
}

}  // namespace runner::report
