#include "tests/sandbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "runner/environment.h"
#include "runner/report/json_text.h"
#include "runner/shell_quote.h"
#include "runner/utf8.h"
#include "tests/live_registry.h"

namespace golden {

using runner::shell_quote;
using runner::SystemError;

Path Path::join(std::string_view component) const {
  return Path(native_ / runner::path_from_utf8(component));
}

bool Path::exists() const {
  std::error_code error;
  return std::filesystem::exists(native_, error);
}

std::string Path::text() const { return runner::utf8_from_path(native_); }

std::string Path::slash_text() const {
  std::string text = runner::decode_utf8_lossy(this->text());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Path Path::sibling(std::string_view name) const {
  return Path(native_.parent_path() / runner::path_from_utf8(name));
}

std::string Path::file_name() const {
  return runner::utf8_from_path(native_.filename());
}

namespace {

#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
#else
constexpr std::string_view kExeSuffix = "";
#endif

// Set by set_project_dir, before any case thread starts.
std::filesystem::path& project_dir_setting() {
  static std::filesystem::path dir;
  return dir;
}

// MORL_BINARY, when set, else the default tool.
Path direct_tool_path() {
  if (std::optional<std::string> named = runner::process_env("MORL_BINARY")) {
    // Read as UTF-16 on Windows, so any name arrives whole.
    return Path(runner::path_from_utf8(*named));
  }
  return default_tool_path();
}

// An error about `path`, rendered as a record of the path and `error`.
SystemError path_error(const Path& path, const SystemError& error) {
  const std::string quoted = runner::debug_quote(path.text());
  return SystemError::wrapping(
      error.kind(),
      "PathError { path: " + quoted + ", err: " + error.debug() + " }",
      error.display() + " at path " + quoted);
}

// Draws home names: ".tmp" and six characters of [A-Za-z0-9].
class HomeNames {
 public:
  // A cheap seed; a long run of taken names switches to the system's random
  // source.
  HomeNames() { generator_.seed(cheap_unique_number()); }
  void reseed_from_system() {
    try {
      std::random_device device;
      generator_.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
    } catch (...) {
      // No system source: keep drawing from the current generator.
    }
  }
  std::string next() {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(generator_)];
    return name;
  }

 private:
  std::mt19937_64 generator_;
};

// HOME, USERPROFILE, ZUB_HOME, MORL and LIVE, in that order, for a command
// whose tool is named by `tool_slash_text`.
std::vector<std::pair<std::string, std::string>> sandbox_env(
    const SandboxHome& home, const std::string& tool_slash_text) {
  return {{"HOME", home.path().text()},
          {"USERPROFILE", home.path().text()},
          {"ZUB_HOME", home.path().join(".zub").text()},
          {"MORL", tool_slash_text},
          {"LIVE", tool_slash_text + " live"}};
}

// The tool as a pipeline's script names it: on POSIX systems the path's
// exact bytes, so that a project directory whose name is not UTF-8 still
// names the file; on Windows the slash text, as its bash wants.
std::string script_path(const Path& path) {
#ifdef _WIN32
  return path.slash_text();
#else
  return path.text();
#endif
}

// What a pipeline's script says before the pipeline itself, and before the
// tool. On POSIX systems bash closes its own standard input (so that it
// keeps no copy of it for later) and runs the last command of the pipeline
// in itself, where exec puts the tool in bash's place: the suite then learns
// straight from the system how the tool ended, also when a signal ended it,
// which bash itself could only pass on as the status 128 plus the signal's
// number, the same as a tool that exits with that status. Windows has no
// signals; its bash, and the test stand-in that takes its place, get the
// plain pipeline.
#ifdef _WIN32
constexpr std::string_view kPipelinePrologue = "";
constexpr std::string_view kToolPrefix = "";
#else
constexpr std::string_view kPipelinePrologue = "exec <&-; shopt -s lastpipe; ";
constexpr std::string_view kToolPrefix = "exec ";
#endif

// The name by which messages show a run of the tool, as the cases' own
// messages do: "morl.sh list".
constexpr std::string_view kToolLabel = "morl.sh";

}  // namespace

void set_project_dir(std::string_view bytes) {
  // The text becomes a path by way of UTF-16 on Windows, never through the
  // ANSI code page.
  project_dir_setting() = runner::path_from_utf8(bytes).make_preferred();
}

Path project_dir() { return Path(project_dir_setting()); }

Path default_tool_path() {
  return project_dir().join("target").join("debug").join(
      "morl" + std::string(kExeSuffix));
}

runner::Status create_directories(const Path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.native(), error);
  if (!error) return {};
  // The library reports errno values, and on Windows also the system's own
  // codes; either renders as an operating-system error of its kind.
  return SystemError::from_error_code(error);
}

