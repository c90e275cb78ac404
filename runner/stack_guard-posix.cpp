#ifndef _WIN32

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "runner/stack_guard.h"
#include "runner/stack_guard_platform.h"

namespace runner {

namespace {

// The guard page of the calling thread's stack: [low, high). Both zero on a
// thread without a guard. Plain integers, so that the handler reads them
// without any initialisation running.
thread_local std::uintptr_t t_guard_low = 0;
thread_local std::uintptr_t t_guard_high = 0;

struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

extern "C" void on_fault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= t_guard_low && address < t_guard_high) report_stack_overflow();
  // Not an overflow that a guard knows: what would have happened without
  // the guard. A handler that was there before is called; the default
  // action is restored, and the fault, met again on return, takes it.
  const struct sigaction& previous =
      signal == SIGSEGV ? g_previous_segv : g_previous_bus;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  (void)::signal(signal, SIG_DFL);
}

void install_fault_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // The handler runs on the thread's signal stack; its own signal stays
  // blocked while it runs, so a fault inside it ends the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &g_previous_segv);
  ::sigaction(SIGBUS, &action, &g_previous_bus);
}

// Takes the signal stack and the guard's bounds for the calling thread;
// false when the system refuses the signal stack.
bool guard_this_thread(void* signal_stack, std::size_t size,
                       std::uintptr_t guard_low, std::uintptr_t guard_high) {
  stack_t alternate{};
  alternate.ss_sp = signal_stack;
  alternate.ss_size = size;
  if (::sigaltstack(&alternate, nullptr) != 0) return false;
  t_guard_low = guard_low;
  t_guard_high = guard_high;
  static std::once_flag installed;
  std::call_once(installed, install_fault_handler);
  return true;
}

}  // namespace

// Room for the report and for the system's own signal frame, which grows
// with the processor's register state.
std::size_t overflow_signal_stack_size() {
  std::size_t size = kOverflowReportStack;
#ifdef _SC_SIGSTKSZ
  const long system = ::sysconf(_SC_SIGSTKSZ);
  if (system > 0) size += static_cast<std::size_t>(system);
#endif
  return size;
}

StackOverflowGuard::StackOverflowGuard(const StackLayout& layout) {
  if constexpr (!kStackOverflowsReported) return;
  if (layout.signal_stack == nullptr || layout.guard_low == layout.guard_high) {
    return;
  }
  if (guard_this_thread(layout.signal_stack, layout.signal_stack_size,
                        layout.guard_low, layout.guard_high)) {
    signal_stack_ = static_cast<char*>(layout.signal_stack);
  }
}

StackOverflowGuard::StackOverflowGuard() {
  if constexpr (!kStackOverflowsReported) return;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* stack_low = nullptr;
  std::size_t stack_size = 0;
  std::size_t guard_size = 0;
  const bool known =
      pthread_attr_getstack(&attributes, &stack_low, &stack_size) == 0 &&
      pthread_attr_getguardsize(&attributes, &guard_size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known || guard_size == 0) return;

  const std::size_t size = overflow_signal_stack_size();
  char* memory = new (std::nothrow) char[size];
  if (memory == nullptr) return;
  // The guard lies right below the lowest address of the usable stack.
  const auto low = reinterpret_cast<std::uintptr_t>(stack_low);
  if (!guard_this_thread(memory, size, low - guard_size, low)) {
    delete[] memory;
    return;
  }
  signal_stack_ = memory;
  owns_signal_stack_ = true;
}

StackOverflowGuard::~StackOverflowGuard() {
  if (signal_stack_ == nullptr) return;
  t_guard_low = 0;
  t_guard_high = 0;
  // A signal stack laid out with the thread's stack stays set: it is
  // mapped until the thread has ended.
  if (!owns_signal_stack_) return;
  stack_t disabled{};
  disabled.ss_flags = SS_DISABLE;
  ::sigaltstack(&disabled, nullptr);
  delete[] signal_stack_;
}

}  // namespace runner

#endif  // _WIN32
