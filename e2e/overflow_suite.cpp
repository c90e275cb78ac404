// One more case for the golden suite, golden_overflows, built into an
// executable with the cases of tests/golden_morl.cpp: it makes its
// home, waits until the file named by OVERFLOW_AFTER can be read to its end
// (a FIFO the test writes to once the other cases' tools run), and then
// recurses without end. The end-to-end tests use it to see that a stack
// overflow, too, leaves no home and no tool behind.

#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "runner/system_error.h"
#include "runner/test_descriptor.h"
#include "tests/sandbox.h"
#include "tests/suite_entry.h"
#include "tests/suite_os.h"

namespace {

// Calls itself until the stack runs out; the frame's bytes are used after
// the call, so that no call becomes a jump.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse(depth + 1) + frame[depth % sizeof frame];
}

// A home like every case's, settings file and all, which the end of the
// process must remove.
std::optional<std::string> overflows() {
  runner::Result<golden::Path> made = golden::create_home_directory();
  if (!made.ok()) return "no home: " + made.error().display();
  const golden::SandboxHome home(std::move(made).value());
  const golden::Path settings_dir = golden::settings_dir(home.path());
  if (runner::Status created = golden::create_directories(settings_dir);
      !created.ok()) {
    return "no settings directory: " + created.error().display();
  }
  if (runner::Status written = golden::write_settings(settings_dir);
      !written.ok()) {
    return "no settings: " + written.error().display();
  }
  if (const char* after = std::getenv("OVERFLOW_AFTER")) {
    // A plain stream: the suite's own reading refuses a FIFO.
    std::ifstream fifo(after, std::ios::binary);
    fifo.ignore(std::numeric_limits<std::streamsize>::max());
  }
  if (recurse(0) != 0) return "the recursion came back";
  return std::nullopt;
}

[[maybe_unused]] const bool registered = [] {
  runner::TestDescriptor descriptor;
  descriptor.name = "golden_overflows";
  descriptor.source_path = "e2e\\overflow_suite.cpp";
  descriptor.start_line = 1;
  descriptor.start_col = 1;
  descriptor.end_line = 1;
  descriptor.end_col = 1;
  descriptor.kind = runner::TestKind::integration;
  descriptor.body = overflows;
  golden::add_case(std::move(descriptor));
  return true;
}();

}  // namespace
