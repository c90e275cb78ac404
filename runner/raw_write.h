// File: runner/raw_write.h
//
// The one way run control writes bytes to a file descriptor itself: reports
// through FdOutput, captured output of a case that prints to the console,
// failure reports, and the overflow report of a thread without stack left.
//
// Example:
//   write_stderr("error: out of memory\n");
#pragma once

#include <atomic>
#include <string_view>

namespace runner {

namespace raw_write_detail {
// Whether the last bytes write_all wrote to standard output left a line
// open. Lock-free, so that a signal handler may read and set it.
inline std::atomic<bool> stdout_line_open{false};
}  // namespace raw_write_detail

// Keeps track of the end of standard output's last line; write_all calls
// it for every write.
inline void note_written(int fd, std::string_view bytes) {
  if (fd == 1 && !bytes.empty()) {
    raw_write_detail::stdout_line_open.store(bytes.back() != '\n');
  }
}

// True when the last bytes written to standard output (descriptor 1)
// through write_all did not end a line, and forgets it: the caller ends
// that line where it shows.
inline bool take_open_stdout_line() {
  return raw_write_detail::stdout_line_open.exchange(false);
}

// True when standard output and standard error lead to one place: the same
// terminal or console, or the same file or pipe (`2>&1`), where a line
// written on one runs on from a line left open on the other. Safe from a
// signal handler. On Windows two pipes are never taken for one, since the
// system tells pipes apart only from Windows 10 on.
bool stdout_meets_stderr();

// Writes all of `bytes` to descriptor `fd`, retrying after interruptions and
// partial writes, in as few system calls as the system allows. False when a
// write fails or accepts nothing; nothing is retried then, and when
// `system_code` is given it receives the system's code for the failure
// (errno on POSIX, a GetLastError code on Windows), or 0 when the write
// accepted nothing. Allocates nothing and takes no lock: safe from any
// thread, a terminate handler and a signal handler.
[[nodiscard]] bool write_all(int fd, std::string_view bytes,
                             int* system_code = nullptr);

// All of `bytes` to standard error (descriptor 2), a failure dropped: for
// lines that only tell, often while the process ends. As safe as
// write_all.
inline void write_stderr(std::string_view bytes) { (void)write_all(2, bytes); }

}  // namespace runner
