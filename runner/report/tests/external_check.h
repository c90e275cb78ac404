// File: runner/report/tests/external_check.h
//
// Helpers for report tests: a scratch directory that removes itself, and a
// check of a produced text by an outside tool (xmllint, python3), so that the
// tests show that other programs read our output as we mean it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace runner::report::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("report_test_" + std::to_string(random()) + "_" +
                      std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path,
                       std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline bool tool_available(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the shell command `command` with `input` on its standard input and
// its standard output and error in `output`; the command's exit code.
inline int run_command(const std::string& command, std::string_view input,
                       std::string& output) {
  ScratchDir scratch;
  const auto input_path = scratch.path() / "input";
  const auto output_path = scratch.path() / "output";
  write_file(input_path, input);
  const std::string line = command + " <'" + input_path.string() + "' >'" +
                           output_path.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  output = read_file(output_path);
  return status;
}

// Success when `command` accepts `input`, else a failure that shows both the
// input and what the command said about it.
inline ::testing::AssertionResult command_accepts(const std::string& command,
                                                  std::string_view input) {
  std::string output;
  if (run_command(command, input, output) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << command << " rejected:\n"
                                       << input << "\nwith:\n"
                                       << output;
}

// Every line of `text` is one JSON object, as a strict reader sees it.
inline ::testing::AssertionResult is_json_lines(std::string_view text) {
  return command_accepts(
      "python3 -c 'import json,sys; assert all(isinstance(json.loads(l), "
      "dict) for l in sys.stdin)'",
      text);
}

// The schema that JUnit documents are validated against.
inline std::string junit_schema_path() {
  return std::string(PROJECT_SOURCE_DIR_FOR_TESTS) +
         "/runner/report/tests/data/jenkins-xunit-junit-10.xsd";
}

// `document` is well-formed and valid against the JUnit schema.
inline ::testing::AssertionResult is_valid_junit(std::string_view document) {
  return command_accepts(
      "xmllint --noout --schema '" + junit_schema_path() + "' -", document);
}

// Skips the current test when `tool` is not installed.
#define SKIP_UNLESS_TOOL(tool)                              \
  do {                                                      \
    if (!::runner::report::testing::tool_available(tool)) { \
      GTEST_SKIP() << (tool) << " is not installed";        \
    }                                                       \
  } while (false)

}  // namespace runner::report::testing
