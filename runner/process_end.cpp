#include "runner/process_end.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runner/process_end_platform.h"

namespace runner {

namespace {

std::atomic<ProcessEndCleanup> g_cleanup{nullptr};

// These live until the process has ended: the thread that takes
// interruptions may still use them while static objects are destroyed.
// Recursive, so that a cleanup that fails hard (the terminate guard ends
// the process from inside it) does not wait for itself.
std::recursive_mutex& end_mutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::timed_mutex& report_step_mutex() {
  static auto* mutex = new std::timed_mutex;
  return *mutex;
}

// Guarded by end_mutex. Set before the cleanup starts, so that a second
// call from inside it does not start it again.
bool g_cleanup_started = false;

void run_cleanup_once() {
  if (g_cleanup_started) return;
  g_cleanup_started = true;
  if (const ProcessEndCleanup cleanup = g_cleanup.load()) cleanup();
}

}  // namespace

void make_end_locks() {
  (void)end_mutex();
  (void)report_step_mutex();
}

void set_process_end_cleanup(ProcessEndCleanup cleanup) {
  g_cleanup.store(cleanup);
}

void run_process_end_cleanup() {
  std::lock_guard<std::recursive_mutex> lock(end_mutex());
  run_cleanup_once();
}

void end_process(int status) {
  // Never given back: the process ends while this thread holds it.
  end_mutex().lock();
  run_cleanup_once();
  end_by_interruption_if_any();
  std::_Exit(status);
}

void end_process_between_steps(int status) {
  // Taken for good; a step that does not end in time is left behind.
  (void)report_step_mutex().try_lock_for(kReportStepWait);
  end_process(status);
}

ReportStep::ReportStep() { report_step_mutex().lock(); }

ReportStep::~ReportStep() { report_step_mutex().unlock(); }

}  // namespace runner
