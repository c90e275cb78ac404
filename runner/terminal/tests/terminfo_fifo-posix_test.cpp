// Terminfo lookups that meet something other than a regular file where an
// entry should be: they fail at once instead of waiting on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "runner/terminal/terminfo_database.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;

// Looks `name` up with TERMINFO at `dir` and nothing else, on another
// thread. A lookup still waiting after a generous while is a failure; the
// caller then releases it by closing its end of whatever it waits on.
std::future<bool> lookup_found(const std::filesystem::path& dir,
                               std::string name) {
  return std::async(std::launch::async, [dir, name] {
    const EnvLookup env =
        [dir](const std::string& variable) -> std::optional<std::string> {
      if (variable == "TERMINFO") return dir.string();
      if (variable == "TERMINFO_DIRS") return (dir / "none").string();
      return std::nullopt;
    };
    return load_terminal_entry(name, env).has_value();
  });
}

TEST(TerminfoNonRegularEntryTest, FifoWithoutWriterIsNoEntry) {
  ScopedTempDir db;
  const std::filesystem::path fifo = db.path() / "f" / "fifo";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::future<bool> found = lookup_found(db.path(), "fifo");
  if (found.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the lookup waits for a writer";
    // A blocked open(O_RDONLY) returns once a writer appears.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_FALSE(found.get());
}

// A FIFO whose writer is there but never writes (a TERM of /dev/stdin on a
// silent pipe is the same): opening succeeds, so only the file's type keeps
// the lookup from a read that never returns.
TEST(TerminfoNonRegularEntryTest, FifoWithSilentWriterIsNoEntry) {
  ScopedTempDir db;
  const std::filesystem::path fifo = db.path() / "s" / "silent";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  std::future<bool> found = lookup_found(db.path(), "silent");
  if (found.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the lookup reads from a silent pipe";
  }
  // The last writer gone, a waiting read sees the end.
  ::close(writer);
  EXPECT_FALSE(found.get());
}

}  // namespace
}  // namespace runner::terminal
