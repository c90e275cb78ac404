#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "runner/byte_blocks.h"
#include "runner/case_activity.h"
#include "runner/output.h"
#include "tests/case_deadline.h"
#include "tests/live_registry.h"
#include "tests/suite_os.h"

extern char** environ;

namespace golden {

namespace {

using runner::Status;
using runner::SystemError;

// Owns one file descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves `fd` above the three standard descriptors. A suite started with a
// standard stream closed gets pipe ends numbered 0 to 2, which the child's
// dup2 calls would overwrite before using them.
Status keep_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return SystemError::from_errno(errno);
  fd.reset(moved);
  return {};
}

// Every end is close-on-exec: a tool started by one case must never hold a
// pipe of another case, or that case would wait for the tool to end.
Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError::from_errno(errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  Status moved = keep_above_standard_streams(read_end);
  if (!moved.ok()) return moved;
  return keep_above_standard_streams(write_end);
}

// The inherited environment with `overrides` set on top, in their order.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced |= (key == name);
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [key, value] : overrides) {
    entries.push_back(std::string(key).append("=").append(value));
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// How a drain of a run's pipes ended.
enum class Drained {
  whole,          // both pipes reached their end
  past_deadline,  // `until` passed first
  over_limit,     // the two outputs together passed the limit
  no_memory,      // memory for what arrived could not be had
};

// Reads both pipes to their end on the calling thread, straight into
// blocks that grow with what arrives: a tool writing hundreds of megabytes
// costs about that much memory, and the blocks are handed over as they
// are, each byte written into memory once. A pipe that fails to read gives
// an empty buffer, as if the process had written nothing there. With
// `until`, stops when it passes; with a `limit` (kNoOutputLimit: none),
// once the two buffers together hold one byte more than it, never more; and
// once memory for the next bytes cannot be had. The pipes that have not ended
// then stay open, and a later call goes on where this one stopped.
constexpr std::uint64_t kNoOutputLimit =
    std::numeric_limits<std::uint64_t>::max();

Drained drain(UniqueFd& out, UniqueFd& err, runner::ByteBlocks& out_bytes,
              runner::ByteBlocks& err_bytes,
              std::optional<std::chrono::steady_clock::time_point> until,
              std::uint64_t limit) {
  struct Stream {
    UniqueFd* fd;
    runner::ByteBlocks* blocks;
  };
  Stream streams[2] = {{&out, &out_bytes}, {&err, &err_bytes}};
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd polled[2];
    nfds_t count = 0;
    for (const Stream& stream : streams) {
      if (stream.fd->get() >= 0) {
        polled[count++] = pollfd{stream.fd->get(), POLLIN, 0};
      }
    }
    int wait_ms = -1;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Drained::past_deadline;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    if (::poll(polled, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      out_bytes.clear();
      err_bytes.clear();
      out.reset();
      err.reset();
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      for (Stream& stream : streams) {
        if (stream.fd->get() != polled[i].fd) continue;
        std::span<char> room;
        try {
          room = stream.blocks->spare();
        } catch (const std::bad_alloc&) {
          return Drained::no_memory;
        }
        std::size_t size = room.size();
        if (limit != kNoOutputLimit) {
          // What is read stays within one byte past the limit.
          const std::uint64_t held = out_bytes.size() + err_bytes.size();
          size = static_cast<std::size_t>(
              std::min<std::uint64_t>(size, limit + 1 - held));
        }
        const ssize_t got = ::read(polled[i].fd, room.data(), size);
        if (got > 0) {
          stream.blocks->commit(static_cast<std::size_t>(got));
          if (out_bytes.size() + err_bytes.size() > limit) {
            return Drained::over_limit;
          }
        } else if (got == 0) {
          stream.fd->reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          stream.blocks->clear();
          stream.fd->reset();
        }
      }
    }
  }
  return Drained::whole;
}

// How long the end of the process waits for the process groups of the
// tools it has killed to be gone.
constexpr auto kGroupEndWait = std::chrono::seconds(2);

// One process as the start of /proc/<pid>/stat shows it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// Reads the process named `pid_text` into `entry`, with fixed buffers:
// the end of the process may be short of memory.
bool read_process(const char* pid_text, ProcessEntry& entry) {
  char path[64] = "/proc/";
  std::size_t length = std::strlen(path);
  for (const char* at = pid_text; *at != '\0' && length < 56; ++at) {
    path[length++] = *at;
  }
  std::memcpy(path + length, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t got = 0;
  do {
    got = ::read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // "<pid> (<name>) <state> <parent> <group> ...": the name may hold
  // anything, the last parenthesis ends it.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr || at[1] != ' ' || at[2] == '\0') return false;
  entry.pid = static_cast<pid_t>(std::strtol(text, nullptr, 10));
  entry.state = at[2];
  char* next = nullptr;
  entry.parent = static_cast<pid_t>(std::strtol(at + 3, &next, 10));
  entry.group = static_cast<pid_t>(std::strtol(next, nullptr, 10));
  return entry.pid > 0;
}

// Calls `visit` with each process that /proc lists until it returns true.
// The directory is read straight into a fixed buffer (opendir allocates).
// False when /proc cannot be read.
template <typename Visit>
bool for_each_process(Visit&& visit) {
#ifdef __linux__
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(dirent64) char buffer[8192];
  bool stop = false;
  while (!stop) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && !stop;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      ProcessEntry process;
      if (read_process(entry->d_name, process)) stop = visit(process);
    }
  }
  ::close(dir);
  return true;
#else
  (void)visit;
  return false;
#endif
}

bool is_gone(char state) { return state == 'Z' || state == 'X'; }

// True while a process of one of `groups` is alive. A killed process that
// has not been reaped is not: in a container whose first process reaps no
// orphans, such zombies stay for good. Without /proc every member counts.
bool any_group_alive(const std::vector<ToolKey>& groups) {
  const bool any_member = std::any_of(
      groups.begin(), groups.end(),
      [](ToolKey group) { return ::kill(-static_cast<pid_t>(group), 0) == 0; });
  if (!any_member) return false;
  bool alive = false;
  const bool listed = for_each_process([&](const ProcessEntry& process) {
    alive = !is_gone(process.state) &&
            std::find(groups.begin(), groups.end(), ToolKey{process.group}) !=
                groups.end();
    return alive;
  });
  return alive || !listed;
}

// The processes of the system at one moment, for finding this process's
// descendants. Static, since the end of the process may be short of
// memory; used by end_descendants alone, which runs once. Initialised at
// compile time, all zeros: its pages are touched only by a scan, not
// cleared at every start.
struct ProcessTable {
  static constexpr std::size_t kCapacity = 16384;
  ProcessEntry entries[kCapacity] = {};
  bool descends[kCapacity] = {};
  std::size_t size = 0;
};
constinit ProcessTable g_processes;

// Marks in `table` every process whose chain of parents reaches `self`.
void mark_descendants(ProcessTable& table, pid_t self) {
  for (std::size_t i = 0; i < table.size; ++i) {
    table.descends[i] = table.entries[i].parent == self;
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < table.size; ++i) {
      if (table.descends[i]) continue;
      for (std::size_t j = 0; j < table.size; ++j) {
        if (table.descends[j] &&
            table.entries[j].pid == table.entries[i].parent) {
          table.descends[i] = grew = true;
          break;
        }
      }
    }
  }
}

