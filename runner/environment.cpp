#include "runner/environment.h"

#include <cstdlib>

#include "runner/utf8.h"

namespace runner {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}


}  // namespace runner
