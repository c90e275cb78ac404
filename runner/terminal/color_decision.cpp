#include "runner/terminal/color_terminal.h"

namespace runner::terminal {

bool color_enabled(ColorChoice choice, bool capture_on,
                   bool stdout_is_terminal) {
  switch (choice) {
    case ColorChoice::always:
      return true;
    case ColorChoice::never:
      return false;
    case ColorChoice::automatic:
      break;
  }
  return capture_on && stdout_is_terminal;
}

}  // namespace runner::terminal
