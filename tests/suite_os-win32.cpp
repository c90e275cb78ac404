#include "runner/win32.h"
// windows.h first: the security headers depend on its types.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "runner/byte_blocks.h"
#include "runner/case_activity.h"
#include "runner/utf16.h"
#include "tests/case_deadline.h"
#include "tests/live_registry.h"
#include "tests/suite_os-win32.h"
#include "tests/suite_os.h"

namespace golden {

namespace win32 {

namespace {

bool needs_quotes(std::u16string_view text) {
  return text.empty() ||
         text.find_first_of(u" \t\n\v\"") != std::u16string_view::npos;
}

char16_t upper(char16_t c) {
  // Windows compares variable names by their upper-case form.
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  if (c < 0x80) return c;
  wchar_t one[2] = {static_cast<wchar_t>(c), 0};
  CharUpperBuffW(one, 1);
  return static_cast<char16_t>(one[0]);
}

std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = upper(c);
  return out;
}

// The name of an environment entry. Entries such as "=C:=C:\dir" name
// themselves with a leading "=", which belongs to the name.
std::u16string_view entry_name(std::u16string_view entry) {
  const std::size_t equals = entry.find(u'=', 1);
  return entry.substr(0, equals);
}

bool has_extension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return dot != std::u16string_view::npos && dot != 0 &&
         name.find_first_of(u"\\/", dot) == std::u16string_view::npos;
}

std::vector<std::u16string_view> split(std::u16string_view text,
                                       char16_t separator) {
  std::vector<std::u16string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::u16string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::u16string quote_argument(std::u16string_view text) {
  if (!needs_quotes(text)) return std::u16string(text);
  // Backslashes are literal except before a double quote, where each pair
  // stands for one backslash: double those runs, and the run before the
  // closing quote.
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string command_line(std::string_view program,
                            const std::vector<std::string>& args) {
  std::u16string line = u"\"" + runner::utf16_from_utf8(program) + u"\"";
  for (const std::string& arg : args) {
    line += u' ';
    line += quote_argument(runner::utf16_from_utf8(arg));
  }
  return line;
}

std::u16string environment_block(
    const std::vector<std::u16string>& inherited,
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::pair<std::u16string, std::u16string>> wide_overrides;
  for (const auto& [name, value] : overrides) {
    const std::u16string wide_name = runner::utf16_from_utf8(name);
    const std::u16string key = upper(wide_name);
    auto same = std::find_if(
        wide_overrides.begin(), wide_overrides.end(),
        [&](const auto& entry) { return upper(entry.first) == key; });
    const std::u16string entry =
        wide_name + u"=" + runner::utf16_from_utf8(value);
    if (same != wide_overrides.end()) {
      same->second = entry;
    } else {
      wide_overrides.emplace_back(key, entry);
    }
  }
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (const std::u16string& entry : inherited) {
    const std::u16string key = upper(entry_name(entry));
    const bool taken = std::any_of(
        wide_overrides.begin(), wide_overrides.end(),
        [&](const auto& override) { return override.first == key; });
    const bool seen =
        std::any_of(entries.begin(), entries.end(),
                    [&](const auto& kept) { return kept.first == key; });
    if (!taken && !seen) entries.emplace_back(key, entry);
  }
  entries.insert(entries.end(), wide_overrides.begin(), wide_overrides.end());
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::u16string block;
  for (const auto& entry : entries) {
    block += entry.second;
    block += u'\0';
  }
  if (entries.empty()) block += u'\0';
  block += u'\0';
  return block;
}

std::optional<std::u16string> find_program(
    std::u16string_view name, std::u16string_view path,
    std::u16string_view pathext,
    const std::function<bool(const std::u16string&)>& is_file) {
  std::vector<std::u16string> candidates;
  if (has_extension(name)) {
    candidates.emplace_back(name);
  } else {
    for (std::u16string_view extension : split(pathext, u';')) {
      if (!extension.empty()) {
        candidates.push_back(std::u16string(name) + std::u16string(extension));
      }
    }
  }
  for (std::u16string_view directory : split(path, u';')) {
    if (directory.empty()) continue;
    std::u16string prefix(directory);
    if (prefix.back() != u'\\' && prefix.back() != u'/') prefix += u'\\';
    for (const std::u16string& candidate : candidates) {
      const std::u16string full = prefix + candidate;
      if (is_file(full)) return full;
    }
  }
  return std::nullopt;
}

}  // namespace win32

namespace {

using runner::Status;
using runner::SystemError;
using runner::UniqueHandle;

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// A pipe whose ends nobody inherits; the child's end is made inheritable
// by the caller, and then reaches only the process whose handle list names
// it.
Status make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) {
    return SystemError::last_os_error();
  }
  read_end.reset(read);
  write_end.reset(write);
  return {};
}

Status make_inheritable(const UniqueHandle& handle) {
  if (!SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT,
                            HANDLE_FLAG_INHERIT)) {
    return SystemError::last_os_error();
  }
  return {};
}