// Killed processes may still finish a system call in progress, a write
// into their home among them.
void wait_for_groups_to_end(const std::vector<ToolKey>& groups) {
  const auto deadline = std::chrono::steady_clock::now() + kGroupEndWait;
  while (any_group_alive(groups) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The identity of the pipe that `fd` is an end of, as /proc shows it in
// the links of a descriptor: "pipe:[<inode>]"; empty when closed.
std::string pipe_link(const UniqueFd& fd) {
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return {};
  return "pipe:[" + std::to_string(status.st_ino) + "]";
}

// True when the descriptor `fd` of process `pid` is open for writing, as
// its /proc/<pid>/fdinfo entry's "flags:" (octal) shows.
bool open_for_writing(pid_t pid, const char* fd) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/fdinfo/" + std::string(fd);
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  char text[256];
  ssize_t got = 0;
  do {
    got = ::read(file.get(), text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return false;
  const long value = std::strtol(flags + 6, nullptr, 8);
  return (value & O_ACCMODE) != O_RDONLY;
}

// True when process `pid` holds, open for writing, a descriptor linked as
// one of `links`. Only the write end counts: a child of this process that
// has not yet started its program holds a copy of every read end here, and
// is no holder of anyone's output.
bool holds_any(pid_t pid, const std::vector<std::string>& links) {
  const std::string dir_path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return false;
  bool holds = false;
  // The stream is this thread's own; readdir is safe on distinct streams.
  while (const dirent* entry =
             ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string fd_path = dir_path + "/" + entry->d_name;
    const ssize_t length =
        ::readlink(fd_path.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(length));
    if (std::find(links.begin(), links.end(), link) != links.end() &&
        open_for_writing(pid, entry->d_name)) {
      holds = true;
      break;
    }
  }
  ::closedir(dir);
  return holds;
}

// True when the environment process `pid` started with holds every entry
// of `marks` ("NAME=value").
bool environ_holds(pid_t pid, const std::vector<std::string>& marks) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  std::string entries(1, '\0');
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    entries.append(buffer, static_cast<std::size_t>(got));
  }
  if (entries.back() != '\0') entries.push_back('\0');
  return std::all_of(marks.begin(), marks.end(), [&](const std::string& mark) {
    return entries.find('\0' + mark + '\0') != std::string::npos;
  });
}

// The processes of one run that stop_run has stopped, apart from the tool.
struct StoppedRun {
  std::vector<pid_t> members;
  // One of them (not the tool) held one of the run's pipes.
  bool holder = false;
};

// How long stop_run waits for what it stopped to be seen stopped.
constexpr auto kStopWait = std::chrono::seconds(1);

// Stops, before anything is killed, a run of `tool` (not yet collected, so
// that its id and its group's stay its own) with everything it started:
// its process group, and on Linux every process that descends from it,
// holds one of the pipes whose links are `pipes`, or is an orphan handed to
// this process whose environment holds the run's `marks` (the variables set
// for the tool: its home). A stopped process starts nothing and cannot
// leave the tree, so rounds go on until one finds nothing new and all are
// seen stopped: what forks on, left the group or the session, or holds no
// pipe is found all the same.
StoppedRun stop_run(pid_t tool, const std::vector<std::string>& pipes,
                    const std::vector<std::string>& marks) {
  StoppedRun run;
  ::kill(-tool, SIGSTOP);
  ::kill(tool, SIGSTOP);
#ifdef __linux__
  const pid_t self = ::getpid();
  const bool any_pipe =
      std::any_of(pipes.begin(), pipes.end(),
                  [](const auto& link) { return !link.empty(); });
  const auto member = [&](pid_t pid) {
    return pid == tool || std::find(run.members.begin(), run.members.end(),
                                    pid) != run.members.end();
  };
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  for (;;) {
    std::vector<ProcessEntry> processes;
    if (!for_each_process([&](const ProcessEntry& process) {
          processes.push_back(process);
          return false;
        })) {
      break;
    }
    bool found = false;
    const auto add = [&](const ProcessEntry& process) {
      ::kill(process.pid, SIGSTOP);
      run.members.push_back(process.pid);
      found = true;
    };
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcessEntry& process : processes) {
        if (process.pid == self || is_gone(process.state) ||
            member(process.pid)) {
          continue;
        }
        if (process.group == tool || member(process.parent) ||
            (process.parent == self && !marks.empty() &&
             environ_holds(process.pid, marks))) {
          add(process);
          grew = true;
        }
      }
    }
    bool all_stopped = true;
    for (const ProcessEntry& process : processes) {
      if (process.pid == self || process.pid == tool ||
          is_gone(process.state)) {
        continue;
      }
      if (any_pipe && holds_any(process.pid, pipes)) {
        run.holder = true;
        if (!member(process.pid)) add(process);
      }
      if (member(process.pid) && process.state != 'T' && process.state != 't') {
        all_stopped = false;
      }
    }
    if (!found && all_stopped) break;
    if (std::chrono::steady_clock::now() >= until) break;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#else
  (void)pipes;
  (void)marks;
#endif
  return run;
}

