#ifndef _WIN32

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runner/execution.h"
#include "runner/last_to_let_go.h"
#include "runner/stack_guard.h"

namespace runner {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kKernelNameBytes = 15;

namespace {

// One mapping that holds a case thread's stack, low to high: a guard page,
// the signal stack, the stack's guard page, the stack.
struct CaseStack {
  char* base = nullptr;
  std::size_t mapped = 0;
  char* stack_low = nullptr;
  std::size_t stack_size = 0;
  StackLayout layout;
};

std::size_t page_size() {
  static const std::size_t size = [] {
    const long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_to_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

// The stacks of joined case threads, kept for the next cases: mapping,
// protecting and unmapping a stack and its signal stack for every case
// costs more than the case's whole run. A stack goes back only once its
// thread has ended; an abandoned thread keeps its own until the process
// ends.
class StackPool {
 public:
  std::optional<CaseStack> take(std::size_t stack_size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->stack_size == stack_size) {
          CaseStack stack = *it;
          *it = free_.back();
          free_.pop_back();
          return stack;
        }
      }
    }
    return map(stack_size);
  }

  void give_back(const CaseStack& stack) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(stack);
    } catch (...) {
      ::munmap(stack.base, stack.mapped);
    }
  }

 private:
  static std::optional<CaseStack> map(std::size_t stack_size) {
    const std::size_t page = page_size();
    const std::size_t signal_size =
        round_to_pages(overflow_signal_stack_size());
    const std::size_t mapped = page + signal_size + page + stack_size;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return std::nullopt;
    CaseStack stack;
    stack.base = static_cast<char*>(memory);
    stack.mapped = mapped;
    char* const signal_stack = stack.base + page;
    char* const guard = signal_stack + signal_size;
    stack.stack_low = guard + page;
    stack.stack_size = stack_size;
    if (::mprotect(stack.base, page, PROT_NONE) != 0 ||
        ::mprotect(guard, page, PROT_NONE) != 0) {
      ::munmap(memory, mapped);
      return std::nullopt;
    }
    stack.layout.guard_low = reinterpret_cast<std::uintptr_t>(guard);
    stack.layout.guard_high = reinterpret_cast<std::uintptr_t>(stack.stack_low);
    if (signal_size > 0) {
      stack.layout.signal_stack = signal_stack;
      stack.layout.signal_stack_size = signal_size;
    }
    return stack;
  }

  std::mutex mutex_;
  std::vector<CaseStack> free_;
};

// Never destroyed: abandoned threads may still run at exit.
StackPool& stack_pool() {
  static StackPool* const pool = new StackPool;
  return *pool;
}

}  // namespace

// What a case thread starts from, and what its creator keeps of it: one
// record, made before the thread starts. The creator frees it once it has
// joined the thread, so that the thread itself frees nothing: a thread that
// never frees or allocates memory costs the allocator no per-thread cache to
// set up and hand back at its end. A thread left to run frees it at its end
// instead. The thread reads only what is set before it starts.
struct CaseThread::Handle {
  char kernel_name[kKernelNameBytes + 1] = {};
  StackLayout layout;
  std::function<void()> run;
  // The thread's end and its being left to run: the second frees the
  // record.
  LetGo let_go;
  // The creator's alone.
  pthread_t thread{};
  CaseStack stack;
  bool joinable = true;
};

namespace {

extern "C" void* case_thread_main(void* arg) {
  auto* const handle = static_cast<CaseThread::Handle*>(arg);
  // The name only helps debuggers; a refusal changes nothing.
  (void)pthread_setname_np(pthread_self(), handle->kernel_name);
  {
    const StackOverflowGuard guard(handle->layout);
    // No exception leaves a thread.
    try {
      handle->run();
    } catch (...) {
    }
  }
  let_go_of(handle);
  return nullptr;
}

}  // namespace

void CaseThread::Release::operator()(Handle* handle) const noexcept {
  if (!handle->joinable) {
    delete handle;
    return;
  }
  // Left to run until the process ends, with its stack and its record.
  pthread_detach(handle->thread);
  let_go_of(handle);
}

// ThreadSanitizer raises a small stack only where it maps the stack itself;
// a stack the creator hands over must already hold the sanitizer's
// per-thread state, or pthread_create fails ("pre-allocated stack size is
// insufficient"). Its builds start case threads on at least this much.
constexpr std::size_t kSanitizerStackFloor =
    kSanitizerRuntime == SanitizerRuntime::thread ? std::size_t{4} << 20 : 0;

Result<CaseThread> CaseThread::start(const std::string& name,
                                     std::size_t stack_size,
                                     std::function<void()> run) {
  // PTHREAD_STACK_MIN asks the system each time.
  static const std::size_t minimum =
      std::max<std::size_t>(PTHREAD_STACK_MIN, kSanitizerStackFloor);
  const std::size_t size = round_to_pages(std::max(stack_size, minimum));
  std::optional<CaseStack> stack = stack_pool().take(size);
  // No memory for a stack: what the system says when it cannot make one.
  if (!stack) return SystemError::from_errno(EAGAIN);
  pthread_attr_t attributes;
  int code = pthread_attr_init(&attributes);
  if (code == 0) {
    code = pthread_attr_setstack(&attributes, stack->stack_low, size);
    if (code != 0) pthread_attr_destroy(&attributes);
  }
  if (code != 0) {
    stack_pool().give_back(*stack);
    return SystemError::from_errno(code);
  }
  std::unique_ptr<Handle> handle;
  try {
    handle = std::make_unique<Handle>();
    const std::string kernel_name =
        truncate_thread_name(name, kKernelNameBytes);
    kernel_name.copy(handle->kernel_name, kKernelNameBytes);
    handle->layout = stack->layout;
    handle->run = std::move(run);
  } catch (...) {
    pthread_attr_destroy(&attributes);
    stack_pool().give_back(*stack);
    throw;
  }
  handle->stack = *stack;
  code = pthread_create(&handle->thread, &attributes, case_thread_main,
                        handle.get());
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    stack_pool().give_back(*stack);
    return SystemError::from_errno(code);
  }
  return CaseThread(handle.release());
}

CaseThread::CaseThread(Handle* handle) : handle_(handle) {}

CaseThread::CaseThread(CaseThread&& other) noexcept = default;

CaseThread& CaseThread::operator=(CaseThread&& other) noexcept = default;

CaseThread::~CaseThread() = default;

void CaseThread::join() {
  if (!handle_ || !handle_->joinable) return;
  pthread_join(handle_->thread, nullptr);
  handle_->joinable = false;
  // The thread has ended: nothing runs on its stack any more.
  stack_pool().give_back(handle_->stack);
}

}  // namespace runner

#endif  // _WIN32
