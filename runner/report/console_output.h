// File: runner/report/console_output.h
//
// Standard output as the console reports write it: raw, or through a
// `ColorTerminal`. Every piece is flushed at once so progress shows as it
// happens, on a terminal and in a pipe.
#pragma once

#include <string_view>

#include "runner/output.h"
#include "runner/system_error.h"

namespace runner::terminal {
class ColorTerminal;
}

namespace runner::report {

class ConsoleOutput {
 public:
  // `sink` and `terminal` (which may be null: raw output) must outlive this.
  ConsoleOutput(OutputSink& sink, terminal::ColorTerminal* terminal)
      : sink_(sink), terminal_(terminal) {}

  // Plain text: write, then flush.
  Status write(std::string_view text);

  // Coloured word: with colour on and a terminal, set the foreground, write
  // the word, reset, flush; otherwise as `write`. A colour the terminal
  // cannot show leaves the word uncoloured.
  Status write_colored(std::string_view word, unsigned color,
                       bool color_enabled);

  OutputSink& sink() { return sink_; }
  bool has_terminal() const { return terminal_ != nullptr; }

 private:
  OutputSink& sink_;
  terminal::ColorTerminal* terminal_;
};

}  // namespace runner::report