// Lets a run that stop_run stopped go on.
void resume_run(pid_t tool, const StoppedRun& run) {
  ::kill(-tool, SIGCONT);
  ::kill(tool, SIGCONT);
  for (const pid_t pid : run.members) ::kill(pid, SIGCONT);
}

// True while process `pid` runs: it exists and has not ended. Without
// /proc, while it can be signalled.
bool process_alive(pid_t pid) {
#ifdef __linux__
  char text[32];
  // A pid's digits always fit.
  (void)std::snprintf(text, sizeof text, "%d", static_cast<int>(pid));
  ProcessEntry entry;
  return read_process(text, entry) && !is_gone(entry.state);
#else
  return ::kill(pid, 0) == 0;
#endif
}

// Kills a run that stop_run stopped, and waits a while for its processes
// to be gone. Returns how many of them are still alive.
int end_stopped_run(pid_t tool, const StoppedRun& run) {
  ::kill(-tool, SIGKILL);
  ::kill(tool, SIGKILL);
  for (const pid_t pid : run.members) ::kill(pid, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + kGroupEndWait;
  for (;;) {
    const auto alive = static_cast<int>(
        std::count_if(run.members.begin(), run.members.end(), process_alive));
    if (alive == 0 || std::chrono::steady_clock::now() >= until) return alive;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The variables set for a tool, "NAME=value" each: its descendants start
// with them, which tells the run's orphans from those of other runs.
std::vector<std::string> run_marks(const ToolCommand& command) {
  std::vector<std::string> marks;
  marks.reserve(command.env.size());
  for (const auto& [name, value] : command.env) {
    std::string mark = name;
    mark += '=';
    mark += value;
    marks.push_back(std::move(mark));
  }
  return marks;
}

// How long a run past its deadline waits for its pipes to close once what
// held them has been ended; after that they are closed on this side.
constexpr auto kOverdueDrainWait = std::chrono::seconds(2);

// A tool's status comes from waiting for it, which an ignored SIGCHLD rules
// out: the system then collects ended children itself, and every wait fails
// with ECHILD. Whatever started the suite may have left it ignored, which
// lasts across exec; the default action ignores the signal as well but
// keeps ended children until they are collected. Should the system refuse,
// every wait fails with its own error, and so does each case: nothing
// passes unseen.
void keep_children_waitable() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 ||
      current.sa_handler != SIG_IGN) {
    return;
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)::sigaction(SIGCHLD, &plain, nullptr);
}

}  // namespace

