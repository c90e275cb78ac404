// File: runner/terminal/tests/terminal_test_support.h
//
// Shared pieces of the terminal tests: scratch directories, files, and the
// database's standard tools (tic, tput, infocmp), which serve as the
// reference for what an entry holds and how its strings expand.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "runner/shell_quote.h"

namespace runner::terminal::testing {

using runner::shell_quote;

// A fresh directory, removed with everything in it at the end of the scope.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    path_ = std::filesystem::temp_directory_path() /
            ("terminal_test_" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void write_file(const std::filesystem::path& path,
                       std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `command` with the shell; true when it exits with status 0.
inline bool run_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Whether the database tools are installed (they are not on Windows).
inline bool have_database_tools() {
  return run_shell(
      "command -v tic >/dev/null 2>&1 && command -v tput >/dev/null 2>&1 && "
      "command -v infocmp >/dev/null 2>&1");
}

// A terminfo source file kept with the tests.
inline std::filesystem::path fixture_source(std::string_view name) {
  return std::filesystem::path(PROJECT_SOURCE_DIR_FOR_TESTS) / "runner" /
         "terminal" / "tests" / "data" / name;
}

// Compiles the terminfo source `source` into the database directory `dir`.
inline bool compile_entries(const std::filesystem::path& source,
                            const std::filesystem::path& dir) {
  return run_shell("tic -o " + shell_quote(dir.string()) + " " +
                   shell_quote(source.string()) + " 2>/dev/null");
}

}  // namespace runner::terminal::testing

// Skips the current test where the database tools are missing.
#define SKIP_WITHOUT_DATABASE_TOOLS()                          \
  do {                                                         \
    if (!::runner::terminal::testing::have_database_tools()) { \
      GTEST_SKIP() << "tic, tput or infocmp is not installed"; \
    }                                                          \
  } while (false)
