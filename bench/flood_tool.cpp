// Stands in for a tool that floods its standard output: whatever its
// arguments, writes 200 MB (lines of 99 'x' and a line break) and ends with
// status 0. The golden suite, given it as MORL_BINARY, fails golden_list_empty
// on that output, which shows what a flood costs the suite.
//
//   flood_tool [ARG...]

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace {

constexpr std::size_t kTotalBytes = 200'000'000;
constexpr std::size_t kLineBytes = 100;  // with its line break
constexpr std::size_t kLinesPerWrite = 640;

}  // namespace

int main() {
  std::string chunk;
  for (std::size_t i = 0; i < kLinesPerWrite; ++i) {
    chunk.append(kLineBytes - 1, 'x');
    chunk += '\n';
  }
  for (std::size_t left = kTotalBytes; left > 0;) {
    const std::size_t size = left < chunk.size() ? left : chunk.size();
    const ssize_t written = ::write(STDOUT_FILENO, chunk.data(), size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 1;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}
