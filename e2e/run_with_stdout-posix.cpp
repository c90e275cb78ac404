#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "e2e/run_process.h"
#include "e2e/run_with_stdout.h"

namespace e2e {

namespace {

[[noreturn]] void die(const char* what) {
  die_with_errno("run_with_stdout", what);
}

void set_close_on_exec(int fd) {
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) die("fcntl");
}

// Opens a pseudo-terminal whose slave passes bytes through unchanged: no
// line-feed translation, no echo.
void open_raw_terminal(int& master, int& slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    die("openpty");
  }
  set_close_on_exec(master);
  set_close_on_exec(slave);
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) die("tcgetattr");
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) die("tcsetattr");
}

}  // namespace

StdoutRun run_with_stdout(StdoutKind kind, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) die("pipe2");
  int master = -1;
  int child_stdout = -1;  // the parent's copy of what becomes descriptor 1
  if (kind == StdoutKind::terminal) {
    open_raw_terminal(master, child_stdout);
  } else if (kind == StdoutKind::reader_gone) {
    int gone[2];
    if (pipe2(gone, O_CLOEXEC) != 0) die("pipe2");
    close(gone[0]);
    child_stdout = gone[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  if (child_stdout >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child_stdout, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // An ignored or blocked SIGPIPE would survive the exec and hide a process
  // that leaves it at its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = env;
  std::vector<char*> argv_pointers = pointers(argv_texts);
  std::vector<char*> env_pointers = pointers(env_texts);
  pid_t pid = -1;
  errno = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                      argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (errno != 0) die(argv[0].c_str());
  close(err[1]);
  // Once the child holds the only slave, reading the master ends (EIO) when
  // the child and everything it started have closed it.
  if (child_stdout >= 0) close(child_stdout);

  StdoutRun run;
  const int status =
      drain_and_wait(pid, {{err[0], &run.err}, {master, &run.out}});
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace e2e
