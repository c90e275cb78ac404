#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runner/process_end.h"

namespace runner {

namespace {

// The status of a process that Ctrl-C ended, as Windows gives it
// (STATUS_CONTROL_C_EXIT); a shell tells it apart from an exit status.
constexpr DWORD kInterruptedStatus = 0xC000013A;

// Whether an interruption has arrived.
std::atomic<bool> g_interrupted{false};

// Windows runs the handler on a thread of its own, so the work after an
// interruption runs as ordinary code. Ctrl-C, Ctrl-Break and the closing
// of the console are interruptions; the handler never returns from them,
// which for a closing console must happen within the system's few seconds.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_interrupted.store(true);
      end_process_on_interruption(static_cast<int>(kInterruptedStatus));
    default:
      return FALSE;
  }
}

}  // namespace

// A process started with Ctrl-C ignored keeps it ignored: the system does
// not call handlers for an event that the process ignores.
void handle_interruptions() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
}

void end_by_interruption_if_any() {
  if (!g_interrupted.load()) return;
  std::_Exit(static_cast<int>(kInterruptedStatus));
}

}  // namespace runner

#endif  // _WIN32
