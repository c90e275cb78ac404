// File: tests/golden_files.h
//
// The golden files of the suite, kept under the project directory in
// tests/golden/morl/: reading them, the text of an exit-code file, and the
// update mode.
//
// With GOLDEN_UPDATE=1 (or force) in the environment, a mismatch with a
// golden file, or a missing one, becomes a rewrite of that file with what
// the tool did. A case collects its rewrites in its CaseUpdates while it
// runs and writes them only when its body has passed every other check, so
// a tool that did not complete, a missing marker or an unreadable file
// leaves the case's golden files as they were. A golden file that is a link
// stays one: the file at the end of its links is rewritten. A golden file
// that is not a regular file, itself or at the end of its links, is never
// opened: its read fails (read_file).
//
// Example:
//   CaseUpdates updates;
//   body();  // its checks find `updates` through CaseUpdates::current()
//   if (std::optional<UpdateFailure> failure = updates.write_all()) ...
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/byte_blocks.h"
#include "runner/system_error.h"
#include "tests/sandbox.h"
#include "tests/suite_os.h"

namespace golden {

// The directory of the golden files.
Path golden_dir();

// How a golden file is read: to verify a case against it, or to update it,
// when a missing file is no error and an exit-code file need not be text (a
// file that holds no exit code differs from every code).
enum class Reading { verify, update };
enum class Content { text, bytes };

// The bytes of golden file `path`; none when updating finds no file. Text
// that is not UTF-8 is an invalid_data error when verifying.
runner::Result<std::optional<std::string>> read_golden(const Path& path,
                                                       Reading reading,
                                                       Content content);

// `text` (valid UTF-8) without the characters of the Unicode White_Space
// property at either end. U+FEFF, the byte-order mark, is not one of them.
std::string_view trim_white_space(std::string_view text);

// Why a text is not an exit code.
struct ExitCodeParseError {
  enum class Kind {
    empty,
    invalid_digit,
    positive_overflow,
    negative_overflow
  };
  Kind kind;

  // ExitCodeParseError { kind: InvalidDigit }
  std::string debug() const;
};

// An exit code parsed from text, or why it could not be.
using ParsedExitCode = runner::Result<int, ExitCodeParseError>;

// Reads `text` as an optional sign, then decimal digits only, within the
// signed 32-bit range. The characters are taken from left to right and the
// first problem found is the error.
ParsedExitCode parse_exit_code(std::string_view text);

// The exit code that the bytes of an exit-code file hold when they are
// UTF-8 and, trimmed, an exit code; else none.
std::optional<int> recorded_exit_code(std::string_view bytes);

// True when the tool did not end by itself: a signal ended it, or on
// Windows an unhandled exception or an end from outside left an error
// status as its exit code.
bool ended_abnormally(const ToolResult& result);

// `bytes` with each byte that is no part of a well-formed UTF-8 sequence,
// and each control character, written as \xNN: how the suite's messages
// show a setting's value.
std::string escape_non_text(std::string_view bytes);

// True when `args` run cases: neither a listing, nor the help, nor a wrong
// command line, which all behave as without the suite's variables.
bool runs_cases(const std::vector<std::string>& args);

// Stops the run before any case, with a failure report at `where`:
// "<variable> is `<value>`, should be <should_be>." The value's bytes that
// are not text are shown as \xNN.
[[noreturn]] void refuse_setting(std::string_view variable,
                                 std::string_view value,
                                 std::string_view should_be,
                                 std::source_location where);

// Reads GOLDEN_UPDATE for a run of `args`. Only a command line that runs
// cases reads it: the help, a listing and a wrong command line behave as
// without it. A value other than empty, `0`, `1` or `force` stops the run,
// also one that is not text, with a failure report at `where`; `1` under CI
// only verifies, with a warning. Called once, before any case thread starts.
void settle_update_mode(const std::vector<std::string>& args,
                        std::source_location where);

// Reads GOLDEN_DIFF for a run of `args`, as settle_update_mode reads
// GOLDEN_UPDATE: unset, empty or `0` leaves it off, `1` turns it on, and any
// other value stops the run with a failure report at `where`. Only a command
// line that runs cases reads it. Called once, before any case thread starts.
void settle_diff_mode(const std::vector<std::string>& args,
                      std::source_location where);

// True when GOLDEN_DIFF=1: a failed standard-output comparison, and an
// update's announcement, carry the difference between the golden file and
// the tool's output (golden_diff.h).
bool diff_mode();

// How messages name golden file `file`: "tests/golden/morl/<file>",
// relative to the project directory.
std::string golden_file_text(std::string_view file);

// One golden file that a case rewrites once its body has passed.
struct GoldenWrite {
  std::string file;  // name in the golden directory
  runner::ByteBlocks bytes;
  std::optional<std::string> before;  // what the old file held; none: new
  std::string now;                    // what the new file holds
  std::source_location where;         // the check that asked for the write
  std::string difference;  // lines that follow the announcement, or empty
};

// Why a rewrite failed, to be raised at the check that asked for it.
struct UpdateFailure {
  std::source_location where;
  std::string message;
};

// The golden files one case rewrites. Lives on the case's thread for the
// length of its body; the checks find it through `current()`.
class CaseUpdates {
 public:
  CaseUpdates() : outer_(std::exchange(current_, this)) {}
  ~CaseUpdates() { current_ = outer_; }
  CaseUpdates(const CaseUpdates&) = delete;
  CaseUpdates& operator=(const CaseUpdates&) = delete;

  // The innermost CaseUpdates of this thread; there must be one.
  static CaseUpdates& current() { return *current_; }

  // A tool run of the case did not complete: its golden files stay as they
  // are, and its checks verify.
  void block() { blocked_ = true; }
  bool accepts_updates() const;
  void add(GoldenWrite write) { writes_.push_back(std::move(write)); }

  // Writes each file to a new file beside it with the old file's
  // permission bits, then renames every one over its old file, announcing
  // each in a note of the case (its line, then its `difference`). Once the end
  // of the process has begun no file is renamed: that is a failure too. A
  // failure removes the new files not yet renamed and comes back for the check
  // that asked for the write; the old file stays.
  [[nodiscard]] std::optional<UpdateFailure> write_all() const;

 private:
  static thread_local CaseUpdates* current_;
  CaseUpdates* outer_;
  std::vector<GoldenWrite> writes_;
  bool blocked_ = false;
};

}  // namespace golden
