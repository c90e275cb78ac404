#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the C runtime's handle functions use its types.
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <algorithm>

#include "platform.h"

namespace morl {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace

void prepare_standard_streams() {
  // Text mode would write "\r\n" for every "\n" and stop reading input at
  // a Ctrl-Z byte.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const std::wstring wide_name(name,
                               name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_home() {
  return env_path("USERPROFILE");
}

std::error_code read_standard_input(std::string* data) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return {};
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      // The writer closing its end of a pipe is the end of the input.
      if (GetLastError() == ERROR_BROKEN_PIPE) return {};
      return last_error();
    }
    if (got == 0) return {};
    data->append(buffer, got);
  }
}

std::error_code write_new_file_synced(const std::filesystem::path& path,
                                      std::string_view data) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return last_error();
  }
  std::error_code error;
  while (!data.empty() && !error) {
    const auto size = static_cast<DWORD>(
        std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), size, &written, nullptr)) {
      error = last_error();
    } else {
      data.remove_prefix(written);
    }
  }
  // Without the flush a crash after the rename that publishes the file
  // could leave an empty message behind its final name.
  if (!error && !FlushFileBuffers(file)) error = last_error();
  if (!CloseHandle(file) && !error) error = last_error();
  if (error) DeleteFileW(path.c_str());
  return error;
}

unsigned long process_id() { return GetCurrentProcessId(); }

std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

std::error_code remove_tree(const std::filesystem::path& path) {
  // Windows will not delete a read-only file; clear the attribute first.
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(path, error), end;
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    error.clear();
  }
  for (; !error && it != end; it.increment(error)) {
    const DWORD attributes = GetFileAttributesW(it->path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(it->path().c_str(),
                         attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
  }
  error.clear();
  std::filesystem::remove_all(path, error);
  return error;
}

}  // namespace morl

#endif  // _WIN32
