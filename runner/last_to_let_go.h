// File: runner/last_to_let_go.h
//
// A record that two parties share, either of which may be the last to use
// it: a thread and the one that made it, when the thread may be left to
// run. Each party lets go of the record once, after its last use of it;
// whichever lets go second frees it.
//
// Example:
//   struct Job { LetGo let_go; ... };
//   let_go_of(job);  // on each side, after its last use
#pragma once

#include <atomic>

namespace runner {

// The mark the first party to let go leaves in the record.
class LetGo {
 public:
  // True for the second caller: the record is its to free. The exchange
  // orders the first party's uses before the second one's free.
  bool second() noexcept {
    return let_go_.exchange(true, std::memory_order_acq_rel);
  }

 private:
  std::atomic<bool> let_go_{false};
};

// Frees `record` if its other party has let go of it already.
template <class Record>
void let_go_of(Record* record) noexcept {
  if (record->let_go.second()) delete record;
}

}  // namespace runner
