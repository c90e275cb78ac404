/*
 * Turns Windows error codes into an error kind and a UTF-8 message. last_os_error goes through
 * from_system_code, which hands the code, kind and text to os_error. errno_text stands apart: it
 * serves the C runtime's errno values, a different set of numbers, and so does not ask
 * FormatMessageW.
 */
#ifdef _WIN32

#include <cstdio>
#include <cstring>

#include "runner/system_error.h"
#include "runner/utf16.h"
#include "runner/win32.h"

namespace runner {

namespace {

// Folds several codes into one kind; the exact number is not lost, because from_system_code stores
// it beside the kind. A code without a case becomes `other`.
ErrorKind kind_from_windows_code(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::already_exists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:  // what Wine reports for a reader gone
      return ErrorKind::broken_pipe;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::invalid_input;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::out_of_memory;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::directory_not_empty;
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_directory;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::read_only_filesystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::storage_full;
    case ERROR_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::resource_busy;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return ErrorKind::unsupported;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::interrupted;
    case ERROR_HANDLE_EOF:
      return ErrorKind::unexpected_eof;
    default:
      return ErrorKind::other;
  }
}

// The system's message for `code` in UTF-8, without the line break that
// ends it.
std::string windows_code_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address into `buffer`, hence
  // the cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves sequences
  // such as %1 as they are, since no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::u16string_view wide(reinterpret_cast<const char16_t*>(buffer), length);
    while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' ||
                             wide.back() == u' ')) {
      wide.remove_suffix(1);
    }
    text = utf8_from_utf16(wide);
  }
  if (buffer != nullptr) LocalFree(buffer);
  // Reached when the lookup fails, and also when the message held nothing but line breaks and
  // spaces.
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace

std::string errno_text(int code) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, code) != 0) {
    std::snprintf(buffer, sizeof buffer, "Unknown error %d", code);
  }
  return buffer;
}

SystemError SystemError::from_system_code(int code) {
  // The message lookup needs the unsigned form, while the error keeps the signed one: -1 is looked
  // up as 4294967295 but stored as -1.
  const auto windows_code = static_cast<DWORD>(code);
  return os_error(code, kind_from_windows_code(windows_code),
                  windows_code_text(windows_code));
}

SystemError SystemError::last_os_error() {
  // The last error belongs to the calling thread and later API calls may overwrite it, so call
  // this directly after the call that failed.
  return from_system_code(static_cast<int>(GetLastError()));
}

}  // namespace runner

#endif  // _WIN32
