/*
 * Filters the platform's raw environment lookup down to UTF-8 text.
 */
#include "runner/environment.h"

#include "runner/utf8.h"

namespace runner {

std::optional<std::string> process_env(const std::string& name) {
  std::optional<std::string> text = process_env_bytes(name);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  // Also reached, holding nothing, when the variable is unset.
  return text;
}

}  // namespace runner
