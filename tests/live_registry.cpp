#include "tests/live_registry.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/report/output.h"

namespace tests {

namespace {

using runner::Status;
using runner::SystemError;

constexpr int kStderrFd = 2;

// A home that `close` removes may still gain an entry from its case's
// thread between two tries (the settings file being written); a few tries
// see it through.
constexpr int kRemovalTries = 3;

SystemError ending_error() {
  return SystemError::with_text(runner::ErrorKind::interrupted,
                                std::string(kEndingText));
}

SystemError from_error_code(const std::error_code& error) {
  return SystemError::from_error_code(error);
}

void warn_on_stderr(std::string_view line) {
  (void)runner::report::FdOutput(kStderrFd).write(line);
}

}  // namespace

Status remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // Depth first without recursion: a case's stack may be small, and a
  // tool may leave a deep tree. An entry is listed the first time it is on
  // top, removed the second time, when everything under it has gone.
  struct Pending {
    fs::path path;
    bool listed = false;
  };
  std::vector<Pending> pending{{path}};
  std::error_code error;
  while (!pending.empty()) {
    const std::size_t top = pending.size() - 1;
    if (!pending[top].listed) {
      pending[top].listed = true;
      const fs::file_status status = fs::symlink_status(pending[top].path, error);
      if (error) {
        if (error != std::errc::no_such_file_or_directory) {
          return from_error_code(error);
        }
        pending.pop_back();
        continue;
      }
      if (fs::is_directory(status)) {
        std::vector<fs::path> entries;
        {
          fs::directory_iterator entry(pending[top].path, error);
          for (; !error && entry != fs::directory_iterator();
               entry.increment(error)) {
            entries.push_back(entry->path());
          }
        }
        if (error && error != std::errc::no_such_file_or_directory) {
          return from_error_code(error);
        }
        for (fs::path& entry : entries) pending.push_back({std::move(entry)});
        continue;
      }
    }
    fs::remove(pending[top].path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return from_error_code(error);
    }
    pending.pop_back();
  }
  return {};
}

LiveRegistry::LiveRegistry(Actions actions) : actions_(std::move(actions)) {}

LiveRegistry& LiveRegistry::process() {
  static auto* registry = [] {
    Actions actions;
    actions.end_tools = end_tool_groups;
    actions.remove_tree = remove_tree;
    actions.warn = warn_on_stderr;
    actions.end_strays = end_descendants;
    return new LiveRegistry(std::move(actions));
  }();
  return *registry;
}

Status LiveRegistry::add_home(const std::filesystem::path& path,
                              const std::function<Status()>& create) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return ending_error();
  // Room first: once the directory exists, registering it must not fail.
  homes_.reserve(homes_.size() + 1);
  Status made = create();
  if (made.ok()) {
    homes_.push_back({path, HomeState::live, std::this_thread::get_id()});
  }
  return made;
}

Status LiveRegistry::add_file(const std::filesystem::path& path) {
  return add_home(path, [] { return Status(); });
}

void LiveRegistry::release_home(const std::filesystem::path& path) {
  const auto find = [this, &path] {
    return std::find_if(homes_.begin(), homes_.end(),
                        [&path](const Home& home) { return home.path == path; });
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto home = find();
    if (home == homes_.end() || home->state != HomeState::live) return;
    home->state = HomeState::removing;
  }
  Status removed = actions_.remove_tree(path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto home = find();
    if (home != homes_.end()) {
      if (removed.ok()) {
        homes_.erase(home);
      } else {
        home->state = HomeState::leftover;
      }
    }
  }
  released_.notify_all();
}

runner::Result<ToolKey> LiveRegistry::start_tool(
    const std::function<runner::Result<ToolKey>()>& start) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return ending_error();
  tools_.reserve(tools_.size() + 1);
  runner::Result<ToolKey> started = start();
  if (started.ok()) tools_.push_back(started.value());
  return started;
}

bool LiveRegistry::finish_tool(ToolKey key,
                               const std::function<void()>& collect) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto tool = std::find(tools_.begin(), tools_.end(), key);
  if (tool == tools_.end()) return false;
  collect();
  tools_.erase(tool);
  return true;
}

void LiveRegistry::collect_strays(
    const std::function<std::optional<ToolKey>()>& next,
    const std::function<void(ToolKey)>& collect) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  // A child that `collect` fails to collect is not asked for twice.
  std::optional<ToolKey> last;
  for (std::optional<ToolKey> ended = next();
       ended && ended != last &&
       std::find(tools_.begin(), tools_.end(), *ended) == tools_.end();
       ended = next()) {
    collect(*ended);
    last = ended;
  }
}

bool LiveRegistry::owners_done() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::none_of(homes_.begin(), homes_.end(), [self](const Home& home) {
    return home.owner != self && home.state != HomeState::leftover;
  });
}

bool LiveRegistry::others_removing() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(homes_.begin(), homes_.end(), [self](const Home& home) {
    return home.owner != self && home.state == HomeState::removing;
  });
}

void LiveRegistry::close() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // Tools first: a running tool may write into its home again after the
  // home has gone.
  if (!tools_.empty()) {
    actions_.end_tools(tools_);
    tools_.clear();
  }
  if (actions_.end_strays) actions_.end_strays();
  // Cases whose tools have ended fail at once and remove their own homes;
  // a case that does not, in time, loses its home to this thread. One that
  // is removing its home already is let finish, however long that takes.
  released_.wait_for(lock, actions_.owner_wait,
                     [this] { return owners_done(); });
  released_.wait(lock, [this] { return !others_removing(); });
  std::vector<std::filesystem::path> taken;
  for (Home& home : homes_) taken.push_back(std::move(home.path));
  homes_.clear();
  lock.unlock();
  for (const std::filesystem::path& path : taken) {
    Status removed;
    for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
      removed = actions_.remove_tree(path);
      if (removed.ok()) break;
    }
    if (!removed.ok()) actions_.warn(removal_warning(path, removed.error()));
  }
}

std::string LiveRegistry::removal_warning(const std::filesystem::path& path,
                                          const SystemError& error) {
  return "warning: could not remove " + path.string() + ": " +
         error.display() + "\n";
}

void end_live_cases() { LiveRegistry::process().close(); }

}  // namespace tests
