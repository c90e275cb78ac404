// The floor of a thread per case: kCaseCount threads that do nothing,
// created and joined with at most as many alive at a time as run control
// has workers by default (the logical processors). A finished thread is
// joined as soon as it reports, like a case whose result arrives.
//
// Each thread is started the cheapest way known for the same work, the way
// run control starts its case threads: pthread_create on a stack of the
// same 2 MiB taken from a pool and given back at the join (no mapping per
// thread), with no allocation per thread and a fixed table of slots for the
// threads alive. With one worker, each thread is joined right after it is
// made, and the join alone tells that it is done.
//
//   thread_floor [WORKERS]   (default: the logical processors)

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_cases.h"

namespace {

// Run control's default stack for a case.
constexpr std::size_t kStackSize = std::size_t{2} << 20;

struct Slot {
  pthread_t thread{};
  void* stack = nullptr;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable done_changed;
  std::vector<std::size_t> done;  // slots whose threads have reported
};

struct Start {
  Shared* shared;
  std::size_t slot;
};

extern "C" void* report_done(void* arg) {
  const Start start = *static_cast<Start*>(arg);
  {
    const std::lock_guard<std::mutex> lock(start.shared->mutex);
    start.shared->done.push_back(start.slot);
  }
  start.shared->done_changed.notify_one();
  return nullptr;
}

extern "C" void* do_nothing(void*) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
  std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  if (argc > 1) workers = std::max(1ul, std::strtoul(argv[1], nullptr, 10));
  Shared shared;
  shared.done.reserve(workers);
  std::vector<Slot> slots(workers);
  std::vector<Start> starts(workers);
  std::vector<std::size_t> free_slots;
  for (std::size_t slot = workers; slot-- > 0;) {
    void* const stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return 1;
    slots[slot].stack = stack;
    starts[slot] = Start{&shared, slot};
    free_slots.push_back(slot);
  }

  std::size_t next = 0;
  if (workers == 1) {
    // One at a time, the join itself tells that the thread is done: no
    // report and no wake-up besides the one the join waits for.
    for (; next < bench::kCaseCount; ++next) {
      pthread_attr_t attributes;
      if (pthread_attr_init(&attributes) != 0 ||
          pthread_attr_setstack(&attributes, slots[0].stack, kStackSize) != 0 ||
          pthread_create(&slots[0].thread, &attributes, do_nothing, nullptr) !=
              0) {
        return 1;
      }
      pthread_attr_destroy(&attributes);
      pthread_join(slots[0].thread, nullptr);
    }
    return 0;
  }
  std::size_t running = 0;
  std::vector<std::size_t> finished;
  finished.reserve(workers);
  while (next < bench::kCaseCount || running > 0) {
    while (!free_slots.empty() && next < bench::kCaseCount) {
      const std::size_t slot = free_slots.back();
      free_slots.pop_back();
      pthread_attr_t attributes;
      if (pthread_attr_init(&attributes) != 0 ||
          pthread_attr_setstack(&attributes, slots[slot].stack, kStackSize) !=
              0 ||
          pthread_create(&slots[slot].thread, &attributes, report_done,
                         &starts[slot]) != 0) {
        return 1;
      }
      pthread_attr_destroy(&attributes);
      ++next;
      ++running;
    }
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.done_changed.wait(lock, [&] { return !shared.done.empty(); });
      finished.swap(shared.done);
    }
    for (const std::size_t slot : finished) {
      pthread_join(slots[slot].thread, nullptr);
      free_slots.push_back(slot);
      --running;
    }
    finished.clear();
  }
  return 0;
}
