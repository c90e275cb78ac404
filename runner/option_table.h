// File: runner/option_table.h
//
// The runner's options as one table, the source of both the command-line
// scan (runner/options.cpp) and the help text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner {

struct OptionSpec {
  char short_name = 0;         // 0 when the option has no short form
  std::string_view long_name;  // without dashes; empty when there is none
  std::string_view hint;       // the value's hint; empty for a flag
  bool unstable_only = false;  // accepted only with -Z unstable-options
  bool listed = true;          // shown in the help
  std::string description;     // help text; '\n' separates its lines

  bool takes_value() const { return !hint.empty(); }
  // How messages name the option: its long name, else its short character.
  std::string name() const;
};

// Every option in the order of the help listing, followed by the unlisted
// ones. The repetition check walks the options in this order.
std::vector<OptionSpec> option_table();

// The whole help for `program`, laid out from `table`.
std::string help_text(std::string_view program,
                      const std::vector<OptionSpec>& table);

}  // namespace runner
