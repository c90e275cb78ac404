// Stands in for a tool whose output is a long text: 100,000 lines ("line
// <n> of the listing"). Run with `golden` it writes the text as it is, the
// golden file; run with any other arguments (as the suite runs a tool) it
// writes the same text with ten lines changed, spread over the whole, and
// ends with status 0. The golden suite, given it as MORL_BINARY, fails
// golden_list_empty on the difference.
//
//   text_tool golden > list_empty.stdout
//   text_tool list

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kLines = 100'000;
constexpr int kChanges = 10;

bool write_all(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written =
        ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool golden = argc > 1 && std::strcmp(argv[1], "golden") == 0;
  std::string text;
  for (int line = 1; line <= kLines; ++line) {
    text += "line " + std::to_string(line) + " of the listing";
    // Lines 4,321, 14,321, ... 94,321.
    if (!golden && line % (kLines / kChanges) == 4'321) text += ", changed";
    text += '\n';
  }
  return write_all(text) ? 0 : 1;
}
