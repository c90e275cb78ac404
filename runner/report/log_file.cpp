#include "runner/report/log_file.h"

#include <string>

#include "runner/output.h"
#include "runner/report/time_text.h"

namespace runner::report {

namespace {

// Writes all of `bytes` to `fd`, retrying after a signal or a partial write.
Status write_all(int fd, std::string_view bytes) {
  return FdOutput(fd).write(bytes);
}

// The outcome text that opens a case line.
std::string outcome_text(const CaseResult& result) {
  switch (result.outcome) {
    case TestOutcome::ok:
      return "ok";
    case TestOutcome::failed:
      return "failed";
    case TestOutcome::failed_with_message:
      return "failed: " + result.message;
    case TestOutcome::time_limit_exceeded:
      return "failed (time limit exceeded)";
    case TestOutcome::ignored:
      if (result.descriptor->ignore_message) {
        return "ignored: " + *result.descriptor->ignore_message;
      }
      return "ignored";
  }
  return "failed";
}

}  // namespace

Status LogFile::write_result(const CaseResult& result) {
  // The whole line in one write straight to the file, so that a reader
  // never waits on a buffer and never sees part of a line: the log is
  // complete up to the last finished case at any moment.
  std::string line = outcome_text(result) + " " + result.descriptor->name;
  if (result.exec_time) {
    line += " <" + seconds_fixed(*result.exec_time, 3) + ">";
  }
  line += '\n';
  return write_all(fd_, line);
}

Status LogFile::write_listing(std::string_view kind_word,
                              const TestDescriptor& descriptor) {
  std::string line(kind_word);
  line += ' ';
  line += descriptor.name;
  line += '\n';
  return write_all(fd_, line);
}

}  // namespace runner::report
