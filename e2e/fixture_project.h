// File: e2e/fixture_project.h
//
// The project directory that the fixture builds of golden_morl look into,
// as the end-to-end tests fill it: a fake tool at target/debug/morl and
// golden files under tests/golden/morl. The fake tool is either the compiled
// one (FakeMorl, every platform) or a bash script (FakeTool, POSIX only).
//
// Example:
//   e2e::reset_fixture_project(kProject);
//   e2e::FakeMorl tool;
//   tool.on({"stop", "--all"}, e2e::Act().exit(1));  // golden_stop_all fails
//   tool.install(kProject);
//
//   e2e::FakeTool script;
//   script.on("'stop --all'", "exit 1");
//   script.write(kProject / "target/debug/morl");
#pragma once

#include <cstddef>
#include <cstdint>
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

// The path of the golden file `file` of `project` as the suite's messages
// show it: the project directory in the system's own form, then
// "tests/golden/morl" and `file`, each joined with the system's separator.
std::string shown_golden_path(const std::filesystem::path& project,
                              const std::string& file);

// The names of the nine cases these tests know, in name order: the cases of
// tests/golden_morl.cpp that the fake tools' defaults and
// reset_fixture_project's golden files are made for. The suite may hold
// more (every case a user adds): the tests select these nine (known_cases)
// and count the others only through the suite's own listing, so that a new
// case never fails them.
const std::vector<std::string>& suite_case_names();

// "--exact" and the nine names: the arguments that run the known cases,
// whatever other cases the suite holds.
std::vector<std::string> known_cases();

// The cases that the suite `suite` names in its `--list`, in that order
// (name order): the nine and any other. Asked once per suite.
const std::vector<std::string>& listed_case_names(const std::string& suite);

// How many cases the suite `suite` holds besides the nine: what a run of
// the nine leaves out.
std::size_t other_case_count(const std::string& suite);

// "<n>" of the "<n> filtered out" of a report of a run of `suite` that
// leaves out `of_the_nine` of the known cases, and every other case.
std::string filtered_out(const std::string& suite, std::size_t of_the_nine);

// Empties `project` and fills it with the golden files that a tool behaving
// as a default FakeTool matches, and an empty target/debug directory.
void reset_fixture_project(const std::filesystem::path& project);

// What the compiled fake tool does in one run: steps in order, then exit
// status 0 unless a step ends the process first. Texts of `out` and `err`
// are written as they are, any bytes; the `_with_args` forms, `append`'s
// text and paths take $1..$9 (an argument), $* (all, joined by blanks), $0
// (the program as started), ${NAME} (a variable; ${PID}: the process id)
// and $$ (a dollar sign). A relative path is taken under $ZUB_HOME.
class Act {
 public:
  Act& out(std::string bytes);
  Act& err(std::string bytes);
  Act& out_with_args(std::string text);
  Act& err_with_args(std::string text);
  // `count` bytes of `byte` to standard output.
  Act& fill_out(std::uint64_t count, char byte = 'x');
  // Reads a line of standard input and drops it.
  Act& read_line();
  Act& make_dirs(std::string path);
  Act& touch(std::string path);
  // Appends `text` (expanded) to the file `path`.
  Act& append(std::string path, std::string text);
  // Reads a line of standard input (empty at its end) and appends it and
  // "\n" to the file `path`.
  Act& append_stdin_line(std::string path);
  // Copies the rest of standard input to standard error, line by line.
  Act& stdin_to_err();
  // Appends to the file `file` the sorted paths under the directory `dir`:
  // ".\n" and then "./a\n", "./a/b\n"..., with slashes on every system.
  Act& list_tree(std::string dir, std::string file);
  // Appends the content of the file `from` to the file `to`.
  Act& append_file(std::string from, std::string to);
  // Every variable of the environment, "NAME=value\n" each, to stdout.
  Act& print_env();
  // The same, appended to the file `path`.
  Act& append_env(std::string path);
  // Each argument and "\n" to standard output.
  Act& print_args();
  Act& sleep_ms(std::uint64_t milliseconds);
  // Sleeps until killed.
  Act& hang();
  // Starts a child that holds standard output and error open for
  // `milliseconds` after this run ends.
  Act& linger(std::uint64_t milliseconds);
  // Ends by signal `signal` on POSIX; with a crash status (an access
  // violation's) on Windows.
  Act& crash(int signal);
  Act& exit(int status);

 private:
  friend class FakeMorl;
  Act& add(int kind, std::string text, std::string text2, std::uint64_t count,
           bool expand);
  struct StepData {
    int kind;
    std::string text;
    std::string text2;
    std::uint64_t count;
    bool expand;
  };
  std::vector<StepData> data_;
};

// The compiled fake tool: rules map argument lists to acts; the first
// matching rule runs, and an argument list no rule matches ends with
// "fake tool: unexpected <arguments>" and status 99.
class FakeMorl {
 public:
  // Behaves as the default golden files record.
  FakeMorl();

  // Runs `act` for exactly the arguments `args` ("*" matches any one
  // argument), before any other rule.
  FakeMorl& on(std::vector<std::string> args, Act act);
  // Runs `act` first in every run.
  FakeMorl& every_run(Act act);

  // Puts the tool at `project`/target/debug/morl (with the platform's
  // executable suffix) and its rules beside it.
  void install(const std::filesystem::path& project) const;
  // Puts the tool at `path` and its rules beside it.
  void install_as(const std::filesystem::path& path) const;

 private:
  struct RuleData {
    std::vector<std::string> args;
    std::string when_exists;  // empty: always
    Act act;
  };
  std::vector<RuleData> rules_;
  Act every_run_;
};

// The tool's file name in target/debug: morl, or morl.exe on Windows.
std::string tool_file_name();

// A bash script standing in for the tool: rules map argument lists (bash
// case patterns over "$*") to commands; the first matching rule runs. POSIX
// only: for tests that need a shell's own machinery (a tool's descriptors in
// /proc, a background job on an inherited descriptor); everything else uses
// FakeMorl.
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
