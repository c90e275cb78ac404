#include "perch_id.h"

namespace morl {
namespace {

// Spelled out rather than taken from <cctype>: the locale must not widen the
// set of bytes that may reach a file name.
bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
  if (id.empty()) return "it is empty";
  if (id.size() > kMaxIdBytes) {
    return "it is longer than " + std::to_string(kMaxIdBytes) + " bytes";
  }
  if (id == "." || id == "..") return "'.' and '..' name no perch";
  for (char c : id) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    if (!is_id_byte(c)) {
      return "only letters, digits, '.', '_' and '-' are allowed";
    }
  }
  return std::nullopt;
}

}  // namespace morl
