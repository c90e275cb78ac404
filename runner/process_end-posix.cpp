#ifndef _WIN32

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runner/process_end.h"
#include "runner/process_end_platform.h"

namespace runner {

namespace {

// The signals that end the process by their default action and may come
// from outside at any time. The faults that a thread raises on itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) have their own path;
// SIGPIPE and SIGXFSZ are ignored by run control; SIGABRT comes from
// abort(), which unblocks it in the calling thread anyway.
constexpr int kInterruptions[] = {
    SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The first three are taken unless ignored at start; every other one only
// while it has its default action, so that what a runtime (a sanitizer's,
// a profiler's) has set up before main is left to it.
constexpr int kAlwaysTaken = 3;

// The signal that interrupted the run; 0 while none has.
std::atomic<int> g_interruption{0};

// A signal handler's request to end the process with this status; 0 while
// none has come. Lock-free, as a handler needs it.
std::atomic<int> g_end_request{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The thread that takes interruptions, once it runs, and one of the
// signals it takes, which wakes it for a handler's request.
pthread_t g_taker;
std::atomic<bool> g_taker_runs{false};
int g_wake_signal = 0;

// The interruptions that this process handles: those it did not inherit
// as ignored (a job started in the background keeps SIGINT ignored), and
// the real-time signals that the C library leaves to programs. False when
// there are none.
bool handled_interruptions(sigset_t& set) {
  sigemptyset(&set);
  bool any = false;
  const auto take = [&](int signal, bool always) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return;
    const bool handler = (current.sa_flags & SA_SIGINFO) != 0;
    if (!handler && current.sa_handler == SIG_IGN) return;
    if (!always && (handler || current.sa_handler != SIG_DFL)) return;
    sigaddset(&set, signal);
    if (!any) g_wake_signal = signal;
    any = true;
  };
  int index = 0;
  for (const int signal : kInterruptions) take(signal, index++ < kAlwaysTaken);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal, false);
  return any;
}

// The thread that takes interruptions. The signals are blocked everywhere
// and taken by sigwait here, so that the work after one runs as ordinary
// code, with locks and allocation, instead of inside a signal handler.
void take_interruptions(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    if (const int requested = g_end_request.load(); requested != 0) {
      end_process_between_steps(requested, EndCause::request);
    }
    g_interruption.store(signal);
    end_process_between_steps(128 + signal, EndCause::interruption);
  }
}

}  // namespace

void handle_interruptions() {
  make_end_locks();
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    if (!handled_interruptions(set)) return;
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return;
    try {
      std::thread taker(take_interruptions, set);
      g_taker = taker.native_handle();
      taker.detach();
      g_taker_runs.store(true);
    } catch (...) {
      // No thread to take them: the signals keep their default action.
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  });
}

void end_process_from_signal_handler(int status) {
  int none = 0;
  if (g_taker_runs.load() &&
      g_end_request.compare_exchange_strong(none, status)) {
    ::pthread_kill(g_taker, g_wake_signal);
    // The taker ends the process meanwhile; nanosleep is safe here.
    constexpr long kStepNanoseconds = 10'000'000;
    const long steps =
        std::chrono::nanoseconds(kHandoffWait).count() / kStepNanoseconds;
    for (long step = 0; step < steps; ++step) {
      timespec pause{0, kStepNanoseconds};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::_exit(status);
}

void end_by_interruption_if_any() {
  const int signal = g_interruption.load();
  if (signal == 0) return;
  // The default action, which a shell tells apart from an exit status.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_kill(::pthread_self(), signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Not reached unless the signal could not end the process.
  std::_Exit(128 + signal);
}

}  // namespace runner

#endif  // _WIN32
