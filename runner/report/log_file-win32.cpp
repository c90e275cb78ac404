#ifdef _WIN32

#include "runner/win32.h"
// windows.h first: the C runtime's handle functions use its types.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <utility>

#include "runner/report/log_file.h"
#include "runner/utf16.h"

namespace runner::report {

Result<LogFile> LogFile::create(const std::string& path) {
  const std::u16string wide = utf16_from_utf8(path);
  // Shared for reading, writing and removal, as a POSIX file is: another
  // process may read the log, or delete it, while the run goes on. The
  // handle is not inheritable, so no tool started meanwhile holds it.
  UniqueHandle handle(
      CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return SystemError::last_os_error();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()),
                                 _O_WRONLY | _O_BINARY);
  if (fd < 0) return SystemError::from_errno(EMFILE);
  handle.release();  // the descriptor owns it now
  return LogFile(fd);
}

LogFile::LogFile(LogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) _close(fd_);
}

}  // namespace runner::report

#endif  // _WIN32
