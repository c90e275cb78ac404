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
  note_written(fd, bytes);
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

bool stdout_meets_stderr() {
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  const auto err = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  if (out == INVALID_HANDLE_VALUE || out == nullptr ||
      err == INVALID_HANDLE_VALUE || err == nullptr) {
    return false;
  }
  if (out == err) return true;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && GetConsoleMode(err, &mode)) return true;
  if (GetFileType(out) != FILE_TYPE_DISK ||
      GetFileType(err) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION out_file{};
  BY_HANDLE_FILE_INFORMATION err_file{};
  return GetFileInformationByHandle(out, &out_file) &&
         GetFileInformationByHandle(err, &err_file) &&
         out_file.dwVolumeSerialNumber == err_file.dwVolumeSerialNumber &&
         out_file.nFileIndexHigh == err_file.nFileIndexHigh &&
         out_file.nFileIndexLow == err_file.nFileIndexLow;
}

}  // namespace runner

#endif  // _WIN32
