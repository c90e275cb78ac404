#include "runner/terminal/color_terminal.h"

namespace runner::terminal {

bool color_enabled(ColorChoice choice, bool capture_on, bool stdout_is_terminal,
                   bool no_color_requested) {
  switch (choice) {
    case ColorChoice::always:
      return true;
    case ColorChoice::never:
      return false;
    case ColorChoice::automatic:
      break;
  }
  return capture_on && stdout_is_terminal && !no_color_requested;
}

bool no_color_requested(const EnvLookup& env) {
  // The common convention: any value but the empty one, text or not.
  const std::optional<std::string> value = env("NO_COLOR");
  return value && !value->empty();
}

}  // namespace runner::terminal
