/*
 * Looks up a capability string, expands it with its parameters and only then writes it to the
 * sink, so a failed expansion leaves no output. The colour count fixed at construction gates
 * set_foreground but not resets.
 */
#include "runner/terminal/capability_terminal.h"

#include <array>
#include <utility>

#include "runner/terminal/param_string.h"

namespace runner::terminal {

CapabilityTerminal::CapabilityTerminal(OutputSink& sink, TerminalEntry entry)
    : sink_(sink), entry_(std::move(entry)) {
  auto colors = entry_.numbers.find("colors");
  if (colors != entry_.numbers.end() && entry_.strings.contains("setaf") &&
      entry_.strings.contains("setab")) {
    color_count_ = colors->second;
  }
}

Result<bool> CapabilityTerminal::set_foreground(unsigned color) {
  // With a count of 8, colour 9 becomes 1; with 16 it stays 9.
  if (color >= 8 && color <= 15 && color >= color_count_) color -= 8;
  auto setaf = entry_.strings.find("setaf");
  if (color >= color_count_ || setaf == entry_.strings.end()) return false;
  // The colour is below a count that came from the entry; a count beyond
  // the number range wraps here just as the entry's own arithmetic would.
  const std::array<std::int32_t, 1> params = {static_cast<std::int32_t>(color)};
  Result<std::string> sequence = expand_param_string(setaf->second, params);
  if (!sequence.ok()) return sequence.error();
  Status status = sink_.write(sequence.value());
  if (!status.ok()) return status.error();
  return true;
}

Result<bool> CapabilityTerminal::reset_attributes() {
  // Only a missing name leads to the next one; an expansion or write error ends the reset.
  for (const char* name : {"sgr0", "sgr", "op"}) {
    auto reset = entry_.strings.find(name);
    if (reset == entry_.strings.end()) continue;
    // Parameters not passed here read as 0 during expansion.
    Result<std::string> sequence = expand_param_string(reset->second, {});
    if (!sequence.ok()) return sequence.error();
    Status status = sink_.write(sequence.value());
    if (!status.ok()) return status.error();
    return true;
  }
  return false;
}

TerminalEntry mintty_entry() {
  TerminalEntry entry;
  entry.names = {"cygwin"};
  entry.numbers.emplace("colors", 8);
  entry.strings.emplace("sgr0", "\x1b[0m");
  entry.strings.emplace("bold", "\x1b[1m");
  // For colour 1, %p1 pushes 1 and %d prints it: "\x1b[31m".
  entry.strings.emplace("setaf", "\x1b[3%p1%dm");
  // Never written by CapabilityTerminal, but without it the colour count would stay 0 and
  // set_foreground would refuse every colour.
  entry.strings.emplace("setab", "\x1b[4%p1%dm");
  return entry;
}

}  // namespace runner::terminal
