// The golden suite of the tool `morl`: each case runs the tool in a
// throw-away home and compares what it did with the golden files kept under
// the tool's project directory (GOLDEN_PROJECT_DIR, fixed at build time).
//
// Failure positions are real positions in this file: every check is a macro
// that takes std::source_location::current() where its call begins, and a
// case's announced span is where its name stands in GOLDEN_CASE(<name>).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runner/environment.h"
#include "runner/failure.h"
#include "runner/process_end.h"
#include "runner/run_suite.h"
#include "runner/system_error.h"
#include "runner/test_descriptor.h"
#include "runner/utf8.h"
#include "tests/live_registry.h"
#include "tests/suite_os.h"

namespace {

using runner::SystemError;
using tests::Bytes;
using tests::ToolCommand;
using tests::ToolResult;

// ---------------------------------------------------------------------------
// Registry

constexpr std::string_view kSourcePath = "tests\\golden_morl.cpp";
constexpr std::string_view kCaseMacro = "GOLDEN_CASE(";

std::vector<runner::TestDescriptor>& registered_cases() {
  static std::vector<runner::TestDescriptor> cases;
  return cases;
}

// Called during static initialisation, once per GOLDEN_CASE. `where` is the
// macro's own position, so the name starts just past "GOLDEN_CASE(".
bool register_case(const char* name, std::source_location where,
                   void (*body)()) {
  runner::TestDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_path = std::string(kSourcePath);
  descriptor.start_line = where.line();
  descriptor.start_col = where.column() + kCaseMacro.size();
  descriptor.end_line = descriptor.start_line;
  descriptor.end_col = descriptor.start_col + descriptor.name.size();
  descriptor.kind = runner::TestKind::integration;
  descriptor.body = [body]() -> std::optional<std::string> {
    body();
    return std::nullopt;
  };
  registered_cases().push_back(std::move(descriptor));
  return true;
}

// Declares a case function and announces it in the registry.
#define GOLDEN_CASE(name)                                          \
  void name();                                                     \
  [[maybe_unused]] const bool name##_registered =                  \
      register_case(#name, std::source_location::current(), name); \
  void name()

}  // namespace

// Another program may compile this file for its helpers, without the entry,
// by defining GOLDEN_MORL_NO_MAIN.
#ifndef GOLDEN_MORL_NO_MAIN
// Hands the arguments and the registry, in ascending byte order of names, to
// run control, which ends the cases' tools and removes their homes however
// the process ends.
int main(int argc, char** argv) {
  std::vector<runner::TestDescriptor> registry = registered_cases();
  std::sort(registry.begin(), registry.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  runner::set_process_end_cleanup(&tests::end_live_cases);
  runner::run_suite(std::vector<std::string>(argv, argv + argc), registry);
  return 0;
}
#endif

namespace {

// ---------------------------------------------------------------------------
// Checks. Each raises a failure at the position where its call begins and
// builds its message only when it fails.

[[noreturn]] void fail_at(std::source_location where,
                          std::string_view message) {
  runner::raise_failure(message, {kSourcePath, where.line(), where.column()});
}

std::string render(int value) { return std::to_string(value); }
std::string render(const Bytes& bytes) { return runner::byte_list(bytes.data); }

template <class T>
void check_eq(const T& actual, const T& expected,
              std::optional<std::string_view> message,
              std::source_location where) {
  if (actual == expected) return;
  fail_at(where,
          runner::equality_message(render(actual), render(expected), message));
}

// `message` with its "{}" replaced by `text`.
void check_contains(std::string_view text, std::string_view marker,
                    std::string_view message, std::source_location where) {
  if (text.find(marker) != std::string_view::npos) return;
  std::string filled(message);
  filled.replace(filled.find("{}"), 2, text);
  fail_at(where, filled);
}

// The value of `result`, or a failure with `message`, ": " and the error's
// debug rendering. Works for runner::Result and the suite's own results.
template <class R>
auto take_value(R&& result, std::string_view message,
                std::source_location where) {
  if (!result.ok()) {
    fail_at(where, std::string(message) + ": " + result.error().debug());
  }
  return std::forward<R>(result).value();
}
void take_value(runner::Status status, std::string_view message,
                std::source_location where) {
  if (!status.ok()) {
    fail_at(where, std::string(message) + ": " + status.error().debug());
  }
}

#define CHECK(condition)                        \
  do {                                          \
    if (!(condition)) {                         \
      fail_at(std::source_location::current(),  \
              "assertion failed: " #condition); \
    }                                           \
  } while (false)
#define CHECK_EQ(actual, expected) \
  check_eq((actual), (expected), std::nullopt, std::source_location::current())
#define CHECK_EQ_MSG(actual, expected, message) \
  check_eq((actual), (expected), (message), std::source_location::current())
#define CHECK_CONTAINS(text, marker, message) \
  check_contains((text), (marker), (message), std::source_location::current())
#define EXPECT_OK(result, message) \
  take_value((result), (message), std::source_location::current())
#define UNWRAP(result) EXPECT_OK(result, runner::kFailedResultText)

// ---------------------------------------------------------------------------
// Paths

// A path in the platform's native form.
class Path {
 public:
  explicit Path(std::filesystem::path native) : native_(std::move(native)) {}

  // This path with `component` appended by the platform's separator; the
  // component is taken as one text, forward slashes and all.
  Path join(std::string_view component) const {
    return Path(native_ / std::filesystem::path(component));
  }
  // True when the file system reports an entry here (a link counts when its
  // target exists). An error while asking counts as absent.
  bool exists() const {
    std::error_code error;
    return std::filesystem::exists(native_, error);
  }
  std::string text() const { return native_.string(); }
  // The text with invalid UTF-8 replaced and every backslash turned into a
  // forward slash: how the tool's own settings name paths.
  std::string slash_text() const {
    std::string text = runner::decode_utf8_lossy(native_.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }
  const std::filesystem::path& native() const { return native_; }

 private:
  std::filesystem::path native_;
};

#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
#else
constexpr std::string_view kExeSuffix = "";
#endif

Path project_dir() { return Path(GOLDEN_PROJECT_DIR); }

// Where the project builds the tool. The suite does not look at whether the
// file is there: a missing tool shows up when a case starts it.
Path default_tool_path() {
  return project_dir().join("target").join("debug").join(
      "morl" + std::string(kExeSuffix));
}

// MORL_BINARY names the tool of direct runs. It is read anew for every
// command, and taken as it is when it is text, even when empty.
Path direct_tool_path() {
  if (std::optional<std::string> named = runner::process_env("MORL_BINARY")) {
    return Path(*named);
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

// Creates `path` and any missing parents.
runner::Status create_directories(const Path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.native(), error);
  if (!error) return {};
  if (error.category() == std::generic_category() ||
      error.category() == std::system_category()) {
    return SystemError::from_errno(error.value());
  }
  return SystemError::with_text(runner::ErrorKind::other, error.message());
}

runner::Result<std::string> read_file(const Path& path) {
  return tests::read_file(path.text());
}

runner::Status write_file(const Path& path, std::string_view bytes) {
  return tests::write_file(path.text(), bytes);
}

// ---------------------------------------------------------------------------
// Sandbox home

// Draws home names: ".tmp" and six characters of [A-Za-z0-9].
class HomeNames {
 public:
  HomeNames() {
    // A cheap seed that differs between threads and calls; a long run of
    // taken names switches to the system's random source.
    static std::atomic<std::uint64_t> calls{0};
    const auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const auto thread = static_cast<std::uint64_t>(
        std::hash<std::thread::id>{}(std::this_thread::get_id()));
    generator_.seed(now ^ (thread << 1) ^ (calls.fetch_add(1) << 32));
  }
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

// Makes a new, empty directory in the system's temporary directory and
// registers it as a live home. A taken name is skipped silently; any other
// error ends the attempts at once, as does the end of the process.
runner::Result<Path> create_home_directory() {
  constexpr int kAttempts = 65536;
  const Path temp_dir(tests::system_temp_dir());
  HomeNames names;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt == 4) names.reseed_from_system();
    const Path candidate = temp_dir.join(names.next());
    const runner::Status made =
        tests::LiveRegistry::process().add_home(candidate.native(), [&] {
          return tests::create_private_directory(candidate.text());
        });
    if (made.ok()) return candidate;
    if (made.error().kind() != runner::ErrorKind::already_exists) {
      return path_error(candidate, made.error());
    }
  }
  return path_error(temp_dir,
                    SystemError::with_text(runner::ErrorKind::already_exists,
                                           "too many temporary files exist"));
}

// The throw-away home of one case: removed with everything in it when the
// case ends, by returning or by a raised failure. `path` is a live home of
// the registry.
class SandboxHome {
 public:
  explicit SandboxHome(Path path) : path_(std::move(path)) {}
  ~SandboxHome() {
    if (!owned_) return;
    // A home that cannot be removed now does not change the case's
    // outcome; the end of the process tries again and names it if it
    // still cannot.
    tests::LiveRegistry::process().release_home(path_.native());
  }
  SandboxHome(SandboxHome&& other) noexcept
      : path_(other.path_), owned_(std::exchange(other.owned_, false)) {}
  SandboxHome(const SandboxHome&) = delete;
  SandboxHome& operator=(const SandboxHome&) = delete;
  SandboxHome& operator=(SandboxHome&&) = delete;

  const Path& path() const { return path_; }

 private:
  Path path_;
  bool owned_ = true;
};

// `text` made safe inside a JSON string. Paths hold no backslashes by now;
// a double quote or a control character would otherwise break the file.
std::string json_string_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// The host application's settings, which point it at the default tool.
std::string settings_text() {
  const std::string tool = json_string_body(default_tool_path().slash_text());
  return R"({"env":{"MORL":")" + tool + R"(","LIVE":")" + tool +
         R"( live"},"hooks":{}})";
}

SandboxHome setup_home() {
  SandboxHome home(UNWRAP(create_home_directory()));
  const Path settings_dir = home.path().join(".dazedu");
  UNWRAP(create_directories(settings_dir));
  UNWRAP(write_file(settings_dir.join("settings.json"), settings_text()));
  return home;
}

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

// ---------------------------------------------------------------------------
// Tool runs

// The tool started directly with `args`, in the sandbox of `home`.
ToolCommand tool_command(const SandboxHome& home,
                         std::vector<std::string> args) {
  const Path tool = direct_tool_path();
  return {tool.text(), std::move(args), sandbox_env(home, tool.slash_text())};
}

// `text` in single quotes for bash, each embedded quote written as '\''.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// bash feeding `message` and a line break to the default tool, which gets
// `tool_args`. The tool path is quoted so that a project directory with
// blanks or shell characters still names the tool.
ToolCommand piped_command(const SandboxHome& home, std::string_view message,
                          std::string_view tool_args) {
  const std::string tool = default_tool_path().slash_text();
  std::string script = "echo '" + std::string(message) + "' | " +
                       shell_quote(tool) + " " + std::string(tool_args);
  return {"bash", {"-c", std::move(script)}, sandbox_env(home, tool)};
}

std::string decoded_stderr(const ToolResult& result) {
  return runner::decode_utf8_lossy(result.stderr_bytes.data);
}

// ---------------------------------------------------------------------------
// Golden files

Path golden_dir() { return project_dir().join("tests/golden/morl"); }

// Failure of reading a golden file: "Failed to read <path>: <error>".
template <class T>
T expect_read(runner::Result<T> result, const Path& path,
              std::source_location where) {
  if (!result.ok()) {
    fail_at(where,
            "Failed to read " + path.text() + ": " + result.error().display());
  }
  return std::move(result).value();
}
#define EXPECT_READ(result, path) \
  expect_read((result), (path), std::source_location::current())

runner::Result<std::string> read_text(const Path& path) {
  runner::Result<std::string> bytes = read_file(path);
  if (bytes.ok() && !runner::is_valid_utf8(bytes.value())) {
    return SystemError::with_text(runner::ErrorKind::invalid_data,
                                  "stream did not contain valid UTF-8");
  }
  return bytes;
}

// The next code point of valid UTF-8 `text` at `at`, and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text,
                                               std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                                           : 4;
  char32_t value = length == 1   ? lead
                   : length == 2 ? lead & 0x1F
                   : length == 3 ? lead & 0x0F
                                 : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {value, length};
}

