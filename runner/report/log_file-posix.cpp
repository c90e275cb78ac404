#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runner/report/log_file.h"

namespace runner::report {

Result<LogFile> LogFile::create(const std::string& path) {
  // Default sharing on POSIX lets other processes read, write and remove
  // the file while the run goes on.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError::from_errno(errno);
  return LogFile(fd);
}

LogFile::LogFile(LogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace runner::report

#endif  // _WIN32
