#include "runner/failure.h"

namespace runner {

std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> message) {
  std::string text = "assertion `left == right` failed";
  if (message) {
    text += ": ";
    text += *message;
  }
  text += "\n  left: ";
  text += left;
  text += "\n right: ";
  text += right;
  return text;
}

std::string byte_list(std::string_view bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  text += "]";
  return text;
}

}  // namespace runner
