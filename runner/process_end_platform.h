// File: runner/process_end_platform.h
//
// Between process_end.cpp and its platform halves (process_end-posix.cpp,
// process_end-win32.cpp); nothing else includes it.
#pragma once

namespace runner {

// For handle_interruptions: makes what ending the process needs, so that
// ending a process that has run out of memory needs no more.
void make_end_locks();

// The platform's half: the interruption's signal, if one has arrived, ends
// the process here; else this returns.
void end_by_interruption_if_any();

// For an interruption's thread: takes the report step for good (waiting at
// most kReportStepWait), then ends the process as end_process does. An
// interruption (as opposed to a handler's request to end) first runs the
// interruption hook, if the step was taken.
enum class EndCause { interruption, request };
[[noreturn]] void end_process_between_steps(int status, EndCause cause);

}  // namespace runner
