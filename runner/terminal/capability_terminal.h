// File: runner/terminal/capability_terminal.h
//
// Colour by the control sequences of a capability entry: "setaf" for the
// foreground, and "sgr0", "sgr" or "op" for the reset.
#pragma once

#include <cstdint>

#include "runner/output.h"
#include "runner/terminal/color_terminal.h"
#include "runner/terminal/terminfo_reader.h"

namespace runner::terminal {

class CapabilityTerminal final : public ColorTerminal {
 public:
  // Writes its sequences to `sink`, which must outlive the terminal.
  CapabilityTerminal(OutputSink& sink, TerminalEntry entry);

  // The entry's "colors" when it can set both foreground and background
  // ("setaf" and "setab"); 0 otherwise.
  std::uint32_t color_count() const { return color_count_; }

  // A bright colour (8-15) beyond the colour count falls back to its
  // standard form. False when the colour is still beyond the count.
  Result<bool> set_foreground(unsigned color) override;
  // Writes the first of "sgr0", "sgr" and "op" that the entry has; false
  // when it has none.
  Result<bool> reset_attributes() override;

 private:
  OutputSink& sink_;
  TerminalEntry entry_;
  std::uint32_t color_count_ = 0;
};

// The entry used for the mintty terminal when no database entry is usable:
// an eight-colour terminal that reads the standard select-graphic-rendition
// sequences.
TerminalEntry mintty_entry();

}  // namespace runner::terminal
