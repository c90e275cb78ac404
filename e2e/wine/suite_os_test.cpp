// run_captured on Windows and the pieces it is made of. The test program is
// also the tool these tests start: with "--child <mode>" first it does one
// small job (see child_main) instead of running the tests.
#include "runner/win32.h"
// windows.h first: the shell header depends on its types.
#include <gtest/gtest.h>
#include <shellapi.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runner/utf16.h"
#include "tests/live_registry.h"
#include "tests/suite_os-win32.h"
#include "tests/suite_os.h"

namespace {

using golden::ToolCommand;
using golden::ToolResult;

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find('\0'); at != std::string::npos;
       at = text.find('\0', start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

std::vector<std::string> parse_with_shell(const std::u16string& line) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(
      reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    args.push_back(
        runner::utf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return args;
}

std::string self_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return runner::utf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(path), length));
}

ToolCommand child(std::vector<std::string> args) {
  args.insert(args.begin(), "--child");
  return {self_path(), std::move(args), {}, {}};
}

ToolResult run_ok(const ToolCommand& command) {
  runner::Result<ToolResult> result = golden::run_captured(command);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().debug());
  return result.ok() ? result.value() : ToolResult{};
}

// Blanks, quotes, backslashes before quotes and at the end, empty texts,
// tabs and text outside ASCII: every way an argument can be misquoted.
const std::vector<std::vector<std::string>> kArgumentVectors = {
    {},
    {"plain", "words"},
    {"with blank", "two  blanks", " leading", "trailing "},
    {""},
    {"", "", "x", ""},
    {"\"", "a\"b", "\"quoted\"", "say \"hi\""},
    {"back\\slash", "C:\\dir\\", "C:\\dir with blank\\", "\\\\server\\share"},
    {"a\\\"b", "a\\\\\"b", "end\\\\", "\\"},
    {"tab\there", "line\nbreak", "\v"},
    {"caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80",
     "\xE4\xB8\xAD\xE6\x96\x87"},
    {"--exact", "golden_setup", "it's", "a|b&c<d>e^f%g%"},
};

TEST(CommandLine, ParsesBackIntoTheSameArguments) {
  for (const std::vector<std::string>& args : kArgumentVectors) {
    std::vector<std::string> expected{"C:\\dir with blank\\prog.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(parse_with_shell(golden::win32::command_line(expected[0], args)),
              expected);
  }
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(golden::win32::quote_argument(u"plain"), u"plain");
  EXPECT_EQ(golden::win32::quote_argument(u"a\\b"), u"a\\b");
  EXPECT_EQ(golden::win32::quote_argument(u""), u"\"\"");
  EXPECT_EQ(golden::win32::quote_argument(u"a b\\"), u"\"a b\\\\\"");
  EXPECT_EQ(golden::win32::quote_argument(u"a\\\"b"), u"\"a\\\\\\\"b\"");
}

// The tool's own view: the wide command line on standard output, the C
// runtime's narrow argv on standard error.
TEST(RunCaptured, ArgumentsArriveUnchanged) {
  for (const std::vector<std::string>& args : kArgumentVectors) {
    std::vector<std::string> child_args{"args"};
    child_args.insert(child_args.end(), args.begin(), args.end());
    const ToolResult result = run_ok(child(child_args));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(split_nul(result.stdout_bytes.data.str()), args);
    bool ascii = true;
    for (const std::string& arg : args) {
      for (char c : arg) ascii &= static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
      EXPECT_EQ(split_nul(result.stderr_bytes.data.str()), args);
    }
  }
}

TEST(EnvironmentBlock, OverridesReplaceInheritedNamesWhateverTheirCase) {
  const std::u16string block = golden::win32::environment_block(
      {u"=C:=C:\\work", u"Path=C:\\bin", u"Home=old", u"HOME=older",
       u"userprofile=old", u"ZETA=z", u"alpha=a"},
      {{"HOME", "C:\\new home"},
       {"USERPROFILE", "C:\\new home"},
       {"ZUB_HOME", "C:\\new home\\.zub"},
       {"MORL", "C:/p/morl.exe"},
       {"LIVE", "C:/p/morl.exe live"},
       {"live", "caf\xC3\xA9"}});
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0'));
  std::vector<std::string> entries =
      split_nul(runner::utf8_from_utf16(block.substr(0, block.size() - 1)));
  const std::vector<std::string> expected = {
      "=C:=C:\\work",
      "alpha=a",
      "HOME=C:\\new home",
      "live=caf\xC3\xA9",
      "MORL=C:/p/morl.exe",
      "Path=C:\\bin",
      "USERPROFILE=C:\\new home",
      "ZETA=z",
      "ZUB_HOME=C:\\new home\\.zub",
  };
  EXPECT_EQ(entries, expected);
}