// The Unicode White_Space property. U+FEFF, the byte-order mark, is not in
// it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` (valid UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = code_point_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto [c, length] = code_point_at(text, at);
    at += length;
    if (!is_white_space(c)) end = at;
  }
  return text.substr(begin, end - begin);
}

// Why a text is not an exit code.
struct ExitCodeParseError {
  enum class Kind {
    empty,
    invalid_digit,
    positive_overflow,
    negative_overflow
  };
  Kind kind;

  // ExitCodeParseError { kind: InvalidDigit }
  std::string debug() const {
    static constexpr std::string_view kNames[] = {
        "Empty", "InvalidDigit", "PositiveOverflow", "NegativeOverflow"};
    return "ExitCodeParseError { kind: " +
           std::string(kNames[static_cast<int>(kind)]) + " }";
  }
};

// An exit code parsed from text, or why it could not be: an optional sign,
// then decimal digits only, within the signed 32-bit range.
class ParsedExitCode {
 public:
  static ParsedExitCode parse(std::string_view text) {
    using Kind = ExitCodeParseError::Kind;
    if (text.empty()) return ParsedExitCode(Kind::empty);
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return ParsedExitCode(Kind::invalid_digit);
    std::int64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return ParsedExitCode(Kind::invalid_digit);
      value = value * 10 + (c - '0');
      if (!negative && value > INT32_MAX) {
        return ParsedExitCode(Kind::positive_overflow);
      }
      if (negative && -value < INT32_MIN) {
        return ParsedExitCode(Kind::negative_overflow);
      }
    }
    return ParsedExitCode(static_cast<int>(negative ? -value : value));
  }

  bool ok() const { return !error_.has_value(); }
  int value() const { return value_; }
  const ExitCodeParseError& error() const { return *error_; }

 private:
  explicit ParsedExitCode(int value) : value_(value) {}
  explicit ParsedExitCode(ExitCodeParseError::Kind kind)
      : error_(ExitCodeParseError{kind}) {}

  int value_ = 0;
  std::optional<ExitCodeParseError> error_;
};

