/*
 * Carries out the fake tool's system calls on Windows through the wide-character API, turning text
 * into UTF-8 on the way in. Streams are used as raw handles, so "\n" is not changed to "\r\n" and
 * output is not buffered in the process. A lingering child is this executable started again with
 * inherited standard handles.
 */
#ifdef _WIN32

#include "runner/win32.h"
// windows.h first: the shell header depends on its types.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "e2e/fake_morl_os.h"
#include "runner/utf16.h"

namespace e2e::fake {

namespace {

// wchar_t is 16 bits wide on Windows, so the cast keeps the code units. The text must end in a
// null.
std::string utf8(const wchar_t* text) {
  return runner::utf8_from_utf16(reinterpret_cast<const char16_t*>(text));
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line
  // carries every name whole.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  // The array and its strings are one allocation, so they are freed together, after the copies are
  // made.
  LocalFree(wide);
  return args;
}

std::string program_name(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string name = count > 0 ? utf8(wide[0]) : "";
  LocalFree(wide);
  return name;
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

std::optional<std::string> env(const char* name) {
  const std::u16string wide_name = runner::utf16_from_utf8(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  // With no buffer, the call returns the size including the final null; the second call returns
  // the length without it. For "abc" that is 4, then 3, and the resize drops the null.
  const DWORD size = GetEnvironmentVariableW(key, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(key, value.data(), size);
  value.resize(length);
  return utf8(value.c_str());
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  // Entries follow one another, each with its own null, and an empty one ends the block.
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += wcslen(entry) + 1) {
    // Entries such as "=C:=C:\..." are the system's own.
    if (*entry != L'=') entries.push_back(utf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

void write_stream(int stream, std::string_view bytes) {
  const HANDLE handle =
      GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    // At most 1 MiB a call, which also keeps the size within a DWORD; 2.5 MiB takes at least three
    // writes.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &wrote, nullptr) ||
        wrote == 0) {
      return;
    }
    bytes.remove_prefix(wrote);
  }
}

std::optional<std::string> read_line() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  char c = 0;
  for (;;) {
    DWORD got = 0;
    // A pipe whose writer has closed makes ReadFile fail, which counts as the end of input here.
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
      if (line.empty()) return {};
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

std::filesystem::path own_executable() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(),
                                            static_cast<DWORD>(name.size()));
    // A path that does not fit fills the whole buffer, so a length equal to the size means it was
    // cut; the buffer then doubles, from 260 to 520 and so on.
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

void start_child(const char* marker, std::uint64_t milliseconds) {
  const std::wstring exe = own_executable().wstring();
  // The quotes keep a path with blanks one argument. The string is not const because
  // CreateProcessW may write to its command line.
  std::wstring line = L"\"" + exe + L"\" " +
                      std::wstring(marker, marker + std::strlen(marker)) +
                      L" " + std::to_wstring(milliseconds);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle :
       {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    // Passing TRUE for inheritance below covers only handles marked inheritable, so the standard
    // ones are marked first.
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process)) {
    // The child runs on alone: its handles close here.
    const runner::UniqueHandle child(process.hProcess);
    const runner::UniqueHandle child_thread(process.hThread);
  }
}

void crash(int) {
  // Ends the process at once, without the orderly shutdown of ExitProcess, which follows only so
  // that the function cannot return.
  TerminateProcess(GetCurrentProcess(), 0xC0000005);
  ExitProcess(0xC0000005);
}

}  // namespace e2e::fake

#endif  // _WIN32
