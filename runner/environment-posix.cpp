#ifndef _WIN32

#include <cstdlib>

#include "runner/environment.h"

namespace runner {

std::optional<std::string> process_env_bytes(const std::string& name) {
  // Nothing in this process changes its environment while it runs.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace runner

#endif  // _WIN32
