/*
 * Starts a child with posix_spawn and collects its output through three pipes: standard output,
 * standard error and the side channel. start_process makes the pipes and hands their read ends to
 * the caller in a StartedProcess; finish_process passes them to drain_and_wait, which reads the
 * streams to their end and only then reaps the child. run_process chains the two halves, and
 * run_process_merged does the same through a shell.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "e2e/run_process.h"

namespace e2e {

namespace {

[[noreturn]] void die(const char* what) { die_with_errno("run_process", what); }

}  // namespace

// Reads errno as it stands, so call it before anything else can change it.
void die_with_errno(const char* who, const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", who, what, std::strerror(errno));
  std::abort();
}

std::vector<std::string> temp_dir_environment(
    const std::filesystem::path& dir) {
  return {"TMPDIR=" + dir.string()};
}

ProcessRun run_process(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env) {
  return finish_process(start_process(argv, env));
}

ProcessRun run_process_merged(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  // The first element becomes $0 and the rest "$@", so {"tool", "a b"} runs tool with the single
  // argument "a b". exec replaces the shell, so the status or signal collected is the tool's own.
  shell.insert(shell.end(), argv.begin(), argv.end());
  return run_process(shell, env);
}

StartedProcess start_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             bool own_group) {
  int out[2], err[2], side[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(side, O_CLOEXEC) != 0) {
    die("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added, so closing the higher descriptors must come
  // last: earlier, it could close pipe ends that dup2 has yet to copy.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, side[1], kSideChannelFd);
  // Whatever this test process inherited stays out of the child, so the
  // descriptors a tool sees are the suite's doing alone.
  posix_spawn_file_actions_addclosefrom_np(&actions, kSideChannelFd + 1);

  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = env;
  std::vector<char*> argv_pointers = pointers(argv_texts);
  std::vector<char*> env_pointers = pointers(env_texts);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno; storing it there lets die print the
  // reason.
  errno = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                      argv_pointers.data(), env_pointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (errno != 0) die(argv[0].c_str());
  // A write end left open here would keep its pipe from ending, and drain_and_wait would never
  // return.
  close(out[1]);
  close(err[1]);
  close(side[1]);
  return {pid, out[0], err[0], side[0]};
}

// Call this once per process: the descriptors get closed, while `process` still holds their
// numbers.
ProcessRun finish_process(const StartedProcess& process) {
  ProcessRun run;
  const int status =
      drain_and_wait(process.pid, {{process.out, &run.out},
                                   {process.err, &run.err},
                                   {process.side_channel, &run.side_channel}});
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Polls the streams together, because a child blocked on one full pipe would never end another
// that was read to its end first.
int drain_and_wait(int pid, std::vector<OutputStream> streams) {
  std::size_t open_streams = 0;
  for (const OutputStream& stream : streams) {
    if (stream.fd >= 0) ++open_streams;
  }
  std::vector<pollfd> polled;
  char buffer[65536];
  while (open_streams > 0) {
    polled.clear();
    for (const OutputStream& stream : streams) {
      if (stream.fd >= 0) polled.push_back(pollfd{stream.fd, POLLIN, 0});
    }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    for (const pollfd& ready : polled) {
      if (ready.revents == 0) continue;
      for (OutputStream& stream : streams) {
        if (stream.fd != ready.fd) continue;
        const ssize_t got = read(stream.fd, buffer, sizeof buffer);
        // A read interrupted by a signal changes nothing here; the next round polls the stream
        // again.
        if (got > 0) {
          stream.bytes->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          // End of the stream, or an error such as EIO on a terminal
          // master whose last slave has closed.
          close(stream.fd);
          stream.fd = -1;
          --open_streams;
        }
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return status;
}

}  // namespace e2e
