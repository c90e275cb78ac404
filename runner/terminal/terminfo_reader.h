// File: runner/terminal/terminfo_reader.h
//
// Reading one entry of the terminal-capability database in its compiled
// form. The bytes are untrusted: every count, offset and length is checked
// against the data, and anything inconsistent makes the entry unusable
// instead of being read around.
//
// Example:
//   Result<TerminalEntry> entry = parse_terminal_entry(file_bytes);
//   if (entry.ok() && entry.value().strings.contains("setaf")) ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/system_error.h"

namespace runner::terminal {

// One parsed entry. Capabilities are keyed by their standard short names
// ("bw", "cols", "setaf"); a capability that the entry lacks is not a key.
struct TerminalEntry {
  std::vector<std::string> names;  // the terminal's names, primary first
  std::set<std::string, std::less<>> booleans;  // the true ones only
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;  // raw bytes
};

// The short capability names in the order the compiled format stores them.
std::string_view boolean_name(std::size_t index);  // index < 44
std::string_view number_name(std::size_t index);   // index < 39
std::string_view string_name(std::size_t index);   // index < 414

// Parses a compiled entry (16-bit numbers, or the variant with 32-bit
// numbers). Extended capabilities after the string table are ignored. Any
// fault in the data is an invalid-data error whose text says what was wrong;
// the texts are for debugging only.
Result<TerminalEntry> parse_terminal_entry(std::string_view bytes);

}  // namespace runner::terminal