TEST(EnvironmentBlock, EmptyBlockStillEndsTwice) {
  EXPECT_EQ(golden::win32::environment_block({}, {}), std::u16string(2, u'\0'));
}

TEST(RunCaptured, ToolSeesEachVariableOnceWithTheOverridingValue) {
  SetEnvironmentVariableW(L"Golden_Suite_Os_Var", L"inherited");
  ToolCommand command = child({"env"});
  command.env = {{"GOLDEN_SUITE_OS_VAR", "caf\xC3\xA9"}};
  const ToolResult result = run_ok(command);
  SetEnvironmentVariableW(L"Golden_Suite_Os_Var", nullptr);
  std::vector<std::string> matching;
  for (const std::string& entry : split_nul(result.stdout_bytes.data.str())) {
    std::string name = entry.substr(0, entry.find('=', 1));
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    if (name == "GOLDEN_SUITE_OS_VAR") matching.push_back(entry);
  }
  EXPECT_EQ(matching,
            std::vector<std::string>{"GOLDEN_SUITE_OS_VAR=caf\xC3\xA9"});
}

TEST(RunCaptured, ExitCodesComeBackWhole) {
  for (const char* code : {"0", "3", "101", "3221225477"}) {
    const ToolResult result = run_ok(child({"exit", code}));
    EXPECT_EQ(result.exit_code, static_cast<int>(std::stoul(code))) << code;
  }
}

TEST(RunCaptured, DrainsBothOutputsToTheirEnd) {
  const ToolResult result = run_ok(child({"flood", "300000"}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes.data.str(), std::string(300000, 'o'));
  EXPECT_EQ(result.stderr_bytes.data.str(), std::string(300000, 'e'));
}

TEST(RunCaptured, AProgramThatCannotStartIsTheStartError) {
  const std::string missing = std::filesystem::temp_directory_path().string() +
                              "\\no such dir\\no_such_tool.exe";
  for (const std::string& program :
       {missing, std::string("no_such_program_of_golden_morl"),
        std::string()}) {
    runner::Result<ToolResult> result =
        golden::run_captured({program, {}, {}, {}});
    ASSERT_FALSE(result.ok()) << program;
    EXPECT_EQ(result.error().kind(), runner::ErrorKind::not_found) << program;
    ASSERT_TRUE(result.error().os_code().has_value());
    EXPECT_TRUE(*result.error().os_code() == ERROR_FILE_NOT_FOUND ||
                *result.error().os_code() == ERROR_PATH_NOT_FOUND)
        << result.error().debug();
  }
}

// The run's own three pipe ends are all a tool gets, even while the suite
// holds an inheritable handle of another run (made here on purpose).
TEST(RunCaptured, ToolInheritsNoOtherHandle) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  const runner::UniqueHandle reader(read_end);
  const runner::UniqueHandle writer(write_end);
  const ToolResult result = run_ok(child(
      {"probe", std::to_string(reinterpret_cast<std::uintptr_t>(read_end)),
       std::to_string(reinterpret_cast<std::uintptr_t>(write_end))}));
  EXPECT_EQ(result.stdout_bytes.data.str(), "free free ");
}

