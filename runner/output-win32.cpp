#ifdef _WIN32

#include "runner/win32.h"
// windows.h first: the C runtime's handle functions use its types.
#include <io.h>

#include <algorithm>

#include "runner/output.h"

namespace runner {

// The C runtime's descriptor stands for a handle, which gets the bytes as
// they are: the runtime's text mode would turn "\n" into "\r\n". Windows
// has no signal for a vanished reader; the failed write is the error.
Status FdOutput::write(std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return SystemError::from_system_code(ERROR_INVALID_HANDLE);
  }
  constexpr std::size_t kLargestWrite = 1u << 30;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) {
      return SystemError::last_os_error();
    }
    if (written == 0) {
      return SystemError::with_text(ErrorKind::write_zero,
                                    "failed to write whole buffer");
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace runner

#endif  // _WIN32
