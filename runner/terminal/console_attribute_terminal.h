// File: runner/terminal/console_attribute_terminal.h
//
// Colour by switching the text attributes of a console, for consoles that
// do not read control sequences. The console is reached through `Console`
// so that the attribute arithmetic can be tested without one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "runner/output.h"
#include "runner/terminal/color_terminal.h"

namespace runner::terminal {

// The attribute word of the console that standard output belongs to: bits
// 0-2 the foreground (blue, green, red), bit 3 its intensity, bits 4-6 the
// background, bit 7 its intensity.
class Console {
 public:
  virtual ~Console() = default;
  // The current attributes; none when the query fails (for example when
  // standard output is not a console).
  virtual std::optional<std::uint16_t> query_attributes() = 0;
  // Sets the attributes for text written from now on; failures are ignored,
  // the text is still written.
  virtual void set_attributes(std::uint16_t attributes) = 0;
};

// The console of standard output, or null on systems without one.
std::unique_ptr<Console> open_stdout_console();

// The attribute bits of a palette colour (0-7 the standard colours, 8-15
// their bright forms, with the intensity bit), and back.
std::uint16_t color_to_attribute(unsigned color);
unsigned attribute_to_color(std::uint16_t bits);

// Colours by attribute changes. Each change flushes `sink` first, so that
// text already written keeps the attributes that were in force for it.
class ConsoleAttributeTerminal final : public ColorTerminal {
 public:
  // Reads the default colours from `console` now: white on black when the
  // query fails. `sink` must outlive the terminal.
  ConsoleAttributeTerminal(OutputSink& sink, std::unique_ptr<Console> console);

  // Always applies the colour and returns true.
  Result<bool> set_foreground(unsigned color) override;
  // Returns to the default colours; always true.
  Result<bool> reset_attributes() override;

 private:
  void apply();

  OutputSink& sink_;
  std::unique_ptr<Console> console_;
  unsigned default_foreground_ = 7;
  unsigned default_background_ = 0;
  unsigned foreground_;
  unsigned background_;
};

}  // namespace runner::terminal
