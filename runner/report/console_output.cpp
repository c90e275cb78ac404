/*
 * Passes each piece to the sink and flushes it, with a terminal's colour changes around it where
 * wanted, stopping at the first error.
 */
#include "runner/report/console_output.h"

#include "runner/terminal/color_terminal.h"

namespace runner::report {

Status ConsoleOutput::write(std::string_view text) {
  Status status = sink_.write(text);
  if (!status.ok()) return status;
  return sink_.flush();
}

Status ConsoleOutput::write_colored(std::string_view word, unsigned color,
                                    bool color_enabled) {
  if (!color_enabled || terminal_ == nullptr) return write(word);
  Result<bool> set = terminal_->set_foreground(color);
  // Only an error stops here; the bool in the result is not looked at.
  if (!set.ok()) return set.status();
  Status status = sink_.write(word);
  if (!status.ok()) return status;
  Result<bool> reset = terminal_->reset_attributes();
  if (!reset.ok()) return reset.status();
  return sink_.flush();
}

}  // namespace runner::report
