/*
 * Provides the platform services through POSIX calls, and compiles to nothing on Windows.
 * Interrupted reads and writes are retried, and other failures come back as error codes.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"

namespace morl {
namespace {

// Call it right after the failing call, before errno can change. The generic category lets deliver
// compare the result with std::errc::file_exists.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

void prepare_standard_streams() {}

std::optional<std::filesystem::path> env_path(const char* name) {
  // Nothing in the tool changes its environment.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_home() { return env_path("HOME"); }

std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error;
}

std::error_code read_standard_input(std::string* data) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data->append(buffer, static_cast<std::size_t>(n));
  }
}

std::error_code write_new_file_synced(const std::filesystem::path& path,
                                      std::string_view data) {
  // O_EXCL makes an existing file an error, and mode 0600 keeps the message readable by its owner
  // only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code error;
  while (!data.empty() && !error) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // After an interruption `error` stays unset, so the loop writes the same bytes again.
      if (errno != EINTR) error = last_error();
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Without the sync a crash after the rename that publishes the file could
  // leave an empty message behind its final name.
  if (!error && ::fsync(fd) != 0) error = last_error();
  // Closes in every case, but an earlier error takes precedence.
  if (::close(fd) != 0 && !error) error = last_error();
  // Reached only after this call created the file, so another writer's file is not removed.
  if (error) ::unlink(path.c_str());
  return error;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace morl

#endif  // _WIN32
