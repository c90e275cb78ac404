// File: tests/suite_os.h
//
// The operating-system services the golden suite needs beyond the standard
// library: starting a tool with its three standard streams on pipes and
// collecting what it did, and creating a directory that only its owner may
// enter. Errors come back as values; the suite turns them into failures.
//
// Example:
//   ToolCommand command{"bash", {"-c", "echo hi"}, {{"HOME", "/tmp/x"}}, ""};
//   runner::Result<ToolResult> result = run_captured(command);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/byte_blocks.h"
#include "runner/shell_quote.h"
#include "runner/system_error.h"

namespace golden {

// Raw bytes a process wrote, kept apart from text so that failures show them
// as a list of byte values. They stay in the blocks the pipe was read into:
// a tool may write hundreds of megabytes.
struct Bytes {
  runner::ByteBlocks data;
  bool operator==(const Bytes&) const = default;
};

// A process to start: the program (a bare name is looked up in PATH), its
// arguments after the program name, and variables set on top of the
// environment this process inherited, in order; and how messages name the
// run, such as "morl.sh list" (empty: no name).
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string label;
};

// The program and its arguments on one line, each as a POSIX shell would
// take it back: what a case waits for while the tool runs, named when an
// interruption cuts the case short (runner/case_activity.h).
inline std::string tool_command_text(const ToolCommand& command) {
  std::string text = runner::shell_word(command.program);
  for (const std::string& arg : command.args) {
    text += ' ';
    text += runner::shell_word(arg);
  }
  return text;
}

// What one run did.
struct ToolResult {
  std::optional<int> exit_code;  // absent when a signal ended the process
  int signal = 0;                // the signal that ended it, else 0
  Bytes stdout_bytes;
  Bytes stderr_bytes;
  std::string label;  // the command's label, as ToolCommand has it
};

// The moment by which a run must be over, and the case's limit that set it
// (for the error's text).
struct ToolDeadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::seconds limit;
};

// Starts `command` with an empty standard input and both outputs on pipes,
// waits for it, and returns once the process has ended and both pipes are
// closed by every process that held them. Errors: the process could not be
// started (for example not_found for a missing program), or the wait failed.
// Safe to call from several threads at once: no run's pipes reach another
// run's process.
//
// With a `deadline`, a run not over by then is ended with everything the
// tool started (its process group, and on Linux whatever descends from it,
// holds its pipes or was left by it with its variables, all stopped before
// any is killed; on Windows its job), and the wait fails with a timed_out
// error that tells a tool that did not end from one that ended while
// something it started still held its output (case_deadline.h). A tool
// that ended as the deadline came, with nothing holding its output, has
// finished in time. Under an output limit (case_output_limit()), a run
// whose two outputs together pass it is ended the same way and fails with
// an out_of_memory error, and so does one whose output no memory is left
// to keep, whatever the limit.
runner::Result<ToolResult> run_captured(
    const ToolCommand& command, const std::optional<ToolDeadline>& deadline);

// The same, under the deadline of the case that calls it, if it has one
// (case_deadline.cpp). Once that deadline has passed, fails at once.
runner::Result<ToolResult> run_captured(const ToolCommand& command);

// Creates the directory `path` (its parent must exist) with access for its
// owner only. Fails with already_exists when the name is taken.
runner::Status create_private_directory(const std::string& path);

// The system's directory for temporary files.
std::string system_temp_dir();

// The whole content of the file at `path`, itself or at the end of its
// links. Anything else than a regular file is refused without being opened
// (opening a device may act on it, a pipe waits for a writer): a directory
// with the system's own error for reading one, anything else (a device, a
// pipe, a socket) with an invalid_input error of kNotRegularText. On
// Windows, where devices and pipes have no place among the files, a path
// that still leads to one is refused so once it is open, before anything
// is read.
runner::Result<std::string> read_file(const std::string& path);
inline constexpr std::string_view kNotRegularText = "it is not a regular file";

// Creates the file at `path`, or empties it, and writes `bytes`.
runner::Status write_file(const std::string& path, std::string_view bytes);
// The same, piece by piece from the blocks.
runner::Status write_file(const std::string& path,
                          const runner::ByteBlocks& bytes);

// Gives the file `written` the owner and group of the file `model`, as far
// as this process may set them: root may set both, another user a group
// of its own. What it may not set stays as `written` has it, without an
// error; no `model` (a new golden file), nothing to do. Nothing happens on
// Windows, where a new file's owner is the one who makes it.
runner::Status keep_owner(const std::string& model, const std::string& written);

// Files opened by these functions are closed before they return and are
// never inherited by a tool that another thread starts meanwhile.

}  // namespace golden
