// File: tests/live_registry.h
//
// What the cases have made or started that must not outlive the process:
// the homes that exist and the tools that run. A case registers a home as
// it creates it and a tool as it starts it, each under the registry's one
// lock, so that the end of the process (`close`) misses nothing: it refuses
// whatever comes later, ends every running tool together with what that
// tool started, lets the cases whose tools it ended remove their own homes,
// and removes the rest itself. A home that its case could not remove is
// kept for that end; so is the path of one that its case removed, since a
// process that its tool left behind may make it again. One that cannot be
// removed then either is named on standard error.
//
// Example:
//   LiveRegistry& live = LiveRegistry::process();
//   Status made = live.add_home(path, [&] { return make_directory(path); });
//   ...                                   // the case runs
//   live.release_home(path);              // the case ends
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/system_error.h"

namespace golden {

// A started tool as the platform knows it: its process id on POSIX.
using ToolKey = std::int64_t;

// The error of a registration refused because the process is ending.
inline constexpr std::string_view kEndingText = "the test run is ending";

class LiveRegistry {
 public:
  // What the registry does to the system, so that tests can stand in.
  struct Actions {
    // Ends each tool and everything it started, and waits for them; the
    // tools count as reaped afterwards.
    std::function<void(const std::vector<ToolKey>&)> end_tools;
    // Removes a directory and everything in it.
    std::function<runner::Status(const std::filesystem::path&)> remove_tree;
    // Writes one whole line to standard error.
    std::function<void(std::string_view)> warn;
    // How long `close` waits for cases to remove their own homes.
    std::chrono::milliseconds owner_wait{2000};
    // How long `close` waits for a case that is removing its home already:
    // one whose thread has stopped for good (ending the process itself)
    // would keep it waiting for ever.
    std::chrono::milliseconds removal_wait{10000};
    // Ends whatever the tools started that is still running although it
    // has left their process groups; none when empty. True when tools were
    // running (the run is cut short); else what is left may finish first.
    std::function<void(bool)> end_strays;
    // True once the end of the process has begun, before `close` runs (an
    // interruption waits for the report step under way first); none: only
    // `close` begins it.
    std::function<bool()> ending;
  };

  explicit LiveRegistry(Actions actions);
  LiveRegistry(const LiveRegistry&) = delete;
  LiveRegistry& operator=(const LiveRegistry&) = delete;

  // The registry of this process, acting on the real system. Never
  // destroyed: the end of the process may use it from any thread.
  static LiveRegistry& process();

  // Runs `create` for a new home at `path` and registers the home when it
  // succeeds. Once closed, refuses (kind interrupted) without calling it.
  runner::Status add_home(const std::filesystem::path& path,
                          const std::function<runner::Status()>& create);

  // The end of the home's case, on the thread that added it: removes the
  // home. One that cannot be removed stays registered for `close`, and so
  // does one that `close` has taken over; this then does nothing more. One
  // removed stays registered as such, for `close` to remove once more after
  // what the tools left running has ended.
  // Allocates nothing and throws nothing, so that it can run in a destructor
  // while the process is short of memory.
  void release_home(const std::filesystem::path& path) noexcept;

  // A temporary file that a case is about to write at `path` and then
  // rename away or remove: registered as a home is (no `create`), so that
  // an end of the process meanwhile removes it, or names it when it cannot.
  // No tool writes there: once its case has removed it, it is forgotten.
  runner::Status add_file(const std::filesystem::path& path);

  // The end of a file added by `add_file`, once it has been renamed away
  // (nothing is left to remove) or is to be removed; as `release_home`.
  void release_file(const std::filesystem::path& path) noexcept {
    release_home(path);
  }

