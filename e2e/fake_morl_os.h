// File: e2e/fake_morl_os.h
//
// What the compiled fake tool needs of the operating system: its arguments
// and environment as UTF-8, raw writes and reads of its standard streams,
// its own executable's path, a child that lingers, and an abnormal end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e::fake {

// The arguments after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The program name as it was started (argv[0]), as UTF-8.
std::string program_name(int argc, char** argv);

// This process's id.
std::uint64_t process_id();

// The variable's value as UTF-8, or nothing when it is not set.
std::optional<std::string> env(const char* name);

// Every variable, "NAME=value" in UTF-8, in the order the system keeps.
std::vector<std::string> environment();

// Writes all of `bytes` unchanged to standard output (1) or error (2).
void write_stream(int stream, std::string_view bytes);

// One line of standard input without its line break; nothing at its end.
std::optional<std::string> read_line();

// The path of the running executable.
std::filesystem::path own_executable();

// Starts this executable again as `<exe> <marker> <milliseconds>`, with the
// standard output and error of this process, and does not wait for it.
void start_child(const char* marker, std::uint64_t milliseconds);

// Ends the process abnormally: by `signal` on POSIX; with the status of an
// access violation on Windows.
[[noreturn]] void crash(int signal);

}  // namespace e2e::fake
