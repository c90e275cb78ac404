// File: e2e/fixture_project.h
//
// The project directory that the fixture builds of golden_morl look into,
// as the end-to-end tests fill it: a fake tool at target/debug/morl (a bash
// script) and golden files under tests/golden/morl.
//
// Example:
//   e2e::reset_fixture_project(kProject);
//   e2e::FakeTool tool;
//   tool.on("'stop --all'", "exit 1");  // golden_stop_all now fails
//   tool.write(kProject / "target/debug/morl");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

// The whole content of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes`, creating its parent directories.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `text` to `path` as an executable file.
void write_script(const std::filesystem::path& path, std::string_view text);

// "<line>:<column>" in the suite's source `source` of the call `call` that
// holds `needle`: the first line holding `needle`, or the nearest line above
// it where `call` begins (a call broken over several lines). "?" and a test
// failure when there is none.
std::string source_position(const std::filesystem::path& source,
                            std::string_view call, std::string_view needle);

// The nine case names of the suite, in name order.
const std::vector<std::string>& suite_case_names();

// Empties `project` and fills it with the golden files that a tool behaving
// as a default FakeTool matches, and an empty target/debug directory.
void reset_fixture_project(const std::filesystem::path& project);

// A bash script standing in for the tool: rules map argument lists (bash
// case patterns over "$*") to commands; the first matching rule runs.
class FakeTool {
 public:
  // Behaves as the default golden files record.
  FakeTool();

  // Runs `command` for argument lists matching `pattern`, before any other
  // rule.
  void on(std::string pattern, std::string command);
  // Runs `command` first in every run.
  void prologue(std::string command);

  void write(const std::filesystem::path& path) const;

 private:
  std::vector<std::pair<std::string, std::string>> rules_;
  std::string prologue_;
};

}  // namespace e2e
