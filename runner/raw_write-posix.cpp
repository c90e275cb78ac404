#ifndef _WIN32

#include <unistd.h>

#include <cerrno>

#include "runner/raw_write.h"

namespace runner {

bool write_all(int fd, std::string_view bytes, int* system_code) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (system_code != nullptr) *system_code = written < 0 ? errno : 0;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace runner

#endif  // _WIN32
