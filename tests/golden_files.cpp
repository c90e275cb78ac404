#include "tests/golden_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <variant>

#include "runner/decimal.h"
#include "runner/environment.h"
#include "runner/execution.h"
#include "runner/failure.h"
#include "runner/options.h"
#include "runner/raw_write.h"
#include "runner/utf8.h"
#include "tests/case_deadline.h"
#include "tests/live_registry.h"

namespace golden {

using runner::SystemError;

namespace {

constexpr const char* kUpdateVariable = "GOLDEN_UPDATE";
constexpr const char* kDiffVariable = "GOLDEN_DIFF";
constexpr std::string_view kGoldenDirText = "tests/golden/morl/";

// Set once by settle_update_mode, before any case thread starts.
bool& update_mode() {
  static bool updating = false;
  return updating;
}

// Set once by settle_diff_mode, likewise.
bool& diff_setting() {
  static bool on = false;
  return on;
}

runner::Result<std::string> read_text(const Path& path) {
  runner::Result<std::string> bytes = read_file(path);
  if (bytes.ok() && !runner::is_valid_utf8(bytes.value())) {
    return SystemError::with_text(runner::ErrorKind::invalid_data,
                                  "stream did not contain valid UTF-8");
  }
  return bytes;
}

// The characters of the Unicode White_Space property in UTF-8. In valid
// UTF-8 a character's bytes never match inside another's, so trimming
// compares bytes and decodes nothing.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
    "\u2029", "\u202F", "\u205F", "\u3000"};

// The length of the white-space character that `text` starts with (or ends
// with, for `at_end`), or 0.
std::size_t white_space_length(std::string_view text, bool at_end) {
  for (std::string_view space : kWhiteSpace) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

// True when the environment names a CI service: a CI job must not turn every
// golden file into whatever the tool does today and report green.
bool under_ci() {
  if (const std::optional<std::string> ci = runner::process_env_bytes("CI")) {
    if (!ci->empty() && *ci != "0" && *ci != "false") return true;
  }
  for (const char* name : {"GITHUB_ACTIONS", "GITLAB_CI", "JENKINS_URL",
                           "BUILDKITE", "TF_BUILD", "TEAMCITY_VERSION"}) {
    if (runner::process_env_bytes(name)) return true;
  }
  return false;
}

}  // namespace

// `bytes` with each byte that is no part of a well-formed UTF-8 sequence,
// and each control character, written as \xNN, the form in which run
// control's messages show bytes that are not text: a value cannot break the
// message's line or steer the terminal that shows it.
std::string escape_non_text(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const bool is_control = lead < 0x20 || lead == 0x7F;
    if (!is_control) {
      const runner::Utf8Unit unit = runner::utf8_unit_at(bytes.substr(at));
      if (unit.well_formed) {
        out.append(bytes.substr(at, unit.length));
        at += unit.length;
        continue;
      }
    }
    char escape[5];
    (void)std::snprintf(escape, sizeof escape, "\\x%02x", lead);
    out += escape;
    ++at;
  }
  return out;
}

namespace {

// A name for the new file that replaces `file`, unique among the threads of
// this process and all but certainly among processes.
std::string temporary_name(std::string_view file) {
  char suffix[17];
  (void)std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(cheap_unique_number()));
  return "." + std::string(file) + "." + suffix + ".tmp";
}

// `dir` with its links resolved, as the system finds
// it: a link's target may climb out of a linked directory with "..", which
// taken lexically names another place.
std::filesystem::path resolved_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(dir, error);
  return error ? dir.lexically_normal() : real;
}

// `path` with the links of its directories resolved; its last part stays.
std::filesystem::path resolved(const std::filesystem::path& path) {
  return resolved_dir(path.parent_path()) / path.filename();
}

