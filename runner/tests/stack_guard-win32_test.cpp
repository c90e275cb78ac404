// A case that runs out of stack on Windows: reported with what it printed,
// the process-end cleanup runs, and the run fails, instead of a silent end
// of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "runner/process_end.h"
#include "runner/run_suite.h"
#include "runner/stack_guard.h"
#include "runner/test_descriptor.h"

namespace runner {
namespace {

// Calls itself until the stack runs out; the frame's bytes are used after
// the call, so that no call becomes a jump.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse(depth + 1) + frame[depth % sizeof frame];
}

void overflow_in_case() {
  TestDescriptor descriptor;
  descriptor.name = "golden_recurses";
  descriptor.source_path = "tests\\sample.cpp";
  descriptor.kind = TestKind::integration;
  descriptor.body = []() -> std::optional<std::string> {
    std::cout << "before the fall\n";
    return recurse(0) == 0 ? std::nullopt
                           : std::optional<std::string>("unreachable");
  };
  set_process_end_cleanup([] { std::cerr << "cleanup ran\n" << std::flush; });
  run_suite({"golden_morl", "--test-threads", "1"}, {descriptor});
}

TEST(StackOverflowWin32DeathTest, ReportedWithTheCapturedOutput) {
  if (!kStackOverflowsReported) {
    GTEST_SKIP() << "the sanitizer runtime reports stack overflows itself";
  }
  for (const char* stack : {"", "1", "300000"}) {
    SCOPED_TRACE(stack);
    _putenv_s("RUNNER_MIN_STACK", stack);
    EXPECT_EXIT(overflow_in_case(), testing::ExitedWithCode(101),
                "^before the fall\n\nthread 'golden_recurses' has overflowed "
                "its stack\ncleanup ran\n$");
  }
  _putenv_s("RUNNER_MIN_STACK", "");
}

}  // namespace
}  // namespace runner
