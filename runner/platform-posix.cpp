#ifndef _WIN32

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "runner/platform.h"

namespace runner {

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(::gettid());
}

namespace {

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg) {
  auto* frames = static_cast<std::vector<StackFrame>*>(arg);
  const _Unwind_Ptr ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  frames->push_back({static_cast<std::uintptr_t>(ip),
                     static_cast<std::uintptr_t>(_Unwind_GetCFA(context))});
  return _URC_NO_REASON;
}

// "module(symbol+0x1f) [0x...]" as backtrace_symbols gives it, with the
// symbol demangled when it is one.
std::string readable_symbol(const char* raw) {
  std::string text(raw);
  const std::size_t open = text.find('(');
  const std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos ||
      plus == open + 1) {
    return text;
  }
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
      std::free);
  const std::size_t close = text.find(')', plus);
  const std::string offset = text.substr(
      plus, close == std::string::npos ? std::string::npos : close - plus);
  const std::string name = status == 0 && demangled ? demangled.get() : mangled;
  return name + offset;
}

}  // namespace

std::vector<StackFrame> capture_stack() {
  std::vector<StackFrame> frames;
  _Unwind_Backtrace(collect_frame, &frames);
  // The first frame is this function.
  if (!frames.empty()) frames.erase(frames.begin());
  return frames;
}

std::vector<std::string> describe_frames(
    const std::vector<StackFrame>& frames) {
  std::vector<std::string> lines;
  if (frames.empty()) return lines;
  std::vector<void*> addresses;
  addresses.reserve(frames.size());
  for (const StackFrame& frame : frames) {
    // backtrace_symbols takes the addresses as pointers.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): see above.
    addresses.push_back(reinterpret_cast<void*>(frame.ip));
  }
  std::unique_ptr<char*, void (*)(void*)> symbols(
      ::backtrace_symbols(addresses.data(), static_cast<int>(addresses.size())),
      std::free);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    lines.push_back(symbols ? readable_symbol(symbols.get()[i])
                            : std::to_string(frames[i].ip));
  }
  return lines;
}

void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd` itself here since
    // the lower ones are open by now.
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
  }
}

// std::signal fails only for a signal number that does not exist.
void ignore_broken_pipe_signal() { (void)std::signal(SIGPIPE, SIG_IGN); }

void ignore_file_size_signal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace runner

#endif  // _WIN32
