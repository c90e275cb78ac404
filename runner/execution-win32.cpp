#ifdef _WIN32

#include <cstdint>
#include <memory>
#include <utility>

#include "runner/execution.h"
#include "runner/stack_guard.h"
#include "runner/utf16.h"
#include "runner/win32.h"

namespace runner {

// Windows keeps a thread description of any length; debuggers show it.
struct CaseThread::Handle {
  UniqueHandle thread;
  bool joinable = true;
};

namespace {

struct Start {
  std::u16string name;
  std::function<void()> run;
};

// SetThreadDescription exists from Windows 10 1607 on; older systems and
// some emulations lack it, so it is looked up rather than linked.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetDescription set_description_function() {
  static const SetDescription function = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetDescription{nullptr};
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

DWORD WINAPI case_thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // The name only helps debuggers; a refusal changes nothing.
  if (const SetDescription set_description = set_description_function()) {
    (void)set_description(GetCurrentThread(),
                          reinterpret_cast<PCWSTR>(start->name.c_str()));
  }
  const StackOverflowGuard guard;
  // No exception leaves a thread.
  try {
    start->run();
  } catch (...) {
  }
  return 0;
}

// Failures that mean the system has no thread to spare right now.
bool is_out_of_threads(DWORD code) {
  return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
         code == ERROR_NO_SYSTEM_RESOURCES || code == ERROR_MAX_THRDS_REACHED ||
         code == ERROR_COMMITMENT_LIMIT;
}

}  // namespace

Result<CaseThread> CaseThread::start(const std::string& name,
                                     std::size_t stack_size,
                                     std::function<void()> run) {
  // The size reserves the stack's address space; Windows rounds it up to
  // its allocation granularity, which is also its minimum. On top comes the
  // room that the overflow guard keeps back for its report, so that the
  // case itself gets all it asked for. A size for which that sum, rounded
  // up, has no representation is one no address space holds: it is refused
  // as an invalid argument, as POSIX threads refuse it, rather than wrapped
  // round to a tiny stack by this addition or the system's rounding.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::size_t most =
      SIZE_MAX - kOverflowReportStack - (system.dwAllocationGranularity - 1);
  if (stack_size > most) {
    return SystemError::from_system_code(ERROR_INVALID_PARAMETER);
  }
  // A reservation larger than the process's whole address space is refused
  // as Windows refuses it, for want of memory, without asking: Wine aborts
  // the process on such a request instead.
  const auto space =
      reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress) -
      reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
  if (stack_size + kOverflowReportStack > space) {
    const SystemError error =
        SystemError::from_system_code(ERROR_NOT_ENOUGH_MEMORY);
    return SystemError::wrapping(ErrorKind::would_block, error.debug(),
                                 error.display());
  }
  auto start =
      std::make_unique<Start>(Start{utf16_from_utf8(name), std::move(run)});
  auto handle = std::make_unique<Handle>();
  handle->thread.reset(
      CreateThread(nullptr, stack_size + kOverflowReportStack, case_thread_main,
                   start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!handle->thread) {
    const DWORD code = GetLastError();
    const SystemError error =
        SystemError::from_system_code(static_cast<int>(code));
    if (!is_out_of_threads(code)) return error;
    return SystemError::wrapping(ErrorKind::would_block, error.debug(),
                                 error.display());
  }
  start.release();  // owned by the new thread now
  return CaseThread(handle.release());
}

// Closing the handle of a running thread detaches it: it goes on until it
// returns or the process ends.
void CaseThread::Release::operator()(Handle* handle) const noexcept {
  delete handle;
}

CaseThread::CaseThread(Handle* handle) : handle_(handle) {}

CaseThread::CaseThread(CaseThread&& other) noexcept = default;

CaseThread& CaseThread::operator=(CaseThread&& other) noexcept = default;

CaseThread::~CaseThread() = default;

void CaseThread::join() {
  if (!handle_ || !handle_->joinable) return;
  WaitForSingleObject(handle_->thread.get(), INFINITE);
  handle_->joinable = false;
}

}  // namespace runner

#endif  // _WIN32
