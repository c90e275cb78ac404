// File: runner/raw_write.h
//
// The one way run control writes bytes to a file descriptor itself: reports
// through FdOutput, captured output of a case that prints to the console,
// failure reports, and the overflow report of a thread without stack left.
//
// Example:
//   write_stderr("error: out of memory\n");
#pragma once

#include <string_view>

namespace runner {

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
