#ifdef _WIN32

#include "runner/win32.h"
// windows.h first: the C runtime's handle functions use its types.
#include <io.h>

#include <algorithm>

#include "runner/raw_write.h"

namespace runner {

// The C runtime's descriptor stands for a handle, which gets the bytes as
// they are: the runtime's text mode would turn "\n" into "\r\n". Windows
// has no signal for a vanished reader; the failed write is the error.
bool write_all(int fd, std::string_view bytes, int* system_code) {
  const auto fail = [&](DWORD code) {
    if (system_code != nullptr) *system_code = static_cast<int>(code);
    return false;
  };
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return fail(ERROR_INVALID_HANDLE);
  }
  constexpr std::size_t kLargestWrite = 1u << 30;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) {
      return fail(GetLastError());
    }
    if (written == 0) return fail(0);
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace runner

#endif  // _WIN32
