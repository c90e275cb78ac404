/*
 * Writes a whole buffer to a POSIX descriptor, resuming after partial writes and returning
 * failures as a status.
 */
#ifndef _WIN32

#include <unistd.h>

#include <cerrno>

#include "runner/output.h"

namespace runner {

Status FdOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was written, so `bytes` is unchanged.
      if (errno == EINTR) continue;
      return SystemError::from_errno(errno);
    }
    // No progress would otherwise loop forever.
    if (written == 0) {
      return SystemError::with_text(ErrorKind::write_zero,
                                    "failed to write whole buffer");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace runner

#endif  // _WIN32
