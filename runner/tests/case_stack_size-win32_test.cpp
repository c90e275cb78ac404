// Stack sizes no address space holds: the room the overflow report keeps
// back comes on top of the size asked for, and a size with no room left for
// it must be refused, never wrapped round to a tiny stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runner/execution.h"
#include "runner/win32.h"

namespace runner {
namespace {

TEST(CaseThreadStackSizeWin32, SizesNoAddressSpaceHoldsGetNoThread) {
  const struct Row {
    std::size_t size;
    // The size plus the report's 64 KiB, rounded up to the allocation
    // granularity, passes SIZE_MAX: refused as an invalid argument, so that
    // the run stops with an internal failure, as it does on POSIX. Else
    // the system has no room for it, as for a thread too many: the run
    // goes on with the case on the runner's own thread.
    bool wraps;
  } rows[] = {
      {SIZE_MAX - 65536, true},  // 2^64 - 65,537
      {SIZE_MAX - 65535, true},  // 2^64 - 65,536
      {SIZE_MAX, true},
      {SIZE_MAX - 3 * 65536, false},
      {std::size_t{1} << 63, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    bool ran = false;
    Result<CaseThread> thread =
        CaseThread::start("stack", row.size, [&ran] { ran = true; });
    ASSERT_FALSE(thread.ok());
    EXPECT_FALSE(ran);
    const std::string display = thread.error().display();
    EXPECT_EQ(thread.error().kind(),
              row.wraps ? ErrorKind::invalid_input : ErrorKind::would_block);
    EXPECT_EQ(display.substr(display.rfind(" (")),
              row.wraps ? " (os error 87)" : " (os error 8)");
  }
}

}  // namespace
}  // namespace runner
