/*
 * Turns a terminal name into a parsed entry: environment values become an ordered directory list,
 * each directory is probed for the entry's two possible paths, and the first file found is read
 * under a size limit and handed to the parser. Nothing is cached between calls. Errors from
 * probing count as "not there".
 */
#include "runner/terminal/terminfo_database.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <system_error>

#include "runner/utf16.h"
#include "runner/utf8.h"

namespace runner::terminal {

namespace {

constexpr const char* kDefaultDir = "/usr/share/terminfo";

// An entry file larger than this is not one: compiled entries stay far
// below it, and the limit keeps a stray large file out of memory.
constexpr std::size_t kMaxEntryFileSize = 1 << 20;

// The error_code overload returns false when the path cannot be examined, where the other overload
// would throw.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  // The qualifier picks the function of the outer namespace; without it this function would call
  // itself.
  return runner::path_from_utf8(text);
}

std::vector<std::filesystem::path> terminfo_search_dirs(const EnvLookup& env) {
  std::vector<std::filesystem::path> dirs;
  if (std::optional<std::string> terminfo = env("TERMINFO")) {
    dirs.push_back(path_from_bytes(*terminfo));
  }
  std::optional<std::string> list = env("TERMINFO_DIRS");
  // A list that is not valid UTF-8 is treated as unset, so the search falls through to the home
  // and system directories below.
  if (list && is_valid_utf8(*list)) {
    std::string_view rest = *list;
    // "/a::/b" yields /a, /usr/share/terminfo and /b; a variable that is set but empty yields just
    // the default directory.
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view part = rest.substr(0, colon);
      dirs.push_back(path_from_utf8(part.empty() ? kDefaultDir : part));
      // This test must precede the removal below: npos + 1 wraps to 0, so nothing would be removed
      // and the loop would never end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return dirs;
  }
  if (std::optional<std::filesystem::path> home = user_home_directory(env)) {
    dirs.push_back(*home / ".terminfo");
  }
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", kDefaultDir,
                          "/boot/system/data/terminfo"}) {
    dirs.emplace_back(dir);
  }
  return dirs;
}

std::optional<std::filesystem::path> find_entry_file(
    std::string_view name, const std::vector<std::filesystem::path>& dirs) {
  if (name.empty()) return std::nullopt;
  const Utf8Unit unit = utf8_unit_at(name);
  std::string_view first = name.substr(0, unit.length);
  // Systems whose file names ignore case keep entries under the
  // character's code instead, so that "a" and "A" stay apart.
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "%x",
                      static_cast<unsigned>(unit.code_point));
  std::filesystem::path leaf = path_from_utf8(name);
  for (const std::filesystem::path& dir : dirs) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) continue;
    // For "xterm" these are <dir>/x/xterm and then <dir>/78/xterm, 0x78 being the code of "x".
    for (const std::filesystem::path& candidate :
         {dir / path_from_utf8(first) / leaf, dir / hex.data() / leaf}) {
      if (path_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

Result<TerminalEntry> read_entry_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_regular_file(path, kMaxEntryFileSize);
  if (!bytes.ok()) return bytes.error();
  return parse_terminal_entry(bytes.value());
}

std::optional<TerminalEntry> load_terminal_entry(std::string_view name,
                                                 const EnvLookup& env) {
  std::optional<std::filesystem::path> path =
      find_entry_file(name, terminfo_search_dirs(env));
  if (!path) return std::nullopt;
  // Only the first file found is tried: if it is unreadable or malformed the result is none, even
  // when a later directory holds a good entry.
  Result<TerminalEntry> entry = read_entry_file(*path);
  if (!entry.ok()) return std::nullopt;
  return std::move(entry).value();
}

}  // namespace runner::terminal
