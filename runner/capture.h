// File: runner/capture.h
//
// Output capture: while a case runs, everything its thread prints through
// std::cout, std::cerr, std::clog and `print_stdout`/`print_stderr` goes into
// that case's `CaptureBuffer`, interleaved in write order. Routing is a
// per-thread setting, so cases running at the same time never mix; threads
// without routing print straight to the console.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/byte_blocks.h"

namespace runner {

// The bytes one case printed, kept in blocks so that a case printing a
// hundred megabytes costs about that much memory, written once. Any thread
// may append or copy; each call takes the buffer's lock.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  std::string copy() const;
  // Moves the bytes out, leaving the buffer empty: for the owner that has
  // finished with it, which then need not copy what may be megabytes.
  ByteBlocks take();
  // Hands the bytes to `write`, piece by piece, without allocating and
  // without waiting for the lock: for a thread that ends the process from a
  // signal handler, which may have been stopped while holding the lock
  // itself. Another thread appending meanwhile may make the pieces torn.
  void write_pieces_at_exit(void (*write)(std::string_view)) const;

 private:
  // A lock that costs one atomic exchange each way while uncontended, which
  // is nearly always: a case prints from its own thread, line by line, and
  // a mutex's bookkeeping was a large part of what a printed line cost.
  // Waiters sleep in the system until the holder lets go.
  class Lock {
   public:
    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

   private:
    // 0: free; 1: held; 2: held, and a thread may be waiting.
    std::atomic<int> state_{0};
  };

  mutable Lock mutex_;
  ByteBlocks bytes_;
};

// Replaces the stream buffers of std::cout, std::cerr and std::clog with
// ones that honour the calling thread's routing. Idempotent; call before any
// case thread starts.
void install_capture_streams();

// Routes the calling thread's printed output into `buffer`, which must
// outlive the guard, for the guard's lifetime. Nesting is not supported.
class ScopedCapture {
 public:
  explicit ScopedCapture(CaptureBuffer& buffer);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
};

// The calling thread's capture buffer, or nullptr when it is not routed.
CaptureBuffer* current_capture();

// The runner's print helpers: into the calling thread's capture buffer when
// routed, else straight to file descriptor 1 or 2 (errors are ignored).
void print_stdout(std::string_view bytes);
void print_stderr(std::string_view bytes);

}  // namespace runner
