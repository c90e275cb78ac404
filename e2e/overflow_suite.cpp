// The golden suite with one more case, golden_overflows: it makes its home,
// waits until the file named by OVERFLOW_AFTER can be read to its end (a
// FIFO the test writes to once the other cases' tools run), and then
// recurses without end. The end-to-end tests use it to see that a stack
// overflow, too, leaves no home and no tool behind.

#include <cstdlib>

#define GOLDEN_MORL_NO_MAIN
#include "tests/golden_morl.cpp"

namespace {

// Calls itself until the stack runs out; the frame's bytes are used after
// the call, so that no call becomes a jump.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse(depth + 1) + frame[depth % sizeof frame];
}

GOLDEN_CASE(golden_overflows) {
  const SandboxHome home = setup_home();
  if (const char* after = std::getenv("OVERFLOW_AFTER")) {
    (void)tests::read_file(after);
  }
  CHECK(recurse(0) == 0);
}

}  // namespace

// The suite's own entry.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  std::vector<runner::TestDescriptor> registry = registered_cases();
  std::sort(registry.begin(), registry.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  settle_update_mode(args);
  runner::set_process_end_cleanup(&tests::end_live_cases);
  runner::run_suite(args, registry);
  return 0;
}
