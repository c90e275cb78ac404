// File: e2e/run_process.h
//
// Runs a built executable the way the end-to-end tests need it: with an
// environment given in full, standard input empty, and everything it wrote
// collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct ProcessRun {
  int exit_status = -1;  // -1 when a signal ended the process
  int signal = 0;        // the signal that ended it, else 0
  std::string out;       // standard output
  std::string err;       // standard error
  // What reached the side channel (see run_process), once every process
  // holding it had closed it.
  std::string side_channel;
};

// File descriptor number at which the started process finds the write end
// of the side channel.
inline constexpr int kSideChannelFd = 3;

// Starts `argv` (argv[0] is the executable's path) with exactly the
// variables of `env` ("NAME=value"), waits for it and collects its output.
// A side channel is a pipe whose write end the process and everything it
// starts inherit at kSideChannelFd; run_process returns only when all of
// them have closed it (POSIX; Windows has none, and leaves it empty).
// Aborts the test on a failure to start. On Windows a status is the
// process's exit code, a crash's 0xC0000005 included, and `signal` is 0.
//
// start_process, finish_process and drain_and_wait are POSIX only.
ProcessRun run_process(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env);

// run_process with standard error on standard output's pipe, as a terminal
// shows both: everything arrives in `out`, in the order written.
ProcessRun run_process_merged(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

// A process that start_process has started and nobody has waited for yet,
// with the read ends of its standard output and error and of the side
// channel. A test may read from them, or close one and set it to -1.
struct StartedProcess {
  int pid = -1;
  int out = -1;
  int err = -1;
  int side_channel = -1;
};

// The first half of run_process: starts the process and returns at once.
// With `own_group` it leads a process group of its own, as a job that a
// shell starts does.
StartedProcess start_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             bool own_group = false);

// The second half: collects what is left to read on the streams that are
// still open, then waits for the process.
ProcessRun finish_process(const StartedProcess& process);

// The variables ("NAME=value") that make `dir` the temporary directory of
// a started process: TMPDIR on POSIX, TMP and TEMP on Windows.
std::vector<std::string> temp_dir_environment(const std::filesystem::path& dir);

// Ends the test binary with "<who>: <what>: <errno text>" on stderr: for
// failures of the operating system that leave a test nothing to check.
[[noreturn]] void die_with_errno(const char* who, const char* what);

// Pointers to the texts' bytes followed by a null pointer, as exec takes
// them; the texts must outlive the result.
inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A read end of a started process's output and where its bytes go; a
// negative `fd` stands for a stream that is not there.
struct OutputStream {
  int fd = -1;
  std::string* bytes = nullptr;
};

// Reads every stream until it ends, closing each, then waits for process
// `pid` and returns its wait status. Aborts the test on a failed wait.
int drain_and_wait(int pid, std::vector<OutputStream> streams);

}  // namespace e2e