std::u16string env_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::u16string value(size, u'\0');
  const DWORD length = GetEnvironmentVariableW(
      name, reinterpret_cast<wchar_t*>(value.data()), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::vector<std::u16string> inherited_environment() {
  std::vector<std::u16string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    std::u16string text(reinterpret_cast<const char16_t*>(entry));
    entry += text.size() + 1;
    entries.push_back(std::move(text));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

bool is_file(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file to start for `program`: a name with a directory part as it is,
// a bare name looked up in PATH.
runner::Result<std::u16string> program_file(const std::string& program) {
  const std::u16string name = runner::utf16_from_utf8(program);
  if (name.empty()) return SystemError::from_system_code(ERROR_FILE_NOT_FOUND);
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return name;
  std::u16string pathext = env_value(L"PATHEXT");
  if (pathext.empty()) pathext = u".COM;.EXE;.BAT;.CMD";
  if (std::optional<std::u16string> found =
          win32::find_program(name, env_value(L"PATH"), pathext, is_file)) {
    return *found;
  }
  return SystemError::from_system_code(ERROR_FILE_NOT_FOUND);
}

// How a read of a tool's output ended.
enum class ReadEnd {
  whole,       // the pipe reached its end
  over_limit,  // the two outputs together passed the limit
  no_memory,   // memory for what arrived could not be had
};

// What the readers of one run's two pipes share: the bytes both have read,
// and the limit on them.
struct ReadCount {
  std::atomic<std::uint64_t> total{0};
  std::optional<std::uint64_t> limit;
};

// Reads `pipe` to its end, straight into `blocks` as they grow with what
// arrives, so a tool writing hundreds of megabytes costs about that much
// memory. A read error other than the end gives an empty buffer, as if the
// process had written nothing there. Stops once the two pipes of `count`
// together have passed its limit (each read stays within one byte past
// it), or once memory for the next bytes cannot be had.
ReadEnd read_to_end(HANDLE pipe, runner::ByteBlocks& blocks, ReadCount& count) {
  for (;;) {
    std::span<char> room;
    try {
      room = blocks.spare();
    } catch (const std::bad_alloc&) {
      return ReadEnd::no_memory;
    }
    std::size_t size = std::min<std::size_t>(room.size(), std::size_t{1} << 30);
    if (count.limit) {
      const std::uint64_t total = count.total.load();
      if (total > *count.limit) return ReadEnd::over_limit;
      size = static_cast<std::size_t>(
          std::min<std::uint64_t>(size, *count.limit + 1 - total));
    }
    DWORD got = 0;
    if (!ReadFile(pipe, room.data(), static_cast<DWORD>(size), &got, nullptr)) {
      if (GetLastError() != ERROR_BROKEN_PIPE) blocks.clear();
      return ReadEnd::whole;
    }
    blocks.commit(got);
    if (count.total.fetch_add(got) + got > count.limit.value_or(UINT64_MAX)) {
      return ReadEnd::over_limit;
    }
  }
}

// How long the end of the process waits for the tools it has ended.
constexpr auto kToolEndWait = std::chrono::seconds(2);

// The running tools by key (process id): each in a job object of its own,
// so that ending the tool ends whatever it started; the handles here are
// the registry's, apart from those that run_captured keeps.
struct ToolHandles {
  UniqueHandle process;
  UniqueHandle job;  // none where the system refused a job
};

std::mutex& tools_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<ToolKey, ToolHandles>& tools() {
  static auto* tools = new std::map<ToolKey, ToolHandles>;
  return *tools;
}

void forget_tool(ToolKey key) {
  std::lock_guard<std::mutex> lock(tools_mutex());
  const auto found = tools().find(key);
  if (found == tools().end()) return;
  tools().erase(found);
}

// True while a process of `tool` (its job's, or itself) is alive.
bool tool_alive(const ToolHandles& tool) {
  if (tool.job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(tool.job.get(),
                                  JobObjectBasicAccountingInformation,
                                  &accounting, sizeof accounting, nullptr)) {
      return accounting.ActiveProcesses != 0;
    }
  }
  return WaitForSingleObject(tool.process.get(), 0) == WAIT_TIMEOUT;
}

// The number of processes of `tool` alive: its job's, or itself.
int tool_processes(const ToolHandles& tool) {
  if (tool.job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(tool.job.get(),
                                  JobObjectBasicAccountingInformation,
                                  &accounting, sizeof accounting, nullptr)) {
      return static_cast<int>(accounting.ActiveProcesses);
    }
  }
  return WaitForSingleObject(tool.process.get(), 0) == WAIT_TIMEOUT ? 1 : 0;
}

// True while a process of the job of tool `key` other than the tool runs:
// one that may hold the tool's output. A job holds all that the tool
// starts: it allows no process to break away from it.
bool tool_left_processes(ToolKey key) {
  std::lock_guard<std::mutex> lock(tools_mutex());
  const auto found = tools().find(key);
  return found != tools().end() && tool_processes(found->second) > 0;
}

// Ends the job of tool `key` (or the tool alone, where it has none), past
// its deadline or for its output, and waits a while for its processes to
// be gone. Returns how many are alive all the same. The handles stay the
// registry's.
int end_overdue_tool(ToolKey key) {
  std::lock_guard<std::mutex> lock(tools_mutex());
  const auto found = tools().find(key);
  if (found == tools().end()) return 0;
  const ToolHandles& tool = found->second;
  if (tool.job) TerminateJobObject(tool.job.get(), 1);
  TerminateProcess(tool.process.get(), 1);
  const auto until = std::chrono::steady_clock::now() + kToolEndWait;
  while (tool_alive(tool) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return tool_processes(tool);
}

// The attribute list that limits inheritance to `handles`.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles)
      : handles_(std::move(handles)) {}
  ~HandleList() {
    if (ready_) {
      DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  Status init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::uint64_t[]>(size / 8 + 1);
    auto* list = get();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return SystemError::last_os_error();
    }
    ready_ = true;
    if (!UpdateProcThreadAttribute(
            list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
            handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return SystemError::last_os_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<std::uint64_t[]> storage_;
  bool ready_ = false;
};

}  // namespace

runner::Result<ToolResult> run_captured(
    const ToolCommand& command, const std::optional<ToolDeadline>& deadline) {
  runner::Result<std::u16string> file = program_file(command.program);
  if (!file.ok()) return file.error();

  UniqueHandle in_read, in_write, out_read, out_write, err_read, err_write;
  for (Status made :
       {make_pipe(in_read, in_write), make_pipe(out_read, out_write),
        make_pipe(err_read, err_write)}) {
    if (!made.ok()) return made.error();
  }
  // Nothing is written to the tool: it sees its input end at once.
  in_write.reset();
  for (const UniqueHandle* end : {&in_read, &out_write, &err_write}) {
    if (Status made = make_inheritable(*end); !made.ok()) return made.error();
  }

  HandleList inherited({in_read.get(), out_write.get(), err_write.get()});
  if (Status made = inherited.init(); !made.ok()) return made.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = inherited.get();

  std::u16string line = win32::command_line(command.program, command.args);
  std::u16string environment =
      win32::environment_block(inherited_environment(), command.env);
  // Started suspended and put into its job before it runs, so that
  // nothing it starts escapes the job. A process group of its own: a Ctrl-C
  // at the console goes to the suite alone, which then ends its tools. The
  // registry holds its lock across the start, so the end of the process cannot
  // miss the tool.
  PROCESS_INFORMATION process{};
  LiveRegistry& live = LiveRegistry::process();
  const runner::Result<ToolKey> started =
      live.start_tool([&]() -> runner::Result<ToolKey> {
        if (!CreateProcessW(
                wide(file.value()), reinterpret_cast<wchar_t*>(line.data()),
                nullptr, nullptr, TRUE,
                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                    CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                environment.data(), nullptr, &startup.StartupInfo, &process)) {
          return SystemError::last_os_error();
        }
        ToolHandles handles;
        HANDLE duplicate = nullptr;
        DuplicateHandle(GetCurrentProcess(), process.hProcess,
                        GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        handles.process.reset(duplicate);
        // A system without nested jobs leaves the tool outside one; it is
        // then ended alone.
        handles.job.reset(CreateJobObjectW(nullptr, nullptr));
        if (handles.job &&
            !AssignProcessToJobObject(handles.job.get(), process.hProcess)) {
          handles.job.reset();
        }
        const auto key = static_cast<ToolKey>(process.dwProcessId);
        {
          std::lock_guard<std::mutex> lock(tools_mutex());
          tools()[key] = std::move(handles);
        }
        ResumeThread(process.hThread);
        return key;
      });
  if (!started.ok()) return started.error();
  const auto waiting = runner::CaseActivity::of<tool_command_text>(command);
  UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  in_read.reset();
  out_write.reset();
  err_write.reset();

  ToolResult result;
  std::optional<SystemError> overdue;
  const std::optional<OutputLimit> output_limit = case_output_limit();
  ReadCount count;
  if (output_limit) count.limit = output_limit->bytes;
  if (!deadline && !output_limit) {
    std::thread err_reader(
        [&] { read_to_end(err_read.get(), result.stderr_bytes.data, count); });
    read_to_end(out_read.get(), result.stdout_bytes.data, count);
    err_reader.join();
  } else {
    // Both pipes on threads of their own, so that this one can watch the
    // deadline and the limit. Past either, ending the tool's job closes
    // whatever still held the pipes, and the readers come back.
    std::mutex readers_mutex;
    std::condition_variable readers_done;
    int finished = 0;
    std::optional<ReadEnd> cut;
    const auto reader = [&](HANDLE pipe, runner::ByteBlocks& into) {
      return std::thread([&readers_mutex, &readers_done, &finished, &cut,
                          &count, pipe, target = &into] {
        const ReadEnd end = read_to_end(pipe, *target, count);
        const std::lock_guard<std::mutex> lock(readers_mutex);
        if (end != ReadEnd::whole && !cut) cut = end;
        ++finished;
        readers_done.notify_all();
      });
    };
    std::thread out_reader = reader(out_read.get(), result.stdout_bytes.data);
    std::thread err_reader = reader(err_read.get(), result.stderr_bytes.data);
    const auto over = [&] { return finished == 2 || cut.has_value(); };
    bool drained = false;
    {
      std::unique_lock<std::mutex> lock(readers_mutex);
      if (deadline) {
        drained = readers_done.wait_until(lock, deadline->at, over);
      } else {
        readers_done.wait(lock, over);
        drained = true;
      }
      // A tool that ended as the deadline came, with nothing of its job
      // left running, has closed its output: the readers are at its end.
      if (!drained &&
          WaitForSingleObject(process_handle.get(), 0) == WAIT_OBJECT_0 &&
          !tool_left_processes(started.value())) {
        readers_done.wait(lock, over);
        drained = true;
      }
    }
    std::optional<ReadEnd> cut_by;
    {
      const std::lock_guard<std::mutex> lock(readers_mutex);
      cut_by = cut;
    }
    if (cut_by) {
      const int not_ended = end_overdue_tool(started.value());
      overdue =
          *cut_by == ReadEnd::over_limit
              ? output_limit_error(*output_limit, count.total.load(), not_ended)
              : output_memory_error(count.total.load(), not_ended);
    } else if (!drained) {
      DWORD code = 0;
      const bool ended =
          WaitForSingleObject(process_handle.get(), 0) == WAIT_OBJECT_0 &&
          GetExitCodeProcess(process_handle.get(), &code);
      const int not_ended = end_overdue_tool(started.value());
      if (ended) {
        ToolResult how;
        how.exit_code = static_cast<int>(code);
        overdue = output_held_error(deadline->limit, how, not_ended);
      } else {
        overdue = tool_hung_error(deadline->limit, not_ended);
      }
    }
    out_reader.join();
    err_reader.join();
    if (!overdue && deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline->at - std::chrono::steady_clock::now());
      const DWORD wait_ms = static_cast<DWORD>(
          std::clamp<long long>(left.count(), 0, INFINITE - 1));
      if (WaitForSingleObject(process_handle.get(), wait_ms) == WAIT_TIMEOUT) {
        overdue =
            tool_hung_error(deadline->limit, end_overdue_tool(started.value()));
      }
    }
  }

  if (WaitForSingleObject(process_handle.get(), INFINITE) != WAIT_OBJECT_0) {
    return SystemError::last_os_error();
  }
  DWORD code = 0;
  BOOL got_code = FALSE;
  DWORD code_error = ERROR_SUCCESS;
  const bool collected = live.finish_tool(started.value(), [&] {
    got_code = GetExitCodeProcess(process_handle.get(), &code);
    if (!got_code) code_error = GetLastError();
    forget_tool(started.value());
  });
  if (!collected) {
    return SystemError::with_text(runner::ErrorKind::interrupted,
                                  std::string(kEndingText));
  }
  if (overdue) return *overdue;
  if (!got_code) {
    return SystemError::from_system_code(static_cast<int>(code_error));
  }
  // A crash's status, 0xC0000005 for example, is a negative int.
  result.exit_code = static_cast<int>(code);
  return result;
}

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
      const fs::file_status status =
          fs::symlink_status(pending[top].path, error);
      if (error) {
        if (error != std::errc::no_such_file_or_directory) {
          return SystemError::from_error_code(error);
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
          return SystemError::from_error_code(error);
        }
        for (fs::path& entry : entries) pending.push_back({std::move(entry)});
        continue;
      }
    }
    fs::remove(pending[top].path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return SystemError::from_error_code(error);
    }
    pending.pop_back();
  }
  return {};
}

