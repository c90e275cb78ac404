// File: runner/report/log_file.h
//
// The plain-text log of a run or listing (--logfile): one line per finished
// or listed case, written straight to the file without buffering so the log
// is complete up to the last finished case at any moment. Used by run
// control's thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/report/report_format.h"
#include "runner/system_error.h"

namespace runner::report {

class LogFile {
 public:
  // Creates the file at `path`, or empties an existing one.
  static Result<LogFile> create(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // "ok golden_setup", "failed: <message> <name>", ... with " <0.153s>"
  // when the result carries an execution time.
  Status write_result(const CaseResult& result);
  // "<kind word> <name>" for a listed case.
  Status write_listing(std::string_view kind_word,
                       const TestDescriptor& descriptor);

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace runner::report
