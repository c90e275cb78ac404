// File: runner/stack_guard_platform.h
//
// Between stack_guard.cpp and its platform halves (stack_guard-posix.cpp,
// stack_guard-win32.cpp); nothing else includes it.
#pragma once

namespace runner {

// On the guarded thread that overflowed: writes its captured output and the
// overflow line to standard error with nothing but write_all, then ends the
// process with kFailureStatus through end_process_from_signal_handler (the
// cleanup, this thread's case included, runs on another thread).
// Async-signal-safe.
[[noreturn]] void report_stack_overflow();

}  // namespace runner