// The expected exit code of golden case `name`, read anew on every call.
int golden_exit_code(std::string_view name) {
  const Path path = golden_dir().join(std::string(name) + ".exitcode");
  const std::string text = EXPECT_READ(read_text(path), path);
  return UNWRAP(ParsedExitCode::parse(trim_white_space(text)));
}

// The expected standard output of golden case `name`, read anew.
Bytes golden_stdout(std::string_view name) {
  const Path path = golden_dir().join(std::string(name) + ".stdout");
  return Bytes{EXPECT_READ(read_file(path), path)};
}

// ---------------------------------------------------------------------------
// The cases. A case's exit code is taken before its golden file is read, and
// an absent one (the tool was killed) counts as -1.

GOLDEN_CASE(golden_list_empty) {
  const SandboxHome home = setup_home();
  const ToolResult result = EXPECT_OK(
      run_captured(tool_command(home, {"list"})), "failed to run morl.sh list");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("list_empty"),
               "exit code mismatch for list_empty");
  CHECK_EQ(result.stdout_bytes, golden_stdout("list_empty"));
  CHECK_CONTAINS(decoded_stderr(result), "No morls.",
                 "list_empty stderr should contain 'No morls.', got: {}");
}

GOLDEN_CASE(golden_unknown_cmd) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"foobar"})),
                "failed to run morl.sh foobar");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("unknown_cmd"),
               "exit code mismatch for unknown_cmd");
  const std::string err = decoded_stderr(result);
  CHECK_CONTAINS(err, "foobar",
                 "unknown_cmd stderr should mention 'foobar', got: {}");
  CHECK_CONTAINS(
      err, "Usage:", "unknown_cmd stderr should contain 'Usage:', got: {}");
}

