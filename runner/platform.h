// File: runner/platform.h
//
// The operating-system services behind capture, failure reports, the
// runner's exits and a suite's arguments. One implementation per platform
// (platform-posix.cpp, platform-win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

// The process's arguments as UTF-8, program path first: `argv` as it is on
// POSIX; on Windows the wide command line, since `argv` there is in the
// ANSI code page. A lone surrogate stays ill-formed (see runner/utf16.h).
std::vector<std::string> process_arguments(int argc, char** argv);

// The kernel's number for the calling thread (the thread id on Windows).
std::uint64_t current_thread_id();

// One frame of the calling thread's stack: the address the frame resumes at
// and its canonical frame address (the caller's stack pointer at the call),
// which grows from the innermost frame outwards.
struct StackFrame {
  std::uintptr_t ip = 0;
  std::uintptr_t cfa = 0;
};

// The calling thread's stack, innermost frame first; the frame of this call
// itself is left out.
std::vector<StackFrame> capture_stack();

// One line of text per frame: the demangled function and offset where the
// symbol is known, else the module and address.
std::vector<std::string> describe_frames(const std::vector<StackFrame>& frames);

// Puts a read-only null device on each of the standard descriptors 0 to 2
// that is closed, so that no file the run opens later (a log file, a pipe)
// takes its number; writes to such a stdout or stderr still fail. On
// Windows the three also become binary, so that "\n" stays "\n".
void reserve_standard_descriptors();

// Ignores SIGPIPE for the process, so that a write to a vanished reader
// fails with an error instead of ending the process (nothing to do on
// Windows, which has no such signal).
void ignore_broken_pipe_signal();

// Ignores SIGXFSZ for the process, so that a write beyond the file-size
// limit fails with an error (EFBIG) instead of ending the process.
void ignore_file_size_signal();

}  // namespace runner
