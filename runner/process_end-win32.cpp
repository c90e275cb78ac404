#ifdef _WIN32

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "runner/process_end.h"
#include "runner/process_end_platform.h"
#include "runner/win32.h"

namespace runner {

namespace {

// The status of a process that Ctrl-C ended, as Windows gives it
// (STATUS_CONTROL_C_EXIT); a shell tells it apart from an exit status.
constexpr DWORD kInterruptedStatus = 0xC000013A;

// Whether an interruption has arrived.
std::atomic<bool> g_interrupted{false};

// A failing thread's request to end the process with this status (see
// end_process_from_signal_handler); 0 while none has come. The thread that
// serves it waits on the event, made before any case runs.
std::atomic<int> g_end_request{0};
HANDLE g_end_requested = nullptr;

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
      end_process_between_steps(static_cast<int>(kInterruptedStatus),
                                EndCause::interruption);
    default:
      return FALSE;
  }
}

// Waits on `event`, the request event, which it is given since the thread
// may start before g_end_requested holds it.
DWORD WINAPI serve_end_requests(void* event) {
  for (;;) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    if (const int status = g_end_request.load(); status != 0) {
      end_process_between_steps(status, EndCause::request);
    }
  }
}

}  // namespace

// A process started with Ctrl-C ignored keeps it ignored: the system does
// not call handlers for an event that the process ignores.
void handle_interruptions() {
  make_end_locks();
  static std::once_flag once;
  std::call_once(once, [] {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return;
    // A small stack: the thread only waits, then runs the cleanup. Closing
    // its handle leaves it running.
    const UniqueHandle server(
        CreateThread(nullptr, 256 * 1024, serve_end_requests, event.get(),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!server) return;
    // Kept for the process's life: a failing thread may set it any time.
    g_end_requested = event.release();
  });
}

// Setting an event and waiting allocate nothing and take no lock of this
// process, so the failing thread may do both whatever it holds.
void end_process_from_signal_handler(int status) {
  int none = 0;
  if (g_end_requested != nullptr &&
      g_end_request.compare_exchange_strong(none, status)) {
    SetEvent(g_end_requested);
    Sleep(static_cast<DWORD>(std::chrono::milliseconds(kHandoffWait).count()));
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) {
  }
}

void end_by_interruption_if_any() {
  if (!g_interrupted.load()) return;
  std::_Exit(static_cast<int>(kInterruptedStatus));
}

}  // namespace runner

#endif  // _WIN32
