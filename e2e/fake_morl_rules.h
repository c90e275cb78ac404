// File: e2e/fake_morl_rules.h
//
// What the compiled fake tool (fake_morl.cpp) does, as the end-to-end tests
// write it and the tool reads it back: rules that map argument lists to a
// list of steps. The first rule whose arguments match, and whose file (if
// it names one) exists, runs; steps of `every_run` run before it. No match:
// "fake tool: unexpected <arguments>" on standard error and exit status 99.
//
// Texts marked `expand` and all paths take $1..$9 (an argument, empty when
// missing), $* (the arguments joined by blanks), $0 (the program as it was
// started), ${NAME} (the variable NAME, empty when unset; ${PID} is the
// process's id) and $$ (a dollar sign). A relative path is taken under
// $ZUB_HOME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e::fake {

enum class StepKind {
  out,         // text to standard output
  err,         // text to standard error
  fill_out,    // `count` copies of the text's first byte to standard output
  read_line,   // reads a line of standard input, and drops it
  make_dirs,   // creates the directory `text` and its parents
  touch,       // creates the file `text`, empty
  append,      // appends `text2` to the file `text`
  print_env,   // "NAME=value\n" to standard output for every variable
  print_args,  // each argument and "\n" to standard output
  sleep_ms,    // sleeps `count` milliseconds
  hang,        // sleeps until killed
  linger,      // starts a child that holds standard output and error open
               // for `count` milliseconds, and does not wait for it
  crash,       // ends the process abnormally: signal `count` on POSIX, a
               // crash status on Windows
  exit,        // ends the process with status `count`
  append_stdin_line,  // reads a line of standard input and appends it and
                      // "\n" to the file `text`
  stdin_to_err,       // copies the rest of standard input to standard error
  list_tree,          // writes to the file `text2` the sorted paths under the
                      // directory `text`, "." first, as "./a/b\n" each
  append_file,  // appends the content of the file `text` to the file `text2`
  append_env,   // appends "NAME=value\n" for every variable to the file `text`
};

// The last kind a rules file may name.
inline constexpr StepKind kLastStepKind = StepKind::append_env;

struct Step {
  StepKind kind = StepKind::exit;
  std::string text;
  std::string text2;
  std::uint64_t count = 0;
  bool expand = false;
};

struct Rule {
  // Each element matches an argument equal to it; "*" matches any one.
  std::vector<std::string> args;
  // When set, the rule only matches while this file exists.
  std::optional<std::string> when_exists;
  std::vector<Step> steps;
};

struct Rules {
  std::vector<Step> every_run;
  std::vector<Rule> rules;  // the first match wins
};

// The rules as the text of a rules file, and back. Parsing fails (nothing)
// on any text that `serialize` does not write.
std::string serialize(const Rules& rules);
std::optional<Rules> parse(const std::string& text);

// The rules file's name, beside the tool's executable.
inline constexpr const char* kRulesFileName = "fake_morl.rules";

}  // namespace e2e::fake
