#ifdef _WIN32

#include "runner/win32.h"
// windows.h first: the other system headers depend on its types.
#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "runner/platform.h"
#include "runner/utf16.h"

namespace runner {

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

namespace {

constexpr std::size_t kMaxFrames = 256;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

// `name` demangled when it is a mangled C++ name the compiler's runtime
// knows; DbgHelp gives some names mangled, depending on the debug format.
std::string readable_name(const char* name) {
#if defined(__GNUC__)
  if (name[0] == '_' && name[1] == 'Z') {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
  }
#endif
  return name;
}

// "golden_morl.exe+0x1a2b": the module that holds `address` and the offset
// into it, or the bare address outside every module.
std::string module_and_offset(std::uintptr_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module)) {
    return hex(address);
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::u16string_view name(reinterpret_cast<const char16_t*>(path), length);
  const std::size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  return utf8_from_utf16(name) + "+" +
         hex(address - reinterpret_cast<std::uintptr_t>(module));
}

// DbgHelp serves one thread at a time and is set up once per process.
std::mutex g_symbols_mutex;

bool symbols_ready() {
  static const bool ready = [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

}  // namespace

// Unwinding by the system's unwind tables gives every frame's stack pointer
// after its return as well, which is the canonical frame address the
// failure machinery compares.
std::vector<StackFrame> capture_stack() {
  std::vector<StackFrame> frames;
#if defined(_M_X64) || defined(__x86_64__)
  CONTEXT context;
  RtlCaptureContext(&context);
  while (frames.size() < kMaxFrames && context.Rip != 0) {
    const DWORD64 ip = context.Rip;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function =
        RtlLookupFunctionEntry(ip, &image_base, nullptr);
    // Only leaf functions lack an entry, and this function is none; a frame
    // without one further out means the stack cannot be followed.
    if (function == nullptr) break;
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ip, function, &context,
                     &handler_data, &establisher, nullptr);
    frames.push_back({static_cast<std::uintptr_t>(ip),
                      static_cast<std::uintptr_t>(context.Rsp)});
  }
#else
  void* addresses[kMaxFrames];
  const USHORT count = CaptureStackBackTrace(0, kMaxFrames, addresses, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    frames.push_back({reinterpret_cast<std::uintptr_t>(addresses[i]), 0});
  }
#endif
  // The first frame is this function.
  if (!frames.empty()) frames.erase(frames.begin());
  return frames;
}

std::vector<std::string> describe_frames(
    const std::vector<StackFrame>& frames) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(g_symbols_mutex);
  const bool have_symbols = symbols_ready();
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  for (const StackFrame& frame : frames) {
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (have_symbols &&
        SymFromAddr(GetCurrentProcess(), frame.ip, &displacement, symbol)) {
      lines.push_back(readable_name(symbol->Name) + "+" + hex(displacement));
    } else {
      lines.push_back(module_and_offset(frame.ip));
    }
  }
  return lines;
}

// Besides holding the numbers 0 to 2, the C runtime's standard descriptors
// become binary: its text mode would turn every "\n" that a case or the
// runner writes through them into "\r\n".
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || handle == -2) {
      UniqueHandle placeholder(
          CreateFileW(L"NUL", GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr));
      if (placeholder) {
        const int opened = _open_osfhandle(
            reinterpret_cast<intptr_t>(placeholder.get()), _O_RDONLY);
        if (opened >= 0) {
          placeholder.release();  // the descriptor owns it now
          if (opened != fd) {
            _dup2(opened, fd);
            _close(opened);
          }
        }
      }
    }
    _setmode(fd, _O_BINARY);
  }
}

// Windows has no broken-pipe signal: a write to a vanished reader fails.
void ignore_broken_pipe_signal() {}

// Nor a file-size signal: a write beyond a limit fails.
void ignore_file_size_signal() {}

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(utf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return args;
}

}  // namespace runner

#endif  // _WIN32
