// One tool run, many times over: through the suite's run_captured, or
// through the least that does the same job (posix_spawn with the three
// standard streams on pipes, both outputs read to their end, waitpid).
//
//   tool_run captured|spawn COUNT PROGRAM [ARG...]

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/suite_os.h"

extern char** environ;

namespace {

// Reads `fd` to its end into `bytes`; false when a read fails.
bool read_some(int fd, std::string& bytes, bool& open) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  open = false;
  return got == 0;
}

bool spawn_once(std::vector<char*>& argv) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);
  std::string out_bytes, err_bytes;
  bool out_open = true, err_open = true;
  while (spawned == 0 && (out_open || err_open)) {
    pollfd polled[2] = {{out_open ? out[0] : -1, POLLIN, 0},
                        {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) break;
    if (polled[0].revents != 0) read_some(out[0], out_bytes, out_open);
    if (polled[1].revents != 0) read_some(err[0], err_bytes, err_open);
  }
  ::close(out[0]);
  ::close(err[0]);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tool_run captured|spawn COUNT PROGRAM...\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  if (mode == "captured") {
    golden::ToolCommand command{argv[3], {argv + 4, argv + argc}, {}, {}};
    for (long i = 0; i < count; ++i) {
      if (!golden::run_captured(command).ok()) return 1;
    }
    return 0;
  }
  if (mode == "spawn") {
    std::vector<char*> program(argv + 3, argv + argc);
    program.push_back(nullptr);
    for (long i = 0; i < count; ++i) {
      if (!spawn_once(program)) return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "tool_run: unknown mode %s\n", argv[1]);
  return 2;
}
