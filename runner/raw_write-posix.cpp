/*
 * Loops over write(2) until a descriptor has taken every byte, and compares the files behind
 * descriptors 1 and 2 by device and inode.
 */
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runner/raw_write.h"

namespace runner {

bool write_all(int fd, std::string_view bytes, int* system_code) {
  note_written(fd, bytes);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero ends the loop too: trying again could spin forever, and errno is not set for it.
    if (written <= 0) {
      if (system_code != nullptr) *system_code = written < 0 ? errno : 0;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool stdout_meets_stderr() {
  struct stat out {};
  struct stat err {};
  if (::fstat(1, &out) != 0 || ::fstat(2, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}  // namespace runner

#endif  // _WIN32