runner::Result<ToolResult> run_captured(
    const ToolCommand& command, const std::optional<ToolDeadline>& deadline) {
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  for (const Status& made :
       {make_pipe(in_read, in_write), make_pipe(out_read, out_write),
        make_pipe(err_read, err_write)}) {
    if (!made.ok()) return made.error();
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(),
                                   STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(),
                                   STDERR_FILENO);
  // Run control ignores SIGPIPE and SIGXFSZ in this process, and an
  // ignored signal stays ignored across exec; the tool gets the default
  // behaviour back, and an empty signal mask (run control blocks the
  // interruptions in every thread).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &mask);
  // A process group of its own, so that ending the tool at the end of the
  // process ends whatever it started too; a Ctrl-C at a terminal goes to
  // the suite alone, which then ends its tools itself.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command.env);
  std::vector<char*> argv = null_terminated(argv_texts);
  std::vector<char*> envp = null_terminated(env_texts);

  // posix_spawnp reports a failed exec (a missing program included) as its
  // own result, so no status pipe is needed. The registry holds its lock
  // across the start, so the end of the process cannot miss the tool.
  LiveRegistry& live = LiveRegistry::process();
  // Once per process, before the first tool.
  static const bool prepared = [] {
    keep_children_waitable();
#ifdef __linux__
    // What a tool starts and leaves behind, even in a session of its own,
    // becomes a child of this process rather than of the system's first
    // one, so that the end of the process finds it.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    return true;
  }();
  (void)prepared;
  const runner::Result<ToolKey> started =
      live.start_tool([&]() -> runner::Result<ToolKey> {
        pid_t spawned_pid = -1;
        const int spawned = ::posix_spawnp(
            &spawned_pid, command.program.c_str(), &setup.actions,
            &setup.attributes, argv.data(), envp.data());
        if (spawned != 0) return SystemError::from_errno(spawned);
        return ToolKey{spawned_pid};
      });
  if (!started.ok()) return started.error();
  const auto pid = static_cast<pid_t>(started.value());
  const auto waiting = runner::CaseActivity::of<tool_command_text>(command);

  in_read.reset();
  out_write.reset();
  err_write.reset();
  // Nothing is written to the tool: it sees its input end at once.
  in_write.reset();

  ToolResult result;
  std::optional<runner::SystemError> overdue;
  const std::optional<OutputLimit> output_limit = case_output_limit();
  const std::uint64_t limit_bytes =
      output_limit ? output_limit->bytes : kNoOutputLimit;
  const std::vector<std::string> marks = run_marks(command);
  runner::ByteBlocks& out_bytes = result.stdout_bytes.data;
  runner::ByteBlocks& err_bytes = result.stderr_bytes.data;
  // Whether the tool has ended, and how; it stays uncollected until the
  // end below.
  const auto tool_ended = [pid](ToolResult& how) {
    siginfo_t state{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &state,
                 WEXITED | WNOHANG | WNOWAIT) != 0 ||
        state.si_pid != pid) {
      return false;
    }
    if (state.si_code == CLD_EXITED) {
      how.exit_code = state.si_status;
    } else {
      how.signal = state.si_status;
    }
    return true;
  };
  // Ends a run cut short for what it wrote: nothing more is read.
  const auto end_for_output = [&](Drained drained) {
    const std::uint64_t read = out_bytes.size() + err_bytes.size();
    const int not_ended = end_stopped_run(
        pid, stop_run(pid, {pipe_link(out_read), pipe_link(err_read)}, marks));
    overdue = drained == Drained::over_limit
                  ? output_limit_error(*output_limit, read, not_ended)
                  : output_memory_error(read, not_ended);
    out_read.reset();
    err_read.reset();
  };
  Drained drained =
      drain(out_read, err_read, out_bytes, err_bytes,
            deadline ? std::optional(deadline->at) : std::nullopt, limit_bytes);
  if (drained == Drained::past_deadline) {
    // Everything of the run is stopped before anything is killed, so that
    // nothing it started can leave the tree or start more meanwhile; then
    // what was found tells the errors apart. A tool that ended as the
    // deadline came, with nothing left that holds its output, finished in
    // time: its pipes are at their end, and the run goes on as it would
    // have.
    StoppedRun stopped =
        stop_run(pid, {pipe_link(out_read), pipe_link(err_read)}, marks);
    ToolResult how;
    const bool ended = tool_ended(how);
    if (ended && !stopped.holder) {
      resume_run(pid, stopped);
      drained = drain(out_read, err_read, out_bytes, err_bytes,
                      std::chrono::steady_clock::now() + kOverdueDrainWait,
                      limit_bytes);
      if (drained == Drained::past_deadline) {
        // Held after all, by a process that /proc did not show.
        stopped =
            stop_run(pid, {pipe_link(out_read), pipe_link(err_read)}, marks);
        overdue = output_held_error(deadline->limit, how,
                                    end_stopped_run(pid, stopped));
      }
    } else {
      const int not_ended = end_stopped_run(pid, stopped);
      overdue = ended ? output_held_error(deadline->limit, how, not_ended)
                      : tool_hung_error(deadline->limit, not_ended);
    }
    if (overdue && drain(out_read, err_read, out_bytes, err_bytes,
                         std::chrono::steady_clock::now() + kOverdueDrainWait,
                         limit_bytes) != Drained::whole) {
      out_read.reset();
      err_read.reset();
    }
  }
  if (drained == Drained::over_limit || drained == Drained::no_memory) {
    end_for_output(drained);
  }

  // A tool that closed its outputs and runs on is waited for up to the
  // deadline too, in short sleeps: a wait for a child has no time limit.
  auto nap = std::chrono::milliseconds(1);
  while (deadline && !overdue) {
    siginfo_t state{};
    const int seen = ::waitid(P_PID, static_cast<id_t>(pid), &state,
                              WEXITED | WNOHANG | WNOWAIT);
    if ((seen == 0 && state.si_pid == pid) || (seen != 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline->at) {
      const StoppedRun stopped = stop_run(pid, {}, marks);
      ToolResult how;
      if (tool_ended(how)) {
        // It ended as the deadline came.
        resume_run(pid, stopped);
        break;
      }
      overdue = tool_hung_error(deadline->limit, end_stopped_run(pid, stopped));
      break;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
  // Seen ended first and collected under the registry's lock: until then
  // its id cannot be reused, so the end of the process never signals a
  // stranger's process group by that id.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) !=
             0 &&
         errno == EINTR) {
  }
  // What was ended may still finish a system call in progress, a write
  // into the case's home among them.
  if (overdue) wait_for_groups_to_end({ToolKey{pid}});
  int status = 0;
  int wait_error = 0;
  const bool collected = live.finish_tool(started.value(), [&] {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        wait_error = errno;
        return;
      }
    }
  });
  if (!collected) {
    return SystemError::with_text(runner::ErrorKind::interrupted,
                                  std::string(kEndingText));
  }
  // Orphans that ended are this process's children now: collected here,
  // never a tool that its own case collects.
  live.collect_strays(
      []() -> std::optional<ToolKey> {
        siginfo_t child{};
        if (::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            child.si_pid == 0) {
          return std::nullopt;
        }
        return ToolKey{child.si_pid};
      },
      [](ToolKey stray) {
        ::waitpid(static_cast<pid_t>(stray), nullptr, WNOHANG);
      });
  if (wait_error != 0) return SystemError::from_errno(wait_error);
  if (overdue) return *overdue;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void end_tool_groups(const std::vector<ToolKey>& tools) {
  for (const ToolKey tool : tools) {
    // The group exists while its unreaped leader does; should it not, the
    // tool itself is still ended.
    if (::kill(-static_cast<pid_t>(tool), SIGKILL) != 0) {
      ::kill(static_cast<pid_t>(tool), SIGKILL);
    }
  }
  for (const ToolKey tool : tools) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(tool), &status, 0) < 0 &&
           errno == EINTR) {
    }
  }
  wait_for_groups_to_end(tools);
}

