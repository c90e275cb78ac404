#ifdef _WIN32

#include <mutex>

#include "runner/stack_guard.h"
#include "runner/stack_guard_platform.h"
#include "runner/win32.h"

namespace runner {

namespace {

// Stack that Windows keeps back for the handler once the overflow has
// happened.
constexpr ULONG kHandlerStack = kOverflowReportStack;

// Whether the calling thread is guarded. A plain flag, read by the
// handler without any initialisation running.
thread_local bool t_guarded = false;

// First in line for every exception of the process; all but a guarded
// thread's overflow go on to whoever handled them before.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
      t_guarded) {
    report_stack_overflow();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

StackOverflowGuard::StackOverflowGuard() {
  if constexpr (!kStackOverflowsReported) return;
  ULONG guarantee = kHandlerStack;
  if (!SetThreadStackGuarantee(&guarantee)) return;
  static std::once_flag installed;
  std::call_once(installed,
                 [] { AddVectoredExceptionHandler(1, on_exception); });
  t_guarded = true;
  // Windows needs no stack of the guard's own; the member only marks a
  // guard that is on.
  signal_stack_ = reinterpret_cast<char*>(this);
}

// Windows keeps the handler's stack inside the thread's own: a layout adds
// nothing to know.
StackOverflowGuard::StackOverflowGuard(const StackLayout&)
    : StackOverflowGuard() {}

std::size_t overflow_signal_stack_size() { return 0; }

StackOverflowGuard::~StackOverflowGuard() {
  if (signal_stack_ == nullptr) return;
  t_guarded = false;
}

}  // namespace runner

#endif  // _WIN32