// A tool's job object holds whatever the tool starts, and ending the job
// ends them all: nothing is left for this to do.
void end_descendants(bool) {}

void end_tool_groups(const std::vector<ToolKey>& keys) {
  std::vector<ToolHandles> ending;
  {
    std::lock_guard<std::mutex> lock(tools_mutex());
    for (const ToolKey key : keys) {
      const auto found = tools().find(key);
      if (found == tools().end()) continue;
      ending.push_back(std::move(found->second));
      tools().erase(found);
    }
  }
  for (const ToolHandles& tool : ending) {
    if (tool.job) TerminateJobObject(tool.job.get(), 1);
    TerminateProcess(tool.process.get(), 1);
  }
  // Ended processes may still finish a call in progress, a write into
  // their home among them.
  const auto deadline = std::chrono::steady_clock::now() + kToolEndWait;
  for (const ToolHandles& tool : ending) {
    while (tool_alive(tool) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

runner::Status create_private_directory(const std::string& path) {
  // Only the current user, and everything inside inherits that.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return SystemError::last_os_error();
  }
  UniqueHandle token_owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto user = std::make_unique<std::uint64_t[]>(size / 8 + 1);
  if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) {
    return SystemError::last_os_error();
  }
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(
          reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid_text)) {
    return SystemError::last_os_error();
  }
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return SystemError::last_os_error();
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  const std::u16string wide_path = runner::utf16_from_utf8(path);
  const BOOL made = CreateDirectoryW(wide(wide_path), &security);
  const DWORD error = made ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  if (!made) return SystemError::from_system_code(static_cast<int>(error));
  return {};
}