namespace {

// remove_tree's work on a path held in a fixed buffer, with the system
// calls directly: the end of the process may run it short of memory.
// Returns 0 or the errno of the failure.
int remove_tree_at(const char* root) {
  char path[PATH_MAX];
  std::size_t length = std::strlen(root);
  if (length >= sizeof path) return ENAMETOOLONG;
  std::memcpy(path, root, length + 1);
  struct stat status {};
  if (::lstat(path, &status) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(status.st_mode)) {
    return ::unlink(path) == 0 || errno == ENOENT ? 0 : errno;
  }
  const std::size_t root_length = length;
  // `path` names the directory being emptied. Its first subdirectory found
  // is entered in place of it (its descriptor closed first); once one is
  // empty, it is removed and its parent listed again from the start.
  for (;;) {
    const int dir =
        ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool entered = false;
    if (dir < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by something else meanwhile: removed as it is.
        if (::unlink(path) != 0 && errno != ENOENT) return errno;
      } else if (errno != ENOENT) {
        return errno;
      }
    } else {
      alignas(dirent64) char entries[4096];
      int failure = 0;
      while (!entered && failure == 0) {
        const ssize_t got = ::getdents64(dir, entries, sizeof entries);
        if (got < 0) failure = errno;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
          at += entry->d_reclen;
          const char* name = entry->d_name;
          if (name[0] == '.' &&
              (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
          }
          if (entry->d_type != DT_DIR) {
            if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) continue;
            if (errno != EISDIR) {
              failure = errno;
              break;
            }
          }
          const std::size_t name_length = std::strlen(name);
          if (length + 1 + name_length >= sizeof path) {
            failure = ENAMETOOLONG;
            break;
          }
          path[length] = '/';
          std::memcpy(path + length + 1, name, name_length + 1);
          length += 1 + name_length;
          entered = true;
          break;
        }
      }
      ::close(dir);
      if (failure != 0) return failure;
      if (entered) continue;
      if (::rmdir(path) != 0 && errno != ENOENT) return errno;
    }
    if (length == root_length) return 0;
    while (path[length] != '/') --length;
    path[length] = '\0';
  }
}

}  // namespace

