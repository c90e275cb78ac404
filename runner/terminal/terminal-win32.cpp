// The terminal's platform side on Windows: the console that standard output
// belongs to, the pseudo-terminal pipes of the msys and cygwin terminal
// emulators, and the user's profile directory.
#include "runner/win32.h"
// windows.h first: the shell header depends on its types.
#include <shlobj.h>

#include <array>
#include <string>
#include <string_view>

#include "runner/terminal/color_terminal.h"
#include "runner/terminal/console_attribute_terminal.h"
#include "runner/terminal/terminfo_database.h"

namespace runner::terminal {

namespace {

class StdoutConsole final : public Console {
 public:
  // `handle` is the process's standard output; not owned, never closed.
  explicit StdoutConsole(HANDLE handle) : handle_(handle) {}

  std::optional<std::uint16_t> query_attributes() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_, &info)) return std::nullopt;
    return static_cast<std::uint16_t>(info.wAttributes);
  }

  void set_attributes(std::uint16_t attributes) override {
    // Fails when standard output is a file or a pipe; the text then simply
    // stays uncoloured.
    SetConsoleTextAttribute(handle_, attributes);
  }

 private:
  HANDLE handle_;
};

// Whether `handle` is the pipe that the msys or cygwin terminal emulators
// give a program as its terminal: its name ends in "msys-...-pty..." or
// "cygwin-...-pty...".
bool is_emulator_pty_pipe(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
  // Room for the record and a name of MAX_PATH characters; a longer name
  // makes the query fail, which counts as no terminal.
  constexpr std::size_t kBufferSize =
      sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR);
  alignas(FILE_NAME_INFO) std::array<unsigned char, kBufferSize> buffer{};
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                    static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  std::size_t backslash = name.rfind(L'\\');
  if (backslash != std::wstring_view::npos) name.remove_prefix(backslash + 1);
  bool emulator = name.starts_with(L"msys-") || name.starts_with(L"cygwin-");
  return emulator && name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace

bool stdout_is_terminal() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return true;
  return is_emulator_pty_pipe(handle);
}

std::unique_ptr<Console> open_stdout_console() {
  // Even without a console (output redirected) this is a console whose
  // queries fail: the terminal then keeps its white-on-black defaults.
  return std::make_unique<StdoutConsole>(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::filesystem::path path_from_bytes(std::string_view bytes) {
  return path_from_utf8(bytes);
}

std::optional<std::filesystem::path> user_home_directory(const EnvLookup& env) {
  if (std::optional<std::string> profile = env("USERPROFILE")) {
    return path_from_utf8(*profile);
  }
  PWSTR folder = nullptr;
  std::optional<std::filesystem::path> home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) {
    home = std::filesystem::path(folder);
  }
  // Freed whether or not the query succeeded, as the call requires.
  CoTaskMemFree(folder);
  return home;
}

Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes) {
  // Opening a pipe or a device does not wait; only reads could, and they
  // are made only on a file on disk. A directory does not open without
  // backup semantics.
  const UniqueHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return SystemError::with_text(ErrorKind::not_found, "cannot open");
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return SystemError::with_text(ErrorKind::invalid_input,
                                  "not a regular file");
  }
  std::string bytes;
  std::array<char, 4096> chunk;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()),
                  &got, nullptr)) {
      return SystemError::bare(ErrorKind::other);
    }
    if (got == 0) return bytes;
    bytes.append(chunk.data(), got);
    if (bytes.size() > max_bytes) {
      return SystemError::with_text(ErrorKind::invalid_data, "file too large");
    }
  }
}

}  // namespace runner::terminal
