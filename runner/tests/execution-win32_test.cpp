// Case threads on Windows: the case's name as the thread's description and
// the stack size asked for.
#include <gtest/gtest.h>

#include <string>

#include "runner/execution.h"
#include "runner/win32.h"

namespace runner {
namespace {

using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// The calling thread's description, or nothing where the system keeps none.
std::optional<std::wstring> current_description() {
  const auto get =
      reinterpret_cast<GetDescription>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return std::nullopt;
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text))) return std::nullopt;
  std::wstring description(text);
  LocalFree(text);
  return description;
}

struct Seen {
  std::optional<std::wstring> description;
  ULONG_PTR stack_bytes = 0;
};

Seen run_on_case_thread(const std::string& name, std::size_t stack_size) {
  Seen seen;
  Result<CaseThread> thread = CaseThread::start(name, stack_size, [&seen] {
    seen.description = current_description();
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    seen.stack_bytes = high - low;
  });
  EXPECT_TRUE(thread.ok());
  if (thread.ok()) thread.value().join();
  return seen;
}

TEST(CaseThreadWin32, IsDescribedByTheCaseNameInFull) {
  // Longer than the 15 bytes Linux keeps, and not ASCII.
  const Seen seen = run_on_case_thread(
      "golden_cleanup_session_empty_caf\xC3\xA9", kDefaultStackSize);
  if (!seen.description) GTEST_SKIP() << "no thread descriptions here";
  EXPECT_EQ(*seen.description, L"golden_cleanup_session_empty_caf\u00e9");
}

TEST(CaseThreadWin32, GetsTheStackSizeAskedFor) {
  for (const std::size_t size :
       {std::size_t{8} << 20, std::size_t{3} << 20, kDefaultStackSize}) {
    const Seen seen = run_on_case_thread("stack", size);
    EXPECT_GE(seen.stack_bytes, size) << size;
    // Windows rounds the reservation up to its allocation granularity.
    EXPECT_LT(seen.stack_bytes, size + (std::size_t{1} << 20)) << size;
  }
}

}  // namespace
}  // namespace runner