Status remove_tree(const std::filesystem::path& path) {
  const int failure = remove_tree_at(path.c_str());
  if (failure == 0) return {};
  return SystemError::from_errno(failure);
}

#ifdef __linux__
namespace {

// True while this process has a child, running or ended and not yet
// collected; true too when that cannot be told.
bool has_children() {
  siginfo_t child{};
  return ::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) == 0 ||
         errno != ECHILD;
}

}  // namespace
#endif

void end_descendants(bool at_once) {
  (void)at_once;
#ifdef __linux__
  // Every descendant has an ancestor among this process's children: one
  // whose parent ends is handed to this process, which reaps orphans, and
  // a child is ours until collected. With no child at all there is nothing
  // to find, and the scan of every process of the system is left out.
  if (!has_children()) return;
  const pid_t self = ::getpid();
  const auto start = std::chrono::steady_clock::now();
  const auto killing = at_once ? start : start + kStrayGrace;
  const auto deadline = killing + kGroupEndWait;
  for (;;) {
    ProcessTable& table = g_processes;
    table.size = 0;
    const bool listed = for_each_process([&](const ProcessEntry& entry) {
      if (table.size < ProcessTable::kCapacity) {
        table.entries[table.size++] = entry;
      }
      return false;
    });
    if (!listed) return;
    mark_descendants(table, self);
    // Killed, or collected once they have ended. A process that leaves
    // the tree while this runs is a child of this one afterwards (this
    // process reaps orphans) and is found in the next round.
    bool left = false;
    for (std::size_t i = 0; i < table.size; ++i) {
      if (!table.descends[i]) continue;
      const ProcessEntry& entry = table.entries[i];
      if (!is_gone(entry.state)) {
        if (std::chrono::steady_clock::now() >= killing) {
          ::kill(entry.pid, SIGKILL);
        }
        left = true;
      } else if (entry.parent == self) {
        ::waitpid(entry.pid, nullptr, WNOHANG);
        left = true;
      }
    }
    if (!left || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

runner::Status create_private_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return SystemError::from_errno(errno);
  return {};
}

namespace {

// TMPDIR when it is set and not empty, else /tmp; a relative one is taken
// against the working directory the process started in, since the homes
// made in it are handed to tools as absolute paths.
std::string absolute_temp_dir() {
  // Nothing in this process changes its environment while it runs.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above.
  const char* named = std::getenv("TMPDIR");
  std::string dir = named != nullptr && *named != '\0' ? named : "/tmp";
  if (dir.front() == '/') return dir;
  char working[PATH_MAX];
  if (::getcwd(working, sizeof working) == nullptr) return dir;
  return std::string(working) + "/" + dir;
}

// Never destroyed: abandoned cases may make homes while the process ends.
const std::string& temp_dir_text() {
  static const auto* dir = new std::string(absolute_temp_dir());
  return *dir;
}

// Settled before main, while the working directory is the starting one.
[[maybe_unused]] const bool g_temp_dir_settled = !temp_dir_text().empty();

}  // namespace

std::string system_temp_dir() { return temp_dir_text(); }

namespace {

// Refuses what `status` describes unless it is a regular file: a directory
// with the system's own error for reading one, anything else (a device, a
// pipe, a socket) as no regular file.
Status regular_file_only(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) return SystemError::from_errno(EISDIR);
  return SystemError::with_text(runner::ErrorKind::invalid_input,
                                std::string(kNotRegularText));
}

}  // namespace

runner::Result<std::string> read_file(const std::string& path) {
  // The type first, at the end of the path's links: opening a device may
  // act (a terminal, a tape), a pipe waits for a writer, a socket cannot be
  // opened at all.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return SystemError::from_errno(errno);
  if (Status regular = regular_file_only(status); !regular.ok()) {
    return regular.error();
  }
  // Something else may have been put in the file's place since: without
  // waiting and without taking a terminal as this process's own, and
  // confirmed on the open file before anything is read.
  UniqueFd file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return SystemError::from_errno(errno);
  if (::fstat(file.get(), &status) != 0) return SystemError::from_errno(errno);
  if (Status regular = regular_file_only(status); !regular.ok()) {
    return regular.error();
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      return SystemError::from_errno(errno);
    }
  }
}

