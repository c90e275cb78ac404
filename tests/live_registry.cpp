#include "tests/live_registry.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/raw_write.h"

namespace golden {

namespace {

using runner::Status;
using runner::SystemError;

// A home that `close` removes may still gain an entry from its case's
// thread between two tries (the settings file being written); a few tries
// see it through.
constexpr int kRemovalTries = 3;

SystemError ending_error() {
  return SystemError::with_text(runner::ErrorKind::interrupted,
                                std::string(kEndingText));
}

// The text of ENOMEM as errors show it, for a removal that failed for want
// of memory before its error could be made.
constexpr std::string_view kOutOfMemoryText =
    "Cannot allocate memory (os error 12)";

std::atomic<bool (*)()> g_ending_check{nullptr};

}  // namespace

LiveRegistry::LiveRegistry(Actions actions) : actions_(std::move(actions)) {}

LiveRegistry& LiveRegistry::process() {
  static auto* registry = [] {
    Actions actions;
    actions.end_tools = end_tool_groups;
    actions.remove_tree = remove_tree;
    actions.warn = runner::write_stderr;
    actions.end_strays = end_descendants;
    actions.ending = [] {
      const auto ending = g_ending_check.load();
      return ending != nullptr && ending();
    };
    return new LiveRegistry(std::move(actions));
  }();
  return *registry;
}

Status LiveRegistry::add_home(const std::filesystem::path& path,
                              const std::function<Status()>& create) {
  return add(path, create, false);
}

Status LiveRegistry::add_file(const std::filesystem::path& path) {
  return add(
      path, [] { return Status(); }, true);
}

Status LiveRegistry::add(const std::filesystem::path& path,
                         const std::function<Status()>& create, bool file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return ending_error();
  // Room and the entry first: once the directory exists, registering it
  // must not fail.
  Home home{path, HomeState::live, std::this_thread::get_id(), file};
  homes_.reserve(homes_.size() + 1);
  Status made = create();
  if (made.ok()) homes_.push_back(std::move(home));
  return made;
}

void LiveRegistry::release_home(const std::filesystem::path& path) noexcept {
  // Native texts compared: nothing here may allocate, since a case's end
  // runs this from a destructor, perhaps short of memory. A removed home
  // of the same name is an earlier case's.
  const auto find = [this, &path] {
    return std::find_if(homes_.begin(), homes_.end(),
                        [&path](const Home& home) {
                          return home.state != HomeState::removed &&
                                 home.path.native() == path.native();
                        });
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto home = find();
    if (home == homes_.end() || home->state != HomeState::live) return;
    home->state = HomeState::removing;
  }
  bool removed = false;
  try {
    removed = actions_.remove_tree(path).ok();
  } catch (...) {
    // Not even its error could be made: left for `close` to try again.
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto home = find();
    if (home != homes_.end()) {
      if (removed && home->file) {
        homes_.erase(home);
      } else if (removed) {
        // Kept, without allocating: a process that the tool left running
        // may make the home again, for `close` to remove after it ends.
        home->state = HomeState::removed;
      } else {
        home->state = HomeState::leftover;
      }
    }
  }
  released_.notify_all();
}

Status LiveRegistry::rename_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const std::function<void()>& renamed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || (actions_.ending && actions_.ending())) return ending_error();
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) return SystemError::from_error_code(error);
  const auto file =
      std::find_if(homes_.begin(), homes_.end(), [&from](const Home& home) {
        return home.state != HomeState::removed &&
               home.path.native() == from.native();
      });
  if (file != homes_.end()) homes_.erase(file);
  renamed();
  return {};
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
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the loop checks it.
    collect(*ended);
    last = ended;
  }
}

bool LiveRegistry::owners_done() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::none_of(homes_.begin(), homes_.end(), [self](const Home& home) {
    return home.owner != self && home.state != HomeState::leftover &&
           home.state != HomeState::removed;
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
  const bool tools_ran = !tools_.empty();
  if (tools_ran) {
    actions_.end_tools(tools_);
    tools_.clear();
  }
  if (actions_.end_strays) actions_.end_strays(tools_ran);
  // Cases whose tools have ended fail at once and remove their own homes;
  // a case that does not, in time, loses its home to this thread. One that
  // is removing its home already is let finish, within a longer bound: a
  // case ended mid-removal (a fault in its thread) never finishes, and
  // removing the same tree twice at once is harmless.
  released_.wait_for(lock, actions_.owner_wait,
                     [this] { return owners_done(); });
  released_.wait_for(lock, actions_.removal_wait,
                     [this] { return !others_removing(); });
  // Taken whole, so that nothing from here on allocates: the process may
  // be ending for want of memory. Homes that their cases removed are
  // removed again: what the tools left running has ended by now, and may
  // have made them again before it did; one that is still gone counts as
  // removed.
  std::vector<Home> taken = std::move(homes_);
  homes_.clear();
  lock.unlock();
  for (const Home& home : taken) {
    std::optional<Status> failure;
    bool removed = false;
    for (int attempt = 0; attempt < kRemovalTries && !removed; ++attempt) {
      try {
        Status status = actions_.remove_tree(home.path);
        removed = status.ok();
        if (!removed) failure = std::move(status);
      } catch (...) {
        failure.reset();
      }
    }
    if (!removed) warn_removal(home.path, failure);
  }
}

void LiveRegistry::warn_removal(const std::filesystem::path& path,
                                const std::optional<Status>& failure) {
  try {
    if (failure) {
      actions_.warn(removal_warning(path, failure->error()));
      return;
    }
  } catch (...) {
  }
  // The same line, from a fixed buffer, for a failure that could not even
  // be described for want of memory.
  char line[4096];
  std::size_t length = 0;
  const auto append = [&line, &length](auto begin, auto end) {
    for (auto at = begin; at != end && length < sizeof line; ++at) {
      line[length++] = static_cast<char>(*at);
    }
  };
  constexpr std::string_view kStart = "warning: could not remove ";
  append(kStart.begin(), kStart.end());
  append(path.native().begin(), path.native().end());
  constexpr std::string_view kBetween = ": ";
  append(kBetween.begin(), kBetween.end());
  append(kOutOfMemoryText.begin(), kOutOfMemoryText.end());
  if (length < sizeof line) line[length++] = '\n';
  try {
    actions_.warn(std::string_view(line, length));
  } catch (...) {
  }
}

std::string LiveRegistry::removal_warning(const std::filesystem::path& path,
                                          const SystemError& error) {
  return "warning: could not remove " + path.string() + ": " + error.display() +
         "\n";
}

void set_process_ending_check(bool (*ending)()) {
  g_ending_check.store(ending);
}

void end_live_cases() {
  // The registry exists once a case has made anything; should it be made
  // only now, for want of memory, there is nothing to end.
  try {
    LiveRegistry::process().close();
  } catch (...) {
  }
}

}  // namespace golden
