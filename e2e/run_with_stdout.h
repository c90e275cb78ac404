// File: e2e/run_with_stdout.h
//
// Runs a built executable with a standard output that a plain pipe cannot
// stand for: a terminal, a closed descriptor, or a pipe whose reader has
// gone. The process starts with the default action for SIGPIPE whatever the
// test process does with it, so a write into a gone reader's pipe kills it
// unless it takes care of that itself.
#pragma once

#include <string>
#include <vector>

namespace e2e {

enum class StdoutKind {
  terminal,     // the slave side of a new pseudo-terminal in raw mode, so
                // the bytes read back are the bytes written
  closed,       // descriptor 1 not open at all
  reader_gone,  // a pipe whose read end was closed before the start
};

struct StdoutRun {
  int exit_status = -1;  // -1 when a signal ended the process
  int signal = 0;        // the signal that ended it, else 0
  std::string out;       // what reached the terminal; empty for the others
  std::string err;       // standard error, through a pipe
};

// Starts `argv` (argv[0] is the executable's path) with exactly the
// variables of `env` ("NAME=value"), standard input empty and standard
// output as `kind` says, waits for it and collects its output. Aborts the
// test on a failure to start.
StdoutRun run_with_stdout(StdoutKind kind, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env);

}  // namespace e2e
