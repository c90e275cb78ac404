#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runner/terminal/capability_terminal.h"
#include "runner/terminal/color_terminal.h"
#include "runner/terminal/console_attribute_terminal.h"
#include "runner/terminal/terminfo_database.h"
#include "runner/utf8.h"

namespace runner::terminal {

std::unique_ptr<ColorTerminal> open_color_terminal(OutputSink& sink,
                                                   const EnvLookup& env) {
  // Without TERM there is no terminal to look up, and MSYSCON alone does
  // not say that standard output is mintty's.
  std::optional<std::string> term = env("TERM");
  if (term && !is_valid_utf8(*term)) term.reset();
  if (term) {
    if (std::optional<TerminalEntry> entry = load_terminal_entry(*term, env)) {
      return std::make_unique<CapabilityTerminal>(sink, std::move(*entry));
    }
    if (env("MSYSCON") == "mintty.exe") {
      return std::make_unique<CapabilityTerminal>(sink, mintty_entry());
    }
  }
  std::unique_ptr<Console> console = open_stdout_console();
  if (!console) return nullptr;
  return std::make_unique<ConsoleAttributeTerminal>(sink, std::move(console));
}

}  // namespace runner::terminal
