#include "runner/process_end.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runner/process_end_platform.h"

namespace runner {

namespace {

std::atomic<ProcessEndCleanup> g_cleanup{nullptr};
std::atomic<bool> g_end_begun{false};
std::atomic<ProcessEndHook> g_interruption_hook{nullptr};
std::atomic<ProcessEndHook> g_unwritten_output_hook{nullptr};

// These live until the process has ended: the thread that takes
// interruptions may still use them while static objects are destroyed.
// Recursive, so that a cleanup that fails hard (the terminate guard ends
// the process from inside it) does not wait for itself.
std::recursive_mutex& end_mutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::mutex& report_step_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Takes the report step within kReportStepWait, trying every millisecond:
// an end waits that long at the most, once. A timed wait would do the
// same, but libstdc++ makes it a clock-based lock that ThreadSanitizer does
// not see taken, and it then takes everything read under it for a race.
bool take_report_step() {
  const auto until = std::chrono::steady_clock::now() + kReportStepWait;
  while (!report_step_mutex().try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Guarded by end_mutex. Set before the cleanup starts, so that a second
// call from inside it does not start it again.
bool g_cleanup_started = false;

// What run control has not written comes after the cleanup: a case that
// changed something on disk tells so in a note, and once the cleanup has
// run no case changes more.
void run_cleanup_once() {
  begin_process_end();
  if (g_cleanup_started) return;
  g_cleanup_started = true;
  if (const ProcessEndCleanup cleanup = g_cleanup.load()) cleanup();
  if (const ProcessEndHook write = g_unwritten_output_hook.load()) write();
}

}  // namespace

void make_end_locks() {
  (void)end_mutex();
  (void)report_step_mutex();
}

void begin_process_end() { g_end_begun.store(true); }

bool process_end_begun() { return g_end_begun.load(); }

void set_process_end_cleanup(ProcessEndCleanup cleanup) {
  g_cleanup.store(cleanup);
}

void set_interruption_hook(ProcessEndHook hook) {
  g_interruption_hook.store(hook);
}

void set_unwritten_output_hook(ProcessEndHook hook) {
  g_unwritten_output_hook.store(hook);
}

void run_process_end_cleanup() {
  std::lock_guard<std::recursive_mutex> lock(end_mutex());
  run_cleanup_once();
}

void end_process(int status) {
  begin_process_end();
  // Never given back: the process ends while this thread holds it.
  end_mutex().lock();
  run_cleanup_once();
  end_by_interruption_if_any();
  std::_Exit(status);
}

void end_process_between_steps(int status, EndCause cause) {
  begin_process_end();
  // Taken for good; a step that does not end in time is left behind.
  const bool step_taken = take_report_step();
  if (cause == EndCause::interruption && step_taken) {
    if (const ProcessEndHook hook = g_interruption_hook.load()) hook();
  }
  end_process(status);
}

ReportStep::ReportStep() { report_step_mutex().lock(); }

ReportStep::~ReportStep() { report_step_mutex().unlock(); }

}  // namespace runner