  // Renames a file added by `add_file` from `from` over `to` and releases
  // it, then runs `renamed` (which tells of the change), all under the lock:
  // once the end of the process has begun nothing is renamed into place,
  // and everything renamed before has been told of by the time `close`
  // returns. Refused (kind interrupted) once the end has begun; the file
  // stays registered then, for its case or `close` to remove.
  runner::Status rename_file(const std::filesystem::path& from,
                             const std::filesystem::path& to,
                             const std::function<void()>& renamed);

  // Runs `start` and registers the tool it started, both under the lock,
  // so that `close` never misses a tool that has been started. Once closed,
  // refuses (kind interrupted) without calling it.
  runner::Result<ToolKey> start_tool(
      const std::function<runner::Result<ToolKey>()>& start);

  // For a tool that has ended but whose end has not been collected (on
  // POSIX: a zombie whose id cannot be reused yet). Runs `collect` under the
  // lock and unregisters the tool; false, without calling `collect`, when
  // `close` has already ended and collected it.
  bool finish_tool(ToolKey key, const std::function<void()>& collect);

  // Collects processes that have ended and are not registered tools (on
  // POSIX: orphans of the tools, which this process adopts), under the lock
  // so that no tool is taken for one: `next` names an ended child without
  // collecting it, or none; `collect` collects it. Stops at the first tool.
  void collect_strays(const std::function<std::optional<ToolKey>()>& next,
                      const std::function<void(ToolKey)>& collect);

  // The end of the process; the first call does it all, later ones return
  // at once. Afterwards every registration is refused.
  void close();

  // The text of the warning for a home that could not be removed.
  static std::string removal_warning(const std::filesystem::path& path,
                                     const runner::SystemError& error);

 private:
  enum class HomeState {
    live,      // its case runs
    removing,  // its case is removing it, outside the lock
    leftover,  // its case could not remove it
    removed,   // its case removed it; a stray may make it again
  };
  struct Home {
    std::filesystem::path path;
    HomeState state = HomeState::live;
    std::thread::id owner;
    bool file = false;  // added by `add_file`
  };

  // `add_home` and `add_file`.
  runner::Status add(const std::filesystem::path& path,
                     const std::function<runner::Status()>& create, bool file);

  // Names `path` in a removal warning; with no `failure`, as if it had
  // failed for want of memory. Allocates only while it can.
  void warn_removal(const std::filesystem::path& path,
                    const std::optional<runner::Status>& failure);

  // Under the lock: true when no case other than the caller still has a
  // home it is going to remove itself.
  bool owners_done() const;
  // Under the lock: true when a case other than the caller is removing
  // its home right now.
  bool others_removing() const;

  Actions actions_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool closed_ = false;
  std::vector<Home> homes_;
  std::vector<ToolKey> tools_;
};

// Removes `path` and everything under it, holding at most one directory
// open at a time, so that it still works when the process has all but run
// out of descriptors (std::filesystem::remove_all keeps one open per
// level), and without recursion, so that a deep tree does not exhaust a
// case's stack. What vanishes meanwhile counts as removed; a missing `path`
// too. On POSIX it allocates nothing but the error it returns
// (suite_os-<platform>.cpp).
runner::Status remove_tree(const std::filesystem::path& path);

// Tells the registry of the process how to learn that the end of the
// process has begun (run control's process_end_begun), before its `close`.
void set_process_ending_check(bool (*ending)());

// The process-end cleanup that the suite gives run control:
// LiveRegistry::process().close().
void end_live_cases();

// Ends each tool and every process in its process group, and waits for
// them (suite_os-<platform>.cpp).
void end_tool_groups(const std::vector<ToolKey>& tools);

// Ends and collects every process descended from this one, those that
// left their tool's process group included; a no-op where the platform's
// end of the tools reaches them already (suite_os-<platform>.cpp). Unless
// `at_once`, they have kStrayGrace to end by themselves first: a process
// that a tool left behind may still be finishing its work.
void end_descendants(bool at_once);
inline constexpr std::chrono::seconds kStrayGrace{1};

}  // namespace golden
