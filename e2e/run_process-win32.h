// File: e2e/run_process-win32.h
//
// The start of a process that run_process and run_with_stdout share on
// Windows.
#pragma once

#include <string>
#include <vector>

#include "e2e/run_process.h"

namespace e2e::win32 {

// The standard output a started process gets: a pipe that is read into
// ProcessRun::out (`collect`), or else `handle` as it is (a null handle
// for none). With `merge_stderr`, standard error goes where standard
// output does.
struct StdoutHandle {
  void* handle = nullptr;
  bool collect = false;
  bool merge_stderr = false;
};

// Starts `argv` with exactly the variables of `env`, standard input on NUL,
// standard error collected and standard output as `stdout_handle` says,
// waits for it and returns its exit code and output. Aborts the test on a
// failure to start.
ProcessRun run_with_handles(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env,
                            StdoutHandle stdout_handle);

}  // namespace e2e::win32
