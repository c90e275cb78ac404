/*
 * Carries out the fake tool's system calls on POSIX, working on file descriptors directly instead
 * of through stdio or iostreams. With no buffer in between, output to both streams keeps the order
 * of the steps and none is lost when the process crashes. A lingering child is the same
 * executable, found by own_executable and spawned with a marker as its first argument.
 */
#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "e2e/fake_morl_os.h"

extern char** environ;

namespace e2e::fake {

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

std::string program_name(int argc, char** argv) {
  return argc > 0 ? argv[0] : "";
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  return std::string(value);
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

void write_stream(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(stream, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // Any other error drops the rest silently; callers are not told.
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::optional<std::string> read_line() {
  std::string line;
  char c = 0;
  for (;;) {
    // One byte at a time, so nothing beyond the line break is taken from later reads.
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without a line break still counts as a line.
      if (line.empty()) return {};
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

std::filesystem::path own_executable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

// Without file actions the child inherits the standard streams, which is how it holds them open. A
// failed spawn is ignored.
void start_child(const char* marker, std::uint64_t milliseconds) {
  std::string exe = own_executable().string();
  std::string mark = marker;
  std::string count = std::to_string(milliseconds);
  char* argv[] = {exe.data(), mark.data(), count.data(), nullptr};
  pid_t pid = -1;
  (void)posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
}

// The default action is restored first, so that an ignored or handled signal still ends the
// process. abort covers signals that do not end it by default.
void crash(int signal) {
  ::signal(signal, SIG_DFL);
  raise(signal);
  std::abort();
}

}  // namespace e2e::fake

#endif  // !_WIN32
