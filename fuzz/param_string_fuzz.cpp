// Fuzz target: expanding a parameterized capability string. The input is
// the string, then optionally a NUL byte and up to nine parameters as 4-byte
// little-endian words (a string read from an entry never holds a NUL).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runner/terminal/param_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view capability = bytes;
  std::vector<std::int32_t> params;
  if (const std::size_t nul = bytes.find('\0'); nul != bytes.npos) {
    capability = bytes.substr(0, nul);
    std::string_view words = bytes.substr(nul + 1);
    while (words.size() >= 4 && params.size() < 9) {
      std::uint32_t word = 0;
      for (int i = 3; i >= 0; --i) {
        word = (word << 8) | static_cast<unsigned char>(words[i]);
      }
      params.push_back(static_cast<std::int32_t>(word));
      words.remove_prefix(4);
    }
  }
  const runner::Result<std::string> expanded =
      runner::terminal::expand_param_string(capability, params);
  if (expanded.ok()) {
    // Each operator prints at most one field of bounded width, so the
    // result cannot grow faster than the string.
    constexpr std::size_t kMostPerByte =
        2 * static_cast<std::size_t>(runner::terminal::kMaxFieldWidth) + 16;
    FUZZ_CHECK(expanded.value().size() <= capability.size() * kMostPerByte);
  }
  return 0;
}