// The file at the end of `path`'s links, `path` itself when it is no link.
// Errors: the file or the last link's target is there but no regular file
// (a rename over a device or a pipe would put a plain file in its place),
// the last link leads nowhere, or the links go round.
runner::Result<Path> final_target(const Path& path) {
  // As many links as the system itself follows in one path.
  constexpr int kMostLinks = 40;
  std::filesystem::path at = path.native();
  for (int links = 0;; ++links) {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(at, error);
    if (!std::filesystem::is_symlink(status)) {
      const bool there = std::filesystem::exists(status);
      if (std::filesystem::is_regular_file(status) || (links == 0 && !there)) {
        return Path(at);
      }
      if (links == 0) {
        return SystemError::with_text(runner::ErrorKind::invalid_input,
                                      std::string(kNotRegularText));
      }
      return SystemError::with_text(there ? runner::ErrorKind::invalid_input
                                          : runner::ErrorKind::not_found,
                                    "it is a link to " +
                                        Path(resolved(at)).text() +
                                        (there ? ", which is not a regular file"
                                               : ", which does not exist"));
    }
    if (links == kMostLinks) {
      return SystemError::from_error_code(
          std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) return SystemError::from_error_code(error);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

// How an announcement names a link's target, the file actually written:
// relative to the project directory, with forward slashes, when it lies
// inside it, else in full.
std::string target_text(const Path& target) {
  const std::filesystem::path normal = resolved(target.native());
  const std::filesystem::path inside =
      normal.lexically_relative(resolved_dir(project_dir().native()));
  if (inside.empty() || *inside.begin() == "..") return Path(normal).text();
  std::string text = runner::utf8_from_path(inside);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// "created tests/golden/morl/<file> (<now>)" or
// "updated tests/golden/morl/<file> (<before> -> <now>)", with
// " -> <target>" after the file's name when it is a link.
std::string announcement(const GoldenWrite& write,
                         const std::optional<std::string>& link_target) {
  std::string line =
      (write.before ? "updated " : "created ") + golden_file_text(write.file);
  if (link_target) line += " -> " + *link_target;
  if (!write.before) return line + " (" + write.now + ")";
  return line + " (" + *write.before + " -> " + write.now + ")";
}

// Gives the new file `written` the permission bits of the file it replaces,
// `target`, when there is one: an update changes the content only.
runner::Status keep_permissions(const Path& target, const Path& written) {
  std::error_code error;
  const std::filesystem::file_status old =
      std::filesystem::status(target.native(), error);
  if (error || !std::filesystem::exists(old)) return {};
  std::filesystem::permissions(written.native(), old.permissions(),
                               std::filesystem::perm_options::replace, error);
  if (error) return SystemError::from_error_code(error);
  return {};
}

}  // namespace

Path golden_dir() { return project_dir().join("tests/golden/morl"); }

runner::Result<std::optional<std::string>> read_golden(const Path& path,
                                                       Reading reading,
                                                       Content content) {
  runner::Result<std::string> bytes =
      reading == Reading::verify && content == Content::text ? read_text(path)
                                                             : read_file(path);
  if (bytes.ok()) return std::optional<std::string>(std::move(bytes).value());
  if (reading == Reading::update &&
      bytes.error().kind() == runner::ErrorKind::not_found) {
    return std::optional<std::string>();
  }
  return bytes.error();
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t length = white_space_length(text, false)) {
    text.remove_prefix(length);
  }
  while (const std::size_t length = white_space_length(text, true)) {
    text.remove_suffix(length);
  }
  return text;
}

std::string ExitCodeParseError::debug() const {
  static constexpr std::string_view kNames[] = {
      "Empty", "InvalidDigit", "PositiveOverflow", "NegativeOverflow"};
  return "ExitCodeParseError { kind: " +
         std::string(kNames[static_cast<int>(kind)]) + " }";
}

ParsedExitCode parse_exit_code(std::string_view text) {
  using Kind = ExitCodeParseError::Kind;
  if (text.empty()) return ExitCodeParseError{Kind::empty};
  const bool negative = text.front() == '-';
  std::string_view magnitude = text;
  if (negative) {
    magnitude.remove_prefix(1);
    // A sign stands alone: "-+1" and a bare "-" are no numbers.
    if (magnitude.empty() || magnitude.front() == '+') {
      return ExitCodeParseError{Kind::invalid_digit};
    }
  }
  // The magnitude of INT32_MIN is one more than INT32_MAX.
  const std::uint64_t most = negative ? 2147483648u : 2147483647u;
  const runner::ParsedDecimal parsed = runner::parse_decimal(magnitude, most);
  switch (parsed.error) {
    case runner::DecimalError::none:
      break;
    case runner::DecimalError::too_large:
      return ExitCodeParseError{negative ? Kind::negative_overflow
                                         : Kind::positive_overflow};
    case runner::DecimalError::empty:
    case runner::DecimalError::invalid_digit:
      return ExitCodeParseError{Kind::invalid_digit};
  }
  const auto value = static_cast<std::int64_t>(parsed.value);
  return static_cast<int>(negative ? -value : value);
}

std::optional<int> recorded_exit_code(std::string_view bytes) {
  if (!runner::is_valid_utf8(bytes)) return std::nullopt;
  const ParsedExitCode parsed = parse_exit_code(trim_white_space(bytes));
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

// On POSIX systems a signal ended the tool. On Windows an unhandled
// exception or an end from outside leaves an error status as the exit code
// (0xC0000005 for an access violation, 0xC000013A for a Ctrl-C): a value
// with both top bits set, which no tool returns as an answer of its own.
bool ended_abnormally(const ToolResult& result) {
  if (!result.exit_code || result.signal != 0) return true;
#ifdef _WIN32
  constexpr std::uint32_t kErrorSeverity = 0xC0000000u;
  return (static_cast<std::uint32_t>(*result.exit_code) & kErrorSeverity) ==
         kErrorSeverity;
#else
  return false;
#endif
}

bool runs_cases(const std::vector<std::string>& args) {
  const runner::ParseResult parsed =
      runner::parse_command_line(args, runner::process_env);
  const auto* options = std::get_if<runner::ParsedOptions>(&parsed);
  return options != nullptr && !options->options.list;
}

void refuse_setting(std::string_view variable, std::string_view value,
                    std::string_view should_be, std::source_location where) {
  runner::internal_failure(std::string(variable) + " is `" +
                               escape_non_text(value) + "`, should be " +
                               std::string(should_be) + ".",
                           where);
}

void settle_update_mode(const std::vector<std::string>& args,
                        std::source_location where) {
  const std::optional<std::string> value =
      runner::process_env_bytes(kUpdateVariable);
  if (!value || value->empty() || *value == "0") return;
  if (!runs_cases(args)) return;
  if (*value != "1" && *value != "force") {
    refuse_setting(kUpdateVariable, *value, "`0`, `1` or `force`", where);
  }
  if (*value == "1" && under_ci()) {
    runner::write_stderr(
        "warning: GOLDEN_UPDATE=1 refused under CI, the golden files are "
        "only verified (GOLDEN_UPDATE=force overrides this)\n");
    return;
  }
  update_mode() = true;
}

void settle_diff_mode(const std::vector<std::string>& args,
                      std::source_location where) {
  const std::optional<std::string> value =
      runner::process_env_bytes(kDiffVariable);
  if (!value || value->empty() || *value == "0") return;
  if (!runs_cases(args)) return;
  if (*value != "1") {
    refuse_setting(kDiffVariable, *value, "`0` or `1`", where);
  }
  diff_setting() = true;
}

bool diff_mode() { return diff_setting(); }

std::string golden_file_text(std::string_view file) {
  return std::string(kGoldenDirText) + std::string(file);
}

thread_local CaseUpdates* CaseUpdates::current_ = nullptr;

bool CaseUpdates::accepts_updates() const {
  return update_mode() && !blocked_ && !CaseDeadline::expired();
}

std::optional<UpdateFailure> CaseUpdates::write_all() const {
  if (!accepts_updates() || writes_.empty()) return std::nullopt;
  // A link stays a link: the new content goes to the file it leads to.
  std::vector<Path> targets;
  for (const GoldenWrite& write : writes_) {
    const Path golden = golden_dir().join(write.file);
    runner::Result<Path> target = final_target(golden);
    if (!target.ok()) {
      return UpdateFailure{write.where, "Failed to update " + golden.text() +
                                            ": " + target.error().display()};
    }
    targets.push_back(std::move(target).value());
  }
  std::vector<Path> written;
  const auto remove_written = [&written](std::size_t from) {
    for (std::size_t i = from; i < written.size(); ++i) {
      LiveRegistry::process().release_file(written[i].native());
    }
  };
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    const Path& target = targets[i];
    written.push_back(target.sibling(temporary_name(target.file_name())));
    // Registered first: an end of the process during the write removes it.
    runner::Status status =
        LiveRegistry::process().add_file(written.back().native());
    if (status.ok()) status = write_file(written.back(), writes_[i].bytes);
    // The owner before the permission bits: a change of owner may clear
    // the set-user-ID and set-group-ID bits.
    if (status.ok()) status = keep_owner(target.text(), written.back().text());
    if (status.ok()) status = keep_permissions(target, written.back());
    if (!status.ok()) {
      remove_written(0);
      return UpdateFailure{writes_[i].where, "Failed to update " +
                                                 target.text() + ": " +
                                                 status.error().display()};
    }
  }
  // Renaming over a file replaces it in one step, so a run stopped at any
  // point leaves each golden file whole, old or new.
  // Each rename is told of in the same step: once the end of the process
  // has begun, no file is renamed, and each one renamed before is named on
  // standard error, at the latest at that end.
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    const Path& target = targets[i];
    const bool linked =
        target.native() != golden_dir().join(writes_[i].file).native();
    const std::string note =
        announcement(writes_[i], linked ? std::optional(target_text(target))
                                        : std::nullopt) +
        "\n" + writes_[i].difference;
    // Run control writes it on standard error once the report's line of
    // this case is complete.
    const runner::Status renamed = LiveRegistry::process().rename_file(
        written[i].native(), target.native(),
        [&note] { runner::write_case_note(note); });
    if (!renamed.ok()) {
      remove_written(i);
      return UpdateFailure{writes_[i].where, "Failed to update " +
                                                 target.text() + ": " +
                                                 renamed.error().display()};
    }
  }
  return std::nullopt;
}

}  // namespace golden
