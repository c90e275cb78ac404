// File: runner/terminal/color_terminal.h
//
// Colour for the console reports. `ColorTerminal` is standard output with two
// colour operations; the sequences it writes go through the same sink as the
// report's text, so both stay in order. Only the thread that drives the
// report uses a terminal.
#pragma once

#include <memory>

#include "runner/environment.h"
#include "runner/output.h"
#include "runner/system_error.h"
#include "runner/terminal/color_choice.h"

namespace runner::terminal {

// Palette numbers: 0-7 the standard eight colours, 8-15 their bright forms.
inline constexpr unsigned kRed = 1;
inline constexpr unsigned kGreen = 2;
inline constexpr unsigned kYellow = 3;

class ColorTerminal {
 public:
  virtual ~ColorTerminal() = default;
  // True when the colour was applied; false (and nothing written) when this
  // terminal cannot show it. An expansion failure is an invalid-data error.
  virtual Result<bool> set_foreground(unsigned color) = 0;
  // True when a reset was applied; false when the terminal has no reset.
  virtual Result<bool> reset_attributes() = 0;
};

// Whether the reports colour: always, never, or for auto when capture is on,
// standard output is a terminal and NO_COLOR does not ask for plain output.
bool color_enabled(ColorChoice choice, bool capture_on, bool stdout_is_terminal,
                   bool no_color_requested);

// True when NO_COLOR holds a value that is not empty. `env` gives values as
// bytes (process_env_bytes), since any value counts.
bool no_color_requested(const EnvLookup& env);

// The platform's terminal test of standard output.
bool stdout_is_terminal();

// The colour terminal for standard output, writing through `sink` (which
// must outlive it): a capability entry found from TERM, the built-in entry
// for mintty, or the console's attributes; none when nothing is usable.
// `env` gives values as bytes (process_env_bytes): TERMINFO and the home
// directory are paths and need not be text, while TERM and TERMINFO_DIRS
// count as unset unless they are UTF-8.
std::unique_ptr<ColorTerminal> open_color_terminal(OutputSink& sink,
                                                   const EnvLookup& env);

}  // namespace runner::terminal
