// The terminal's platform side on POSIX systems: no console attributes
// exist, so without a capability entry the output stays raw.
#include <unistd.h>

#include "runner/terminal/color_terminal.h"
#include "runner/terminal/console_attribute_terminal.h"
#include "runner/terminal/terminfo_database.h"

namespace runner::terminal {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::unique_ptr<Console> open_stdout_console() { return nullptr; }

std::optional<std::filesystem::path> user_home_directory(const EnvLookup& env) {
  std::optional<std::string> home = env("HOME");
  if (!home) return std::nullopt;
  return path_from_bytes(*home);
}

std::filesystem::path path_from_bytes(std::string_view bytes) {
  return std::filesystem::path(std::string(bytes));
}

}  // namespace runner::terminal
