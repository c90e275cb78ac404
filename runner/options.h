// File: runner/options.h
//
// The runner's command line: `RunOptions` and `parse_command_line`, which
// turns the argument list into options, the help text, an option error, or a
// stop of the process (a malformed environment variable).
//
// Example:
//   ParseResult parsed = parse_command_line(args, process_env);
//   if (auto* options = std::get_if<RunOptions>(&parsed)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/environment.h"
#include "runner/option_table.h"
#include "runner/report/format_choice.h"
#include "runner/system_error.h"
#include "runner/terminal/color_choice.h"
#include "runner/time_limits.h"

namespace runner {

// Names of the environment variables that stand in for options.
inline constexpr const char* kUnstableVariable = "RUNNER_UNSTABLE";
inline constexpr const char* kNoCaptureVariable = "RUNNER_NOCAPTURE";
inline constexpr const char* kShuffleVariable = "RUNNER_SHUFFLE";
inline constexpr const char* kShuffleSeedVariable = "RUNNER_SHUFFLE_SEED";

enum class IgnoredMode { normal, include, only };
// The --format and --color values, owned by the layers that act on them.
using report::FormatChoice;
using terminal::ColorChoice;

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;  // the free arguments, in order
  bool exact = false;
  std::vector<std::string> skip;  // each --skip value, in order
  IgnoredMode ignored_mode = IgnoredMode::normal;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;  // stored; changes nothing here
  bool run_benchmarks = false;
  bool run_cases = true;  // false exactly for --bench without --test
  std::optional<std::string> logfile;
  bool no_capture = false;
  ColorChoice color = ColorChoice::automatic;
  FormatChoice format = FormatChoice::pretty;
  bool show_output = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> test_threads;  // never 0
  std::optional<TimeSettings> time_settings;
  bool fail_fast = false;
};

// --help was given: `text` is the whole help, to be written to standard
// output; the process then ends with status 0.
struct HelpRequested {
  std::string text;
};

// A wrong command line: run control writes "error: " + message to standard
// error and ends with status 101.
struct OptionError {
  std::string message;
};

// Written to standard error (without a line break) when --logfile is given
// and parsing otherwise succeeded.
struct ParsedOptions {
  RunOptions options;
  bool logfile_warning = false;
};

// The outcomes of parsing; a `ProcessStop` is a malformed environment
// variable found while parsing.
using ParseResult =
    std::variant<ParsedOptions, HelpRequested, OptionError, ProcessStop>;

// Parses `args` (the program path first; may be empty) against the runner's
// option table. Reads environment variables through `env` only where the
// command line asks for them.
ParseResult parse_command_line(const std::vector<std::string>& args,
                               const EnvLookup& env);

// The same against `table`, which holds each OptionId once, in any order.
ParseResult parse_command_line(const std::vector<std::string>& args,
                               const EnvLookup& env,
                               const std::vector<OptionSpec>& table);

// The deprecation warning for --logfile, written without a line break.
inline constexpr const char* kLogfileWarning =
    "warning: `--logfile` is deprecated";

}  // namespace runner
