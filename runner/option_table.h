// File: runner/option_table.h
//
// The runner's options as one table, the source of both the command-line
// scan (runner/options.cpp) and the help text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Each option of the runner, by what it is; parsing asks for options by
// these, never by name.
enum class OptionId {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_should_panic,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  unstable_features,  // -Z
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  nocapture,
};
inline constexpr std::size_t kOptionCount =
    static_cast<std::size_t>(OptionId::nocapture) + 1;

struct OptionSpec {
  OptionId id;
  char short_name = 0;              // 0 when the option has no short form
  std::string_view long_name = {};  // without dashes; empty when none
  std::string_view hint = {};       // the value's hint; empty for a flag
  bool unstable_only = false;       // accepted only with -Z unstable-options
  bool listed = true;               // shown in the help
  bool repeatable = false;          // may be given more than once
  std::string description;          // help text; '\n' separates its lines

  bool takes_value() const { return !hint.empty(); }
  // How messages name the option: its long name, else its short character.
  std::string name() const;
};

// Every option once, in the order of the help listing, followed by the
// unlisted ones. The repetition check and the unstable-option check walk
// the options in this order.
std::vector<OptionSpec> option_table();

// The whole help for `program`, laid out from `table`.
std::string help_text(std::string_view program,
                      const std::vector<OptionSpec>& table);

}  // namespace runner
