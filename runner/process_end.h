// File: runner/process_end.h
//
// Every way the process ends once a run has begun. The suite registers one
// cleanup that ends whatever its cases started and removes what they made;
// run control calls it on each way out: its own exits (a normal end, a
// failed run, a fail-fast stop that abandons running cases, an output
// error, an internal failure), the terminate guard, and an interruption.
// Run control knows nothing of what the cleanup releases.
//
// What run control itself has to write at the end (case notes not yet
// written, the cases an interruption cut short) reaches this file the same
// way, as hooks that run control registers: this layer knows nothing of
// cases.
//
// An interruption (SIGINT, SIGTERM or SIGHUP on POSIX) is taken by a thread
// of its own: it lets the report step under way finish, keeps run control
// from reporting or starting anything more, lets run control note the
// cases it cuts short, runs the cleanup and ends the process by the same
// signal, so that a shell sees an interrupted run.
//
// Example:
//   runner::set_process_end_cleanup(&end_live_cases);
//   runner::run_suite(args, registry);  // calls handle_interruptions()
#pragma once

#include <chrono>

namespace runner {

// The status of a failed run and of every failure that ends the process:
// a wrong command line, an internal failure, a case that overflowed its
// stack.
inline constexpr int kFailureStatus = 101;

using ProcessEndCleanup = void (*)();

// The cleanup of the process's end; replaces any earlier one. It may run on
// any thread, while abandoned cases still run, and runs at most once.
void set_process_end_cleanup(ProcessEndCleanup cleanup);

// Hooks of run control for the process's end; each replaces any earlier
// one. They must not throw.
using ProcessEndHook = void (*)() noexcept;

// Called by an interruption while it holds the report step (see
// ReportStep), before the cleanup: run control notes what the interruption
// cuts short while nothing of it changes. Not called when the step under
// way did not end in time.
void set_interruption_hook(ProcessEndHook hook);

// Called after the cleanup on every way out that runs it: run control
// writes on standard error what it has not written yet.
void set_unwritten_output_hook(ProcessEndHook hook);

// From now on process_end_begun() is true: run control calls it when it
// stops a run early (a fail-fast stop, an output error), and every way of
// ending the process below calls it first, an interruption before it waits
// for the report step under way.
void begin_process_end();
bool process_end_begun();

// Runs the cleanup unless it has run already, then the unwritten-output
// hook: the end of a run that ends by returning. Waits while another thread is
// ending the process.
void run_process_end_cleanup();

// Runs the cleanup and the unwritten-output hook unless done already, then ends
// the process with `status`, or by the signal of an interruption that has
// arrived by then. From any thread; a second caller waits for the first to end
// the process.
[[noreturn]] void end_process(int status);

// From now on an interruption ends the process as described above; a
// signal that the process ignored when it started stays ignored. Call on
// the main thread before it makes any other thread: the signals stay
// blocked in every thread but the one that takes them. Idempotent.
void handle_interruptions();

// Held by run control's thread over each step that writes a report event
// or a log line, or changes which cases run. An interruption takes it and
// never gives it back, so that the run stops between two steps, not inside
// one, and starts nothing more.
class ReportStep {
 public:
  ReportStep();
  ~ReportStep();
  ReportStep(const ReportStep&) = delete;
  ReportStep& operator=(const ReportStep&) = delete;
};

// How long an interruption waits for the step under way: a step blocked
// on a standard output that nobody reads must not keep the process alive.
inline constexpr std::chrono::seconds kReportStepWait{2};

// For a signal handler that must end the process (a case that overflowed
// its stack): asks the thread that takes interruptions to end the process
// with `status` as end_process does, cleanup included, and waits for it at
// most kHandoffWait; without that thread, or when it does not finish in
// time (the failing thread may hold a lock the cleanup needs), ends the
// process with `status` at once. Async-signal-safe.
[[noreturn]] void end_process_from_signal_handler(int status);
inline constexpr std::chrono::seconds kHandoffWait{10};

}  // namespace runner
