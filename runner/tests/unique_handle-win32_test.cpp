// UniqueHandle: each handle is closed once, by its last owner, and a handle
// given away is not closed at all.
#include <gtest/gtest.h>

#include <utility>

#include "runner/win32.h"

namespace runner {
namespace {

bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

HANDLE new_event() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

TEST(UniqueHandleTest, TheLastOwnerClosesEachHandleOnce) {
  const HANDLE kept = new_event();
  const HANDLE replaced = new_event();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(replaced, nullptr);
  {
    UniqueHandle first(kept);
    UniqueHandle second(std::move(first));
    EXPECT_FALSE(first);
    UniqueHandle third(replaced);
    third = std::move(second);  // closes `replaced`
    EXPECT_FALSE(second);
    EXPECT_FALSE(is_open(replaced));
    EXPECT_TRUE(is_open(kept));
    EXPECT_EQ(third.get(), kept);
  }
  EXPECT_FALSE(is_open(kept));
}

TEST(UniqueHandleTest, ReleaseGivesTheHandleAwayAndCloseReports) {
  const HANDLE raw = new_event();
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle owner(raw);
    EXPECT_EQ(owner.release(), raw);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(is_open(raw));

  UniqueHandle owner(raw);
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner);
  EXPECT_FALSE(is_open(raw));
  // Nothing held: nothing to close, and no failure.
  EXPECT_TRUE(owner.close());
  EXPECT_TRUE(UniqueHandle(INVALID_HANDLE_VALUE).close());
}

}  // namespace
}  // namespace runner
