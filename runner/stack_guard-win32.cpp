#ifdef _WIN32

#include <mutex>
#include <string_view>

#include "runner/capture.h"
#include "runner/failure.h"
#include "runner/process_end.h"
#include "runner/stack_guard.h"
#include "runner/win32.h"

namespace runner {

namespace {

constexpr int kFailureStatus = 101;

// Stack that Windows keeps back for the handler once the overflow has
// happened; the handler only writes what is already in memory.
constexpr ULONG kHandlerStack = 64 * 1024;

// Whether the calling thread is guarded. A plain flag, read by the
// handler without any initialisation running.
thread_local bool t_guarded = false;

// Writes all of `bytes` to standard error with nothing but WriteFile;
// errors are dropped, the process is ending.
void write_stderr(std::string_view bytes) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

[[noreturn]] void report_overflow() {
  if (const CaptureBuffer* buffer = current_capture()) {
    buffer->write_pieces_at_exit(write_stderr);
  }
  write_stderr("\nthread '");
  write_stderr(current_thread_name());
  write_stderr("' has overflowed its stack\n");
  // The thread that serves such requests ends the tools and removes the
  // homes of the cases, this one's included, before the process ends; this
  // thread, without stack, runs nothing of the process any more.
  end_process_from_signal_handler(kFailureStatus);
}

// First in line for every exception of the process; all but a guarded
// thread's overflow go on to whoever handled them before.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
      t_guarded) {
    report_overflow();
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

StackOverflowGuard::~StackOverflowGuard() {
  if (signal_stack_ == nullptr) return;
  t_guarded = false;
}

}  // namespace runner

#endif  // _WIN32
