#include "runner/capture.h"

#include <iostream>
#include <streambuf>
#include <utility>

#include "runner/raw_write.h"

namespace runner {

namespace {

// The calling thread's routing, set by its ScopedCapture. A plain
// pointer: a thread_local with a destructor would have it run on freed
// memory under MinGW's emulated thread-local storage.
thread_local CaptureBuffer* t_capture = nullptr;

constexpr int kStdoutFd = 1;
constexpr int kStderrFd = 2;

void route(int fd, std::string_view bytes) {
  if (CaptureBuffer* buffer = t_capture) {
    buffer->append(bytes);
  } else {
    // Console errors are dropped: a case's prints must not fail the case.
    (void)write_all(fd, bytes);
  }
}

// A stream buffer without a put area: every write goes through `route` at
// once, so nothing waits in memory when the process ends abruptly and the
// routing is decided by the thread that writes.
class RoutingStreambuf final : public std::streambuf {
 public:
  explicit RoutingStreambuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count > 0) route(fd_, {bytes, static_cast<std::size_t>(count)});
    return count;
  }

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const char byte = traits_type::to_char_type(ch);
    route(fd_, {&byte, 1});
    return ch;
  }

  int sync() override { return 0; }

 private:
  const int fd_;
};

}  // namespace

void CaptureBuffer::Lock::lock() noexcept {
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    return;
  }
  // Marked as waited for before each sleep, so that the holder's unlock
  // wakes a sleeper.
  while (state_.exchange(2, std::memory_order_acquire) != 0) {
    state_.wait(2, std::memory_order_relaxed);
  }
}

bool CaptureBuffer::Lock::try_lock() noexcept {
  int expected = 0;
  return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void CaptureBuffer::Lock::unlock() noexcept {
  if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
}

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard<Lock> lock(mutex_);
  bytes_.append(bytes);
}

std::string CaptureBuffer::copy() const {
  std::lock_guard<Lock> lock(mutex_);
  return bytes_.str();
}

ByteBlocks CaptureBuffer::take() {
  std::lock_guard<Lock> lock(mutex_);
  return std::exchange(bytes_, ByteBlocks());
}

void CaptureBuffer::write_pieces_at_exit(
    void (*write)(std::string_view)) const {
  std::unique_lock<Lock> lock(mutex_, std::try_to_lock);
  bytes_.for_each_piece(write);
}

void install_capture_streams() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Never destroyed: threads abandoned at the end of a run may still
    // print while the process exits.
    auto* out = new RoutingStreambuf(kStdoutFd);
    auto* err = new RoutingStreambuf(kStderrFd);
    auto* log = new RoutingStreambuf(kStderrFd);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(log);
  });
}

ScopedCapture::ScopedCapture(CaptureBuffer& buffer) { t_capture = &buffer; }

ScopedCapture::~ScopedCapture() { t_capture = nullptr; }

CaptureBuffer* current_capture() { return t_capture; }

void print_stdout(std::string_view bytes) { route(kStdoutFd, bytes); }

void print_stderr(std::string_view bytes) { route(kStderrFd, bytes); }

}  // namespace runner
