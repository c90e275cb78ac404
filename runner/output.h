// File: runner/output.h
//
// Where reports and colour terminals write bytes. `FdOutput` writes to a file
// descriptor (standard output in a run) and reports failures as values;
// `StringOutput` keeps the bytes in memory for tests.
#pragma once

#include <string>
#include <string_view>

#include "runner/raw_write.h"
#include "runner/system_error.h"

namespace runner {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes` with as few system calls as possible: one unless
  // the system accepts only part of them.
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

// Unbuffered writes to a file descriptor; a failed write (closed descriptor,
// reader gone) comes back as the error. The process must ignore SIGPIPE for
// a vanished reader to become an error instead of ending it.
class FdOutput final : public OutputSink {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override {
    int code = 0;
    if (write_all(fd_, bytes, &code)) return {};
    if (code == 0) {
      return SystemError::with_text(ErrorKind::write_zero,
                                    "failed to write whole buffer");
    }
    return SystemError::from_system_code(code);
  }
  Status flush() override { return {}; }

 private:
  int fd_;
};

// Collects everything written; for tests.
class StringOutput final : public OutputSink {
 public:
  Status write(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace runner
