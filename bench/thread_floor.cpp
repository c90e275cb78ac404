// The floor of a thread per case: kCaseCount threads that do nothing,
// created and joined with at most as many alive at a time as run control
// has workers by default (the logical processors). A finished thread is
// joined as soon as it reports, like a case whose result arrives.
//
//   thread_floor [WORKERS]   (default: the logical processors)

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bench/bench_cases.h"

int main(int argc, char** argv) {
  std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  if (argc > 1) workers = std::max(1ul, std::strtoul(argv[1], nullptr, 10));
  std::mutex mutex;
  std::condition_variable done_changed;
  std::deque<std::size_t> done;
  std::unordered_map<std::size_t, std::thread> running;

  std::size_t next = 0;
  while (next < bench::kCaseCount || !running.empty()) {
    while (running.size() < workers && next < bench::kCaseCount) {
      const std::size_t index = next++;
      running.emplace(index, std::thread([&, index] {
                        {
                          std::lock_guard<std::mutex> lock(mutex);
                          done.push_back(index);
                        }
                        done_changed.notify_one();
                      }));
    }
    std::size_t finished;
    {
      std::unique_lock<std::mutex> lock(mutex);
      done_changed.wait(lock, [&] { return !done.empty(); });
      finished = done.front();
      done.pop_front();
    }
    running.at(finished).join();
    running.erase(finished);
  }
  return 0;
}
