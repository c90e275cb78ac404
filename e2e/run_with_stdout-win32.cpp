#ifdef _WIN32

#include <cstdio>
#include <cstdlib>

#include "e2e/run_process-win32.h"
#include "e2e/run_with_stdout.h"
#include "runner/win32.h"

namespace e2e {

StdoutRun run_with_stdout(StdoutKind kind, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  runner::UniqueHandle child_stdout;
  switch (kind) {
    case StdoutKind::terminal:
      // A console is Wine's own rendering of a screen, not a byte stream.
      std::fprintf(stderr, "run_with_stdout: no terminal on Windows\n");
      std::abort();
    case StdoutKind::closed:
      break;
    case StdoutKind::reader_gone: {
      SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        die_with_errno("run_with_stdout", "CreatePipe");
      }
      child_stdout.reset(write_end);
      // Closed at once: the reader is gone before the child writes.
      const runner::UniqueHandle reader(read_end);
      break;
    }
  }
  const ProcessRun run =
      win32::run_with_handles(argv, env, {child_stdout.get(), false});
  StdoutRun result;
  result.exit_status = run.exit_status;
  result.err = run.err;
  return result;
}

}  // namespace e2e

#endif  // _WIN32
