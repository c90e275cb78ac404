// File: tests/sandbox.h
//
// Where the golden suite's cases run the tool: paths under the project
// directory, a throw-away home per case with the host application's settings
// file in it, and the commands that start the tool in that home with the
// sandbox's variables. Errors come back as values; the suite's steps turn
// them into failures at their own positions.
//
// Example:
//   set_project_dir(GOLDEN_PROJECT_DIR);  // once, before any case starts
//   SandboxHome home(create_home_directory().value());
//   ToolCommand command = tool_command(home, {"list"});
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/byte_blocks.h"
#include "runner/system_error.h"
#include "tests/suite_os.h"

namespace golden {

// A path in the platform's native form.
class Path {
 public:
  explicit Path(std::filesystem::path native) : native_(std::move(native)) {}

  // This path with `component` appended by the platform's separator; the
  // component is taken as one text, forward slashes and all, and read as
  // UTF-8.
  Path join(std::string_view component) const;
  // True when the file system reports an entry here (a link counts when its
  // target exists). An error while asking counts as absent.
  bool exists() const;
  // The path as UTF-8 text; on Windows a lone surrogate stays in its
  // three-byte form, which no UTF-8 check accepts.
  std::string text() const;
  // The text with invalid UTF-8 replaced and every backslash turned into a
  // forward slash: how the tool's own settings name paths.
  std::string slash_text() const;
  // The path of `name` in this path's directory.
  Path sibling(std::string_view name) const;
  // The last component as UTF-8 text.
  std::string file_name() const;
  const std::filesystem::path& native() const { return native_; }

 private:
  std::filesystem::path native_;
};

// Sets the tool's project directory, whose bytes the build fixed for each
// suite executable: any bytes on POSIX systems, where paths are bytes; UTF-8
// on Windows, where a build may give forward slashes for the native
// backslashes. Called once, before any case thread starts.
void set_project_dir(std::string_view bytes);
// The project directory set above.
Path project_dir();

// Where the project builds the tool. Nothing looks at whether the file is
// there: a missing tool shows up when a case starts it.
Path default_tool_path();

// Creates `path` and any missing parents.
runner::Status create_directories(const Path& path);
runner::Result<std::string> read_file(const Path& path);
runner::Status write_file(const Path& path, std::string_view bytes);
runner::Status write_file(const Path& path, const runner::ByteBlocks& bytes);

// A number that differs between the calls and threads of this process, and
// all but certainly between processes: the time, the thread and a count of
// calls mixed. Cheap, and no randomness: a seed, or a suffix for a name.
std::uint64_t cheap_unique_number();

// Makes a new, empty directory in the system's temporary directory and
// registers it as a live home of the process's LiveRegistry. A taken name is
// skipped silently; any other error ends the attempts at once, as does the
// end of the process. Errors name the path they concern.
runner::Result<Path> create_home_directory();

// The throw-away home of one case: removed with everything in it when the
// case ends, by returning or by a raised failure. `path` is a live home of
// the registry.
class SandboxHome {
 public:
  explicit SandboxHome(Path path) : path_(std::move(path)) {}
  ~SandboxHome();
  SandboxHome(SandboxHome&& other) noexcept
      : path_(std::move(other.path_)),
        owned_(std::exchange(other.owned_, false)) {}
  SandboxHome(const SandboxHome&) = delete;
  SandboxHome& operator=(const SandboxHome&) = delete;
  SandboxHome& operator=(SandboxHome&&) = delete;

  const Path& path() const { return path_; }

 private:
  Path path_;
  bool owned_ = true;
};

// Where the host application keeps its settings in `home`: .dazedu.
Path settings_dir(const Path& home);

// Writes the host application's settings file, settings.json, into
// `settings_dir` (which exists): it points the application at the default
// tool.
runner::Status write_settings(const Path& settings_dir);

// The tool started directly with `args`, in the sandbox of `home`.
// MORL_BINARY names the tool when it is set (read anew for every command,
// and taken as it is, even when empty); else the default tool runs. The
// command's label is "morl.sh" and the arguments, as the cases name it.
ToolCommand tool_command(const SandboxHome& home,
                         std::vector<std::string> args);

// A pipeline that bash runs in the sandbox of a home.
struct PipedCommand {
  ToolCommand command;
  Path tool;  // the tool at the pipeline's end
};

// bash feeding `message` and a line break to the default tool, which gets
// `tool_args`; labelled "morl.sh <tool_args>". The tool path is quoted so that
// a project directory with blanks or shell characters still names the tool and
// runs nothing. On POSIX systems bash execs the tool as the pipeline's last
// command, so the run's signal is the tool's own.
PipedCommand piped_command(const SandboxHome& home, std::string_view message,
                           std::string_view tool_args);

}  // namespace golden
