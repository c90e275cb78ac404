// Fuzz target: a compiled terminal-capability entry, as read from a file
// that anyone could have put into a terminfo directory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/terminal/terminfo_reader.h"
#include "runner/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const runner::Result<runner::terminal::TerminalEntry> entry =
      runner::terminal::parse_terminal_entry(bytes);
  if (!entry.ok()) return 0;
  // An accepted entry is made of what the file held, nothing more.
  const runner::terminal::TerminalEntry& value = entry.value();
  FUZZ_CHECK(!value.names.empty());
  std::size_t names_size = 0;
  for (const std::string& name : value.names) {
    FUZZ_CHECK(runner::is_valid_utf8(name));
    names_size += name.size() + 1;
  }
  FUZZ_CHECK(names_size <= size);
  for (const auto& [name, text] : value.strings) {
    FUZZ_CHECK(text.size() < size);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
  }
  return 0;
}
