// An interruption on Windows: Ctrl-C (or Ctrl-Break, or the console being
// closed) begins the end of the process, runs the process-end cleanup and
// ends the process with the status of a process that Ctrl-C ended.
#include <gtest/gtest.h>

#include "runner/process_end.h"
#include "runner/win32.h"

namespace runner {
namespace {

void write_stderr(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text,
            static_cast<DWORD>(std::char_traits<char>::length(text)), &written,
            nullptr);
}

void interrupted_by(DWORD event) {
  // The event goes to the processes of a console; this one gets its own.
  FreeConsole();
  if (!AllocConsole()) std::_Exit(3);
  // The end has begun by the time the cleanup runs: from then on no golden
  // file is renamed into place.
  set_process_end_cleanup([] {
    write_stderr(process_end_begun() ? "cleanup ran\n" : "end not begun\n");
  });
  handle_interruptions();
  if (!GenerateConsoleCtrlEvent(event, 0)) std::_Exit(4);
  Sleep(20000);
  std::_Exit(5);
}

// Wine cannot send Ctrl-Break to a whole console (GenerateConsoleCtrlEvent
// refuses it); that half runs on Windows only.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr int kCtrlCStatus = static_cast<int>(0xC000013A);

TEST(InterruptionWin32DeathTest, CtrlCRunsTheCleanupAndEndsAsCtrlCWould) {
  EXPECT_EXIT(interrupted_by(CTRL_C_EVENT),
              testing::ExitedWithCode(kCtrlCStatus), "^cleanup ran\n$");
}

TEST(InterruptionWin32DeathTest, CtrlBreakDoesTheSame) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine sends no Ctrl-Break to a console";
  }
  EXPECT_EXIT(interrupted_by(CTRL_BREAK_EVENT),
              testing::ExitedWithCode(kCtrlCStatus), "^cleanup ran\n$");
}

}  // namespace
}  // namespace runner
