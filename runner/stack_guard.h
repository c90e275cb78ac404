// File: runner/stack_guard.h
//
// Reporting a case thread that runs out of stack. Left alone, the fault
// ends the process by its signal without a word, and whatever the case had
// printed is lost. Under a guard, the thread's captured output and
// "thread '<name>' has overflowed its stack" reach standard error, and the
// process ends with the failure status 101. A fault anywhere else keeps the
// effect it had before.
//
// Example (at the top of a case thread):
//   StackOverflowGuard guard;
//   run_the_case();
#pragma once

#include <cstddef>
#include <cstdint>

namespace runner {

// The sanitizer runtime the build runs under, if any: one condition for
// each, whichever compiler tells (GCC by a macro, Clang by a feature).
enum class SanitizerRuntime { none, address, thread, memory };
#if defined(__has_feature)
#define RUNNER_SANITIZER_FEATURE(name) __has_feature(name)
#else
#define RUNNER_SANITIZER_FEATURE(name) 0
#endif
inline constexpr SanitizerRuntime kSanitizerRuntime =
#if defined(__SANITIZE_THREAD__) || RUNNER_SANITIZER_FEATURE(thread_sanitizer)
    SanitizerRuntime::thread;
#elif defined(__SANITIZE_ADDRESS__) || \
    RUNNER_SANITIZER_FEATURE(address_sanitizer)
    SanitizerRuntime::address;
#elif RUNNER_SANITIZER_FEATURE(memory_sanitizer)
    SanitizerRuntime::memory;
#else
    SanitizerRuntime::none;
#endif
#undef RUNNER_SANITIZER_FEATURE

// Sanitizer runtimes own the fault signals and report an overflow
// themselves; their builds leave the guard out.
inline constexpr bool kStackOverflowsReported =
    kSanitizerRuntime == SanitizerRuntime::none;

// The stack kept back for reporting an overflow, on top of what the system
// needs for its own frame: the report only writes what is already in memory.
// A case thread's stack is this much larger than the size it asks for where
// the reserve comes out of the thread's own stack (Windows).
inline constexpr std::size_t kOverflowReportStack = std::size_t{64} * 1024;

// The stack of a thread as its creator laid it out (case threads on POSIX
// systems, whose stacks run control maps itself): the guard region right
// below the usable stack, [guard_low, guard_high), and a signal stack of its
// own. Both stay mapped as long as the thread can run.
struct StackLayout {
  std::uintptr_t guard_low = 0;
  std::uintptr_t guard_high = 0;
  void* signal_stack = nullptr;
  std::size_t signal_stack_size = 0;
};

// The room a signal stack needs for the overflow report on this system.
std::size_t overflow_signal_stack_size();

// While a guard lives, a fault in the guard page below the calling thread's
// stack is reported as an overflow of that thread, from a signal stack of
// its own (the thread's stack has no room left then). Made by the thread it
// guards, at its top; one per thread. Without a guard page to recognise, or
// where the system refuses a signal stack, the guard does nothing.
class StackOverflowGuard {
 public:
  StackOverflowGuard();
  // For a thread whose creator laid out its stack: nothing to look up and
  // no memory of the guard's own. The thread keeps the signal stack until
  // it ends; its memory outlives the thread.
  explicit StackOverflowGuard(const StackLayout& layout);
  ~StackOverflowGuard();
  StackOverflowGuard(const StackOverflowGuard&) = delete;
  StackOverflowGuard& operator=(const StackOverflowGuard&) = delete;

 private:
  // The signal stack; null when the guard does nothing.
  char* signal_stack_ = nullptr;
  // Whether the guard allocated the signal stack, and frees it at its end.
  bool owns_signal_stack_ = false;
};

}  // namespace runner
