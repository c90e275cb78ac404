// File: morl/platform.h
//
// The few operating-system services the tool needs beyond the standard
// library. Each platform implements them in its own file (platform-posix.cpp);
// everything else in the tool is portable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace morl {

// The user's home directory, or nothing when the platform's variable for it
// is unset or empty.
std::optional<std::filesystem::path> user_home();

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