// Slow tools wait for a file that appears only after every quick run has
// ended. A pipe of a quick run held by a slow tool would hold up that run
// until the slow tool gives up, which it reports.
TEST(RunCaptured, ALingeringToolDelaysNoOtherRun) {
  const std::filesystem::path signal =
      std::filesystem::temp_directory_path() /
      ("golden_suite_os_" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove(signal);
  std::vector<std::thread> slow;
  std::vector<std::string> slow_outputs(3);
  std::atomic<int> started{0};
  for (std::size_t i = 0; i < slow_outputs.size(); ++i) {
    slow.emplace_back([&, i] {
      ++started;
      slow_outputs[i] = run_ok(child({"wait", signal.string(), "20000"}))
                            .stdout_bytes.data.str();
    });
  }
  std::vector<std::thread> quick;
  for (int t = 0; t < 2; ++t) {
    quick.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(run_ok(child({"exit", "0"})).exit_code, 0);
      }
    });
  }
  for (std::thread& thread : quick) thread.join();
  {
    std::FILE* file = std::fopen(signal.string().c_str(), "w");
    if (file) std::fclose(file);
  }
  for (std::thread& thread : slow) thread.join();
  std::filesystem::remove(signal);
  for (const std::string& output : slow_outputs) EXPECT_EQ(output, "released");
}

// The end of the process (the registry's close) ends a running tool and
// what the tool started, and the run that waited for it returns. The
// registry of a process closes once, so this runs in a child process.
void close_while_a_tool_runs(const std::string& pid_file) {
  std::optional<runner::Result<ToolResult>> outcome;
  std::thread run([&] {
    outcome.emplace(golden::run_captured(child({"spawn", pid_file})));
  });
  DWORD grandchild = 0;
  for (int i = 0; i < 1000 && grandchild == 0; ++i) {
    Sleep(20);
    if (std::FILE* file = std::fopen(pid_file.c_str(), "r")) {
      unsigned long pid = 0;
      if (std::fscanf(file, "%lu", &pid) == 1) grandchild = pid;
      std::fclose(file);
    }
  }
  if (grandchild == 0) std::_Exit(2);
  const HANDLE held = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  golden::LiveRegistry::process().close();
  run.join();
  if (outcome->ok() ||
      outcome->error().kind() != runner::ErrorKind::interrupted) {
    std::_Exit(3);
  }
  // Gone by now: the job took it along.
  if (held != nullptr && WaitForSingleObject(held, 0) != WAIT_OBJECT_0) {
    std::_Exit(4);
  }
  std::_Exit(0);
}

TEST(LiveRegistryWin32DeathTest, ClosingEndsAToolAndWhatItStarted) {
  const std::string pid_file =
      (std::filesystem::temp_directory_path() /
       ("golden_suite_os_pid_" + std::to_string(GetCurrentProcessId())))
          .string();
  std::filesystem::remove(pid_file);
  EXPECT_EXIT(close_while_a_tool_runs(pid_file), testing::ExitedWithCode(0),
              "");
  std::filesystem::remove(pid_file);
}

// A tool's job holds whatever the tool starts: a child that asks to break
// away from it is not let out, so the end of the tool's job still ends it.
TEST(RunCaptured, AToolsChildCannotLeaveItsJob) {
  const std::string outcome =
      run_ok(child({"breakaway"})).stdout_bytes.data.str();
  EXPECT_TRUE(outcome == "refused" || outcome == "contained") << outcome;
}

TEST(FindProgram, SearchesPathInOrderWithEachExtension) {
  const std::vector<std::u16string> files = {
      u"C:\\windows\\system32\\bash.exe", u"D:\\tools\\bash.EXE",
      u"E:\\late\\bash.exe", u"D:\\tools\\morl.cmd"};
  // File names compare without regard to case, as on Windows.
  const auto upper = [](std::u16string text) {
    for (char16_t& c : text) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    return text;
  };
  const auto is_file = [&](const std::u16string& path) {
    for (const std::u16string& file : files) {
      if (upper(file) == upper(path)) return true;
    }
    return false;
  };
  // The system directory is searched only where PATH names it.
  EXPECT_EQ(golden::win32::find_program(
                u"bash", u"D:\\tools;E:\\late;C:\\windows\\system32",
                u".COM;.EXE", is_file),
            u"D:\\tools\\bash.EXE");
  EXPECT_EQ(golden::win32::find_program(u"bash", u";E:\\late\\", u".COM;.EXE",
                                        is_file),
            u"E:\\late\\bash.EXE");
  EXPECT_EQ(
      golden::win32::find_program(u"morl", u"D:\\tools", u".EXE;.CMD", is_file),
      u"D:\\tools\\morl.CMD");
  EXPECT_EQ(
      golden::win32::find_program(u"bash.exe", u"E:\\late", u".COM", is_file),
      u"E:\\late\\bash.exe");
  EXPECT_FALSE(
      golden::win32::find_program(u"bash", u"F:\\none", u".EXE", is_file));
}

