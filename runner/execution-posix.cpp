#ifndef _WIN32

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "runner/execution.h"
#include "runner/stack_guard.h"

namespace runner {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kKernelNameBytes = 15;

struct CaseThread::Handle {
  pthread_t thread;
  bool joinable = true;
};

namespace {

struct Start {
  std::string kernel_name;
  std::function<void()> run;
};

extern "C" void* case_thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // The name only helps debuggers; a refusal changes nothing.
  (void)pthread_setname_np(pthread_self(), start->kernel_name.c_str());
  const StackOverflowGuard guard;
  // No exception leaves a thread.
  try {
    start->run();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

Result<CaseThread> CaseThread::start(const std::string& name,
                                     std::size_t stack_size,
                                     std::function<void()> run) {
  pthread_attr_t attributes;
  int code = pthread_attr_init(&attributes);
  if (code != 0) return SystemError::from_errno(code);
  const std::size_t minimum = PTHREAD_STACK_MIN;
  code = pthread_attr_setstacksize(&attributes, std::max(stack_size, minimum));
  if (code != 0) {
    pthread_attr_destroy(&attributes);
    return SystemError::from_errno(code);
  }
  auto start = std::make_unique<Start>(
      Start{truncate_thread_name(name, kKernelNameBytes), std::move(run)});
  auto handle = std::make_unique<Handle>();
  code = pthread_create(&handle->thread, &attributes, case_thread_main,
                        start.get());
  pthread_attr_destroy(&attributes);
  if (code != 0) return SystemError::from_errno(code);
  (void)start.release();  // owned by the new thread now
  return CaseThread(std::move(handle));
}

CaseThread::CaseThread(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

CaseThread::CaseThread(CaseThread&& other) noexcept = default;

CaseThread& CaseThread::operator=(CaseThread&& other) noexcept {
  if (this != &other) {
    if (handle_ && handle_->joinable) pthread_detach(handle_->thread);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

CaseThread::~CaseThread() {
  if (handle_ && handle_->joinable) pthread_detach(handle_->thread);
}

void CaseThread::join() {
  if (!handle_ || !handle_->joinable) return;
  pthread_join(handle_->thread, nullptr);
  handle_->joinable = false;
}

}  // namespace runner

#endif  // _WIN32