GOLDEN_CASE(golden_stop_nonexistent) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"stop", "nosuchid"})),
                "failed to run morl.sh stop nosuchid");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("stop_nonexistent"),
               "exit code mismatch for stop_nonexistent");
  CHECK_CONTAINS(
      decoded_stderr(result), "STOPPED:nosuchid",
      "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: {}");
}

GOLDEN_CASE(golden_cleanup_session_empty) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"cleanup-session"})),
                "failed to run morl.sh cleanup-session");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("cleanup_session_empty"),
               "exit code mismatch for cleanup_session_empty");
}

GOLDEN_CASE(golden_session_resume_empty) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"session-resume"})),
                "failed to run morl.sh session-resume");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("session_resume_empty"),
               "exit code mismatch for session_resume_empty");
}

GOLDEN_CASE(golden_setup) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"setup", "testid"})),
                "failed to run morl.sh setup testid");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("setup"),
               "exit code mismatch for setup");
  CHECK_CONTAINS(decoded_stderr(result), "READY:testid",
                 "setup stderr should contain 'READY:testid', got: {}");
  CHECK(home.path().join(".zub/morlery/testid/ready").exists());
}

GOLDEN_CASE(golden_deliver) {
  const SandboxHome home = setup_home();
  // Only the name this run sets up matters, not what the run returns.
  EXPECT_OK(run_captured(tool_command(home, {"setup", "recvr"})),
            "setup recvr failed");
  const ToolResult result =
      EXPECT_OK(run_captured(piped_command(home, "hello world",
                                           "deliver recvr senderid")),
                "deliver failed");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("deliver"),
               "exit code mismatch for deliver");
  CHECK_CONTAINS(decoded_stderr(result), "SENT:recvr",
                 "deliver stderr should contain 'SENT:recvr', got: {}");
  // Tidying up: whatever the stop run does is no part of the case.
  run_captured(tool_command(home, {"stop", "recvr"})).status().ignore_error();
}

GOLDEN_CASE(golden_deliver_no_target) {
  const SandboxHome home = setup_home();
  const ToolResult result = EXPECT_OK(
      run_captured(piped_command(home, "msg", "deliver nosuchid fromid")),
      "deliver_no_target failed");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("deliver_no_target"),
               "exit code mismatch for deliver_no_target");
  CHECK_CONTAINS(
      decoded_stderr(result), "NO_PERCH:nosuchid",
      "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: {}");
}

GOLDEN_CASE(golden_stop_all) {
  const SandboxHome home = setup_home();
  const ToolResult result =
      EXPECT_OK(run_captured(tool_command(home, {"stop", "--all"})),
                "failed to run morl.sh stop --all");
  const int exit_code = result.exit_code.value_or(-1);
  CHECK_EQ_MSG(exit_code, golden_exit_code("stop_all"),
               "exit code mismatch for stop_all");
}

}  // namespace
