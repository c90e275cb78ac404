// File: runner/win32.h
//
// The one include of <windows.h> for the -win32 files, with the macros that
// keep it lean and leave std::min and std::max alone, and `UniqueHandle`,
// the one way a kernel handle is closed. For -win32 files only, and there
// before any system header that needs the types of <windows.h>.
#pragma once

#ifndef _WIN32
#error "runner/win32.h belongs to the -win32 files"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace runner {

// Owns one kernel handle and closes it when destroyed or reset. Both null
// and INVALID_HANDLE_VALUE mean "no handle", since the system's functions
// differ in which one they return on failure.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  // Gives up ownership: the caller closes the handle, or hands it on.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes the handle now, for a caller that must know the outcome (a file
  // written through it); false, with GetLastError set, when closing failed.
  // Holds no handle afterwards either way.
  [[nodiscard]] bool close() {
    const HANDLE handle = release();
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           CloseHandle(handle);
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace runner