runner::Result<std::string> read_file(const Path& path) {
  return golden::read_file(path.text());
}

runner::Status write_file(const Path& path, std::string_view bytes) {
  return golden::write_file(path.text(), bytes);
}

runner::Status write_file(const Path& path, const runner::ByteBlocks& bytes) {
  return golden::write_file(path.text(), bytes);
}

std::uint64_t cheap_unique_number() {
  static std::atomic<std::uint64_t> calls{0};
  const auto now = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  const auto thread = static_cast<std::uint64_t>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return now ^ (thread << 1) ^ (calls.fetch_add(1) << 48);
}

runner::Result<Path> create_home_directory() {
  constexpr int kAttempts = 65536;
  // The system's name for it, in UTF-8 like every text here.
  const Path temp_dir(runner::path_from_utf8(system_temp_dir()));
  HomeNames names;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt == 4) names.reseed_from_system();
    // Not const: returned by moving, as copying it may fail once the
    // directory exists.
    Path candidate = temp_dir.join(names.next());
    const runner::Status made = LiveRegistry::process().add_home(
        candidate.native(),
        [&] { return create_private_directory(candidate.text()); });
    if (made.ok()) return candidate;
    if (made.error().kind() != runner::ErrorKind::already_exists) {
      return path_error(candidate, made.error());
    }
  }
  return path_error(temp_dir,
                    SystemError::with_text(runner::ErrorKind::already_exists,
                                           "too many temporary files exist"));
}

SandboxHome::~SandboxHome() {
  if (!owned_) return;
  // A home that cannot be removed now does not change the case's outcome;
  // the end of the process tries again and names it if it still cannot.
  LiveRegistry::process().release_home(path_.native());
}

Path settings_dir(const Path& home) { return home.join(".dazedu"); }

runner::Status write_settings(const Path& settings_dir) {
  // Paths hold no backslashes by now; a double quote or a control character
  // would otherwise break the file.
  std::string tool;
  runner::report::append_json_escaped(tool, default_tool_path().slash_text());
  return write_file(settings_dir.join("settings.json"),
                    R"({"env":{"MORL":")" + tool + R"(","LIVE":")" + tool +
                        R"( live"},"hooks":{}})");
}

ToolCommand tool_command(const SandboxHome& home,
                         std::vector<std::string> args) {
  const Path tool = direct_tool_path();
  std::string label(kToolLabel);
  for (const std::string& arg : args) label += " " + arg;
  return {tool.text(), std::move(args), sandbox_env(home, tool.slash_text()),
          std::move(label)};
}

PipedCommand piped_command(const SandboxHome& home, std::string_view message,
                           std::string_view tool_args) {
  const Path tool = default_tool_path();
  std::string script =
      std::string(kPipelinePrologue) + "echo '" + std::string(message) +
      "' | " + std::string(kToolPrefix) + shell_quote(script_path(tool)) + " " +
      std::string(tool_args);
  return {{"bash",
           {"-c", std::move(script)},
           sandbox_env(home, tool.slash_text()),
           std::string(kToolLabel) + " " + std::string(tool_args)},
          tool};
}

}  // namespace golden