// GetTempPathW: TMP, TEMP or USERPROFILE, else the Windows directory; the
// trailing backslash is dropped unless it is the root's.
std::string system_temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::u16string path(reinterpret_cast<const char16_t*>(buffer),
                      length <= MAX_PATH ? length : 0);
  if (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) {
    path.pop_back();
  }
  return runner::utf8_from_utf16(path);
}

runner::Result<std::string> read_file(const std::string& path) {
  const std::u16string wide_path = runner::utf16_from_utf8(path);
  UniqueHandle file(
      CreateFileW(wide(wide_path), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return SystemError::last_os_error();
  // A device or a pipe may block a read for good.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return SystemError::with_text(runner::ErrorKind::invalid_input,
                                  std::string(kNotRegularText));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return SystemError::last_os_error();
    }
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

runner::Status write_file(const std::string& path, std::string_view bytes) {
  return write_file(path, runner::ByteBlocks(bytes));
}

runner::Status write_file(const std::string& path,
                          const runner::ByteBlocks& bytes) {
  const std::u16string wide_path = runner::utf16_from_utf8(path);
  UniqueHandle file(
      CreateFileW(wide(wide_path), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return SystemError::last_os_error();
  runner::Status status;
  bytes.for_each_piece([&](std::string_view piece) {
    while (status.ok() && !piece.empty()) {
      const auto size = static_cast<DWORD>(
          std::min<std::size_t>(piece.size(), std::size_t{1} << 30));
      DWORD written = 0;
      if (!WriteFile(file.get(), piece.data(), size, &written, nullptr)) {
        status = SystemError::last_os_error();
      } else if (written == 0) {
        status = SystemError::with_text(runner::ErrorKind::write_zero,
                                        "failed to write whole buffer");
      }
      piece.remove_prefix(written);
    }
  });
  if (!status.ok()) return status;
  if (!file.close()) return SystemError::last_os_error();
  return {};
}

runner::Status keep_owner(const std::string& /*model*/,
                          const std::string& /*written*/) {
  return {};
}

}  // namespace golden