runner::Status write_file(const std::string& path, std::string_view bytes) {
  return write_file(path, runner::ByteBlocks(bytes));
}

runner::Status write_file(const std::string& path,
                          const runner::ByteBlocks& bytes) {
  UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return SystemError::from_errno(errno);
  runner::FdOutput output(file.get());
  runner::Status written;
  bytes.for_each_piece([&](std::string_view piece) {
    if (written.ok()) written = output.write(piece);
  });
  if (!written.ok()) return written;
  if (::close(file.release()) != 0) return SystemError::from_errno(errno);
  return {};
}

runner::Status keep_owner(const std::string& model,
                          const std::string& written) {
  struct stat old {};
  struct stat now {};
  if (::stat(model.c_str(), &old) != 0) return {};
  // The new file is this process's own and no link: nothing is followed,
  // should another name have taken its place.
  if (::lstat(written.c_str(), &now) != 0)
    return SystemError::from_errno(errno);
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return {};
  // EPERM: not this process's to give; EINVAL: an owner that this user
  // namespace cannot name; the others: a file system without owners. Then
  // the group alone, which a member may give.
  const auto refused = [] {
    return errno == EPERM || errno == EINVAL || errno == ENOTSUP ||
           errno == EOPNOTSUPP || errno == ENOSYS;
  };
  if (::lchown(written.c_str(), old.st_uid, old.st_gid) == 0) return {};
  if (!refused()) return SystemError::from_errno(errno);
  if (now.st_gid == old.st_gid ||
      ::lchown(written.c_str(), static_cast<uid_t>(-1), old.st_gid) == 0) {
    return {};
  }
  if (!refused()) return SystemError::from_errno(errno);
  return {};
}

}  // namespace golden
