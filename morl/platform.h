// File: morl/platform.h
//
// The few operating-system services the tool needs beyond the standard
// library. Each platform implements them in its own file (platform-posix.cpp,
// platform-win32.cpp); everything else in the tool is portable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace morl {

// Makes the standard streams binary where the C library would otherwise
// translate line ends (Windows): the tool's output is compared byte for
// byte. Called first thing in main.
void prepare_standard_streams();

// The user's home directory, or nothing when the platform's variable for it
// (HOME; USERPROFILE on Windows) is unset or empty.
std::optional<std::filesystem::path> user_home();

// The value of environment variable `name` as a path, or nothing when it is
// unset or empty. On Windows the value is read as UTF-16, so a path outside
// the ANSI code page arrives intact.
std::optional<std::filesystem::path> env_path(const char* name);

// Gives the file `from` the name `to` in one step, replacing a file of that
// name; a reader sees the old file or the new one, never neither.
std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to);

// Removes `path` and everything below it; a missing `path` is no error. A
// read-only file (which Windows refuses to delete) does not stop it.
std::error_code remove_tree(const std::filesystem::path& path);

// Reads standard input to its end into `data`, byte for byte (no line-ending
// conversion). Returns the error of a failed read.
std::error_code read_standard_input(std::string* data);

// Creates the file `path`, which must not exist yet (an existing one gives
// std::errc::file_exists and is left alone), writes `data` to it and flushes
// it to storage before returning. A file that could not be written completely
// is removed again.
std::error_code write_new_file_synced(const std::filesystem::path& path,
                                      std::string_view data);

// The id of this process, for names that must differ between processes.
unsigned long process_id();

}  // namespace morl
