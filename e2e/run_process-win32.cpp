/*
 * Runs a child through CreateProcessW and gathers its output from anonymous pipes. run_process and
 * run_process_merged only choose a StdoutHandle; run_with_handles makes the handles, the command
 * line and the environment block, starts the child, reads the pipes and then takes the exit code.
 * The parent's copies of the write ends have to be closed before reading, and reading comes before
 * waiting, or the two processes could block on each other.
 */
#ifdef _WIN32

#include "e2e/run_process-win32.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "e2e/run_process.h"
#include "runner/win32.h"
#include "tests/suite_os-win32.h"

namespace e2e {

namespace {

using runner::UniqueHandle;

[[noreturn]] void die(const char* what) { die_with_errno("run_process", what); }

// Everything that can still be read from `pipe`, which is then closed.
std::string read_to_end(UniqueHandle pipe) {
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  // ReadFile fails once the last write handle is closed and the pipe is empty; that failure is the
  // normal end of the output, so it is not reported.
  while (ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// A pipe whose write end a child inherits.
void make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) die("CreatePipe");
  read_end.reset(read);
  write_end.reset(write);
  // CreatePipe made both ends inheritable; the read end must stay in this process, or the child
  // would hold a reader on its own output.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

void die_with_errno(const char* who, const char* what) {
  std::fprintf(stderr, "%s: %s: Windows error %lu\n", who, what,
               static_cast<unsigned long>(GetLastError()));
  std::abort();
}

std::vector<std::string> temp_dir_environment(
    const std::filesystem::path& dir) {
  return {"TMP=" + dir.string(), "TEMP=" + dir.string()};
}

namespace win32 {

ProcessRun run_with_handles(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env,
                            StdoutHandle stdout_handle) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle in(CreateFileW(L"NUL", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
  if (!in) die("NUL");
  UniqueHandle out_read, out_write, err_read, err_write;
  make_pipe(err_read, err_write);
  HANDLE child_out = static_cast<HANDLE>(stdout_handle.handle);
  if (stdout_handle.collect) {
    make_pipe(out_read, out_write);
    child_out = out_write.get();
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = child_out;
  startup.hStdError = stdout_handle.merge_stderr ? child_out : err_write.get();

  std::vector<std::string> args(argv.begin() + 1, argv.end());
  std::u16string line = golden::win32::command_line(argv[0], args);
  std::vector<std::pair<std::string, std::string>> variables;
  for (const std::string& entry : env) {
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value b=c; each entry
    // must contain one.
    const std::size_t equals = entry.find('=');
    variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  std::u16string environment = golden::win32::environment_block({}, variables);
  PROCESS_INFORMATION process{};
  // Handle inheritance must be on for the pipe ends to reach the child. CreateProcessW may write
  // into the command line, hence the mutable buffer, and the flag marks the environment block as
  // UTF-16.
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr,
                      nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process)) {
    die(argv[0].c_str());
  }
  const UniqueHandle child(process.hProcess);
  const UniqueHandle child_thread(process.hThread);
  // Only the child holds its ends now, so the pipes end when it does.
  in.reset();
  err_write.reset();
  out_write.reset();

  ProcessRun run;
  // Standard error is read on a second thread, so a child that fills one pipe does not stall while
  // the other is being read.
  std::thread err_reader([&] { run.err = read_to_end(std::move(err_read)); });
  if (out_read) run.out = read_to_end(std::move(out_read));
  err_reader.join();
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.get(), &code)) die("GetExitCodeProcess");
  // A code above the int range turns negative: 0xC0000005 becomes -1073741819.
  run.exit_status = static_cast<int>(code);
  return run;
}

}  // namespace win32

ProcessRun run_process(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env) {
  return win32::run_with_handles(argv, env, {nullptr, true});
}

ProcessRun run_process_merged(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  return win32::run_with_handles(argv, env, {nullptr, true, true});
}

}  // namespace e2e

#endif  // _WIN32
