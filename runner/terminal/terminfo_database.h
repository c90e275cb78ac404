// File: runner/terminal/terminfo_database.h
//
// Finding a terminal's entry in the capability database on disk: the
// directories named by TERMINFO and TERMINFO_DIRS, else the usual system
// ones, each holding entries as <dir>/<first character>/<name> or
// <dir>/<hex code of the first character>/<name>.
//
// Example:
//   std::optional<TerminalEntry> entry = load_terminal_entry("xterm", env);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/environment.h"
#include "runner/system_error.h"
#include "runner/terminal/terminfo_reader.h"

namespace runner::terminal {

// The directories to search, in order, whether or not they exist: TERMINFO
// when set; then the parts of TERMINFO_DIRS split at ":" (an empty part
// standing for /usr/share/terminfo) when it is set, else the user's
// ".terminfo" (when a home is known) and the system directories.
std::vector<std::filesystem::path> terminfo_search_dirs(const EnvLookup& env);

// The entry file for `name` (UTF-8): in the first of `dirs` that exists,
// the first of its two possible paths that exists. None when no directory
// has one, or when `name` is empty.
std::optional<std::filesystem::path> find_entry_file(
    std::string_view name, const std::vector<std::filesystem::path>& dirs);

// Reads and parses one entry file; any failure is an error, and so is a
// path that names anything but a regular file.
Result<TerminalEntry> read_entry_file(const std::filesystem::path& path);

// The entry for terminal `name`, looked up through `env`; none on any
// failure, which callers treat as "no entry" without reporting it.
std::optional<TerminalEntry> load_terminal_entry(std::string_view name,
                                                 const EnvLookup& env);

// The whole content of the regular file at `path`, when it has at most
// `max_bytes` bytes. Anything else at the path (a FIFO, a terminal, a
// directory) is an error of kind invalid_input, found without waiting:
// the open itself never blocks, so a TERM that names a pipe with no writer,
// or one whose writer stays silent, cannot hang the run.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes);

// The user's home directory, when one is known: HOME on POSIX systems;
// USERPROFILE, else the profile directory the system reports, on Windows.
std::optional<std::filesystem::path> user_home_directory(const EnvLookup& env);

// A path from UTF-8 text, whatever the system's narrow encoding.
std::filesystem::path path_from_utf8(std::string_view text);

// A path from the bytes of an environment value: taken as they are on POSIX,
// where paths are bytes; read as UTF-8 elsewhere.
std::filesystem::path path_from_bytes(std::string_view bytes);

}  // namespace runner::terminal
