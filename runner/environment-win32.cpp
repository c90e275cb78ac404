#ifdef _WIN32

#include "runner/environment.h"
#include "runner/utf16.h"
#include "runner/win32.h"

namespace runner {

// The wide environment holds the values as they are; the narrow one of the
// C runtime has them in the ANSI code page. A lone surrogate stays
// ill-formed, so process_env takes such a value as absent.
std::optional<std::string> process_env_bytes(const std::string& name) {
  const std::u16string wide_name = utf16_from_utf8(name);
  const auto* name_pointer =
      reinterpret_cast<const wchar_t*>(wide_name.c_str());
  std::u16string value(64, u'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(
        name_pointer, reinterpret_cast<wchar_t*>(value.data()),
        static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_utf16(value);
    }
    // Too small: `length` counts the terminating null as well.
    value.resize(length);
  }
}

}  // namespace runner

#endif  // _WIN32
