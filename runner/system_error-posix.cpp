#ifndef _WIN32

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runner/system_error.h"

namespace runner {

std::string errno_text(int code) {
  // strerror is not thread-safe; the GNU strerror_r returns the text.
  char buffer[256];
#if defined(_GNU_SOURCE) && !defined(__APPLE__)
  return strerror_r(code, buffer, sizeof buffer);
#else
  if (strerror_r(code, buffer, sizeof buffer) != 0) {
    std::snprintf(buffer, sizeof buffer, "Unknown error %d", code);
  }
  return buffer;
#endif
}

SystemError SystemError::from_system_code(int code) { return from_errno(code); }

SystemError SystemError::last_os_error() { return from_errno(errno); }

}  // namespace runner

#endif  // _WIN32
