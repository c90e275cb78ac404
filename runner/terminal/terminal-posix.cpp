// The terminal's platform side on POSIX systems: no console attributes
// exist, so without a capability entry the output stays raw.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runner/terminal/color_terminal.h"
#include "runner/terminal/console_attribute_terminal.h"
#include "runner/terminal/terminfo_database.h"

namespace runner::terminal {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::unique_ptr<Console> open_stdout_console() { return nullptr; }

std::optional<std::filesystem::path> user_home_directory(const EnvLookup& env) {
  std::optional<std::string> home = env("HOME");
  if (!home) return std::nullopt;
  return path_from_bytes(*home);
}

std::filesystem::path path_from_bytes(std::string_view bytes) {
  return std::filesystem::path(std::string(bytes));
}

Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; the type is
  // then taken from the open file itself, so nothing can swap it between a
  // look and the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemError::from_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status;
  if (::fstat(fd, &status) != 0) return SystemError::from_errno(errno);
  if (!S_ISREG(status.st_mode)) {
    return SystemError::with_text(ErrorKind::invalid_input,
                                  "not a regular file");
  }
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemError::from_errno(errno);
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > max_bytes) {
      return SystemError::with_text(ErrorKind::invalid_data, "file too large");
    }
  }
}

}  // namespace runner::terminal