// ---------------------------------------------------------------------------
// The child's jobs.

void write_out(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}

// Starts this program again as a child that waits up to 30 s for a file
// that never appears; false when it cannot be started.
bool start_waiting_child(BOOL inherit_handles, DWORD flags,
                         PROCESS_INFORMATION& process) {
  std::wstring line = L"\"" + std::wstring(MAX_PATH, L'\0');
  line.resize(1 + GetModuleFileNameW(nullptr, line.data() + 1, MAX_PATH));
  line += L"\" --child wait never-there 30000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_handles,
                        flags, nullptr, nullptr, &startup, &process) != FALSE;
}

int child_main(int argc, char** argv) {
  const std::string mode = argv[2];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == "args") {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string text;
    for (int i = 3; i < count; ++i) {
      text +=
          runner::utf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i]));
      text += '\0';
    }
    write_out(out, text);
    std::string narrow;
    for (int i = 3; i < argc; ++i) {
      narrow += argv[i];
      narrow += '\0';
    }
    write_out(err, narrow);
    return 0;
  }
  if (mode == "env") {
    wchar_t* block = GetEnvironmentStringsW();
    std::string text;
    for (const wchar_t* entry = block; *entry != L'\0';) {
      const std::u16string_view view(reinterpret_cast<const char16_t*>(entry));
      text += runner::utf8_from_utf16(view);
      text += '\0';
      entry += view.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    write_out(out, text);
    return 0;
  }
  if (mode == "exit") {
    ExitProcess(static_cast<UINT>(std::stoul(argv[3])));
  }
  if (mode == "flood") {
    const std::size_t size = std::stoul(argv[3]);
    for (std::size_t done = 0; done < size; done += 1000) {
      write_out(out, std::string(1000, 'o'));
      write_out(err, std::string(1000, 'e'));
    }
    return 0;
  }
  if (mode == "probe") {
    for (int i = 3; i < argc; ++i) {
      const auto handle = reinterpret_cast<HANDLE>(
          static_cast<std::uintptr_t>(std::stoull(argv[i])));
      DWORD flags = 0;
      const bool held = handle != GetStdHandle(STD_INPUT_HANDLE) &&
                        handle != out && handle != err &&
                        GetHandleInformation(handle, &flags) &&
                        GetFileType(handle) == FILE_TYPE_PIPE;
      write_out(out, held ? "held " : "free ");
    }
    return 0;
  }
  if (mode == "spawn") {
    // A process of its own that holds this one's output, then a wait that
    // only an end from outside cuts short.
    PROCESS_INFORMATION process{};
    if (!start_waiting_child(TRUE, 0, process)) return 3;
    if (std::FILE* file = std::fopen(argv[3], "w")) {
      std::fprintf(file, "%lu", process.dwProcessId);
      std::fclose(file);
    }
    WaitForSingleObject(process.hProcess, 30000);
    return 0;
  }
  if (mode == "breakaway") {
    // A child asked to leave this process's job: refused, or started
    // inside the job all the same; one that escaped is ended here.
    PROCESS_INFORMATION process{};
    if (!start_waiting_child(FALSE, CREATE_BREAKAWAY_FROM_JOB, process)) {
      write_out(out, "refused");
      return 0;
    }
    const runner::UniqueHandle escapee(process.hProcess);
    const runner::UniqueHandle escapee_thread(process.hThread);
    BOOL in_job = FALSE;
    IsProcessInJob(escapee.get(), nullptr, &in_job);
    write_out(out, in_job ? "contained" : "escaped");
    if (!in_job) TerminateProcess(escapee.get(), 1);
    return 0;
  }
  if (mode == "wait") {
    const unsigned long limit_ms = std::stoul(argv[4]);
    for (unsigned long waited = 0; waited < limit_ms; waited += 20) {
      if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) {
        write_out(out, "released");
        return 0;
      }
      Sleep(20);
    }
    write_out(out, "timeout");
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    return child_main(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
