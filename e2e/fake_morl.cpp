// A compiled stand-in for the tool, for the end-to-end tests on every
// platform. What it does for an argument list comes from the rules file
// beside its executable (see fake_morl_rules.h), which the tests write.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_morl_os.h"
#include "e2e/fake_morl_rules.h"
#include "runner/utf8.h"

namespace {

namespace fs = std::filesystem;
using e2e::fake::Rule;
using e2e::fake::Rules;
using e2e::fake::Step;
using e2e::fake::StepKind;

// The first argument of a lingering child, which only sleeps.
constexpr const char* kLingerMarker = "--fake-morl-linger";

// The status tells the kinds of failure apart: 97 for a file that a step could not use, 98 for a
// missing setup (the rules file or ZUB_HOME), 99 for arguments that no rule takes. It does not
// return, so main can end in a call to it.
[[noreturn]] void fail(const std::string& text, int status) {
  e2e::fake::write_stream(2, "fake tool: " + text + "\n");
  std::exit(status);
}

// Argument boundaries are lost here: {"a", "b c"} and {"a", "b", "c"} both give "a b c".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

// The program name as it was started, for $0.
std::string g_program;

// $1..$9, $*, $0, ${NAME} and $$ in `text`.
std::string expand(const std::string& text,
                   const std::vector<std::string>& args) {
  // One pass from left to right. Inserted values go straight into `result` and are not scanned
  // again, so an argument that holds "$1" comes out as it is. With the arguments {"a", "b"},
  // "$1-$3" gives "a-", and "$12" gives "a2", because one digit is taken.
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    const char next = text[++i];
    if (next >= '1' && next <= '9') {
      const std::size_t index = static_cast<std::size_t>(next - '1');
      if (index < args.size()) result += args[index];
    } else if (next == '*') {
      result += joined(args);
    } else if (next == '0') {
      result += g_program;
    } else if (next == '{' && text.find('}', i) != std::string::npos) {
      // `i` stands on the opening brace. For "${PID}" at the start of the text, i is 1 and close
      // is 5, so 5 - 1 - 1 = 3 characters are taken.
      const std::size_t close = text.find('}', i);
      const std::string name = text.substr(i + 1, close - i - 1);
      if (name == "PID") {
        result += std::to_string(e2e::fake::process_id());
      } else {
        result += e2e::fake::env(name.c_str()).value_or("");
      }
      // Leaves `i` on the closing brace; the loop's own increment steps past it.
      i = close;
    } else if (next == '$') {
      result += '$';
    } else {
      // An unknown mark, or "${" without a closing brace, stays in the text unchanged.
      result += '$';
      result += next;
    }
  }
  return result;
}

// Expands `text` whatever the step's `expand` flag says, so callers hand over the raw text;
// passing an expanded one would expand it twice. ZUB_HOME is needed only when the path is
// relative.
fs::path resolve(const std::string& text,
                 const std::vector<std::string>& args) {
  const fs::path path = runner::path_from_utf8(expand(text, args));
  if (path.is_absolute()) return path;
  const std::optional<std::string> zub = e2e::fake::env("ZUB_HOME");
  if (!zub) fail("ZUB_HOME is not set", 98);
  return runner::path_from_utf8(*zub) / path;
}

// Creates the file when it is absent, but not its directory, which must exist by then. Binary mode
// keeps "\n" a single byte on Windows too.
void append_to(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) fail("cannot append to " + runner::utf8_from_path(path), 97);
}

void run(const Step& step, const std::vector<std::string>& args) {
  // `text` serves the steps that write to a stream. Steps that work on files pass step.text to
  // resolve instead, which expands it itself.
  const std::string text = step.expand ? expand(step.text, args) : step.text;
  switch (step.kind) {
    case StepKind::out:
      e2e::fake::write_stream(1, text);
      break;
    case StepKind::err:
      e2e::fake::write_stream(2, text);
      break;
    case StepKind::fill_out: {
      // Large counts go out in blocks of 65536 bytes, so memory use stays flat: a count of 150000
      // is written as 65536, 65536 and 18928. An empty text fills with 'x'.
      const std::string block(1 << 16, text.empty() ? 'x' : text[0]);
      for (std::uint64_t left = step.count; left > 0;) {
        const std::size_t size =
            left < block.size() ? static_cast<std::size_t>(left) : block.size();
        e2e::fake::write_stream(1, std::string_view(block).substr(0, size));
        left -= size;
      }
      break;
    }
    case StepKind::read_line:
      (void)e2e::fake::read_line();
      break;
    case StepKind::make_dirs: {
      std::error_code error;
      fs::create_directories(resolve(step.text, args), error);
      if (error) fail("cannot create " + expand(step.text, args), 97);
      break;
    }
    case StepKind::touch: {
      // Opened without `app`, so a file that is already there loses its content.
      std::ofstream file(resolve(step.text, args), std::ios::binary);
      if (!file) fail("cannot create " + expand(step.text, args), 97);
      break;
    }
    case StepKind::append: {
      std::ofstream file(resolve(step.text, args),
                         std::ios::binary | std::ios::app);
      // `text2` is expanded here even when the step's `expand` is false.
      const std::string line = expand(step.text2, args);
      file.write(line.data(), static_cast<std::streamsize>(line.size()));
      if (!file) fail("cannot append to " + expand(step.text, args), 97);
      break;
    }
    case StepKind::print_env:
      for (const std::string& entry : e2e::fake::environment()) {
        e2e::fake::write_stream(1, entry + "\n");
      }
      break;
    case StepKind::print_args:
      for (const std::string& arg : args)
        e2e::fake::write_stream(1, arg + "\n");
      break;
    case StepKind::sleep_ms:
      std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
      break;
    case StepKind::hang:
      // The loop has no way out, so no break is needed before the next case.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    case StepKind::linger:
      e2e::fake::start_child(kLingerMarker, step.count);
      break;
    case StepKind::crash:
      e2e::fake::crash(static_cast<int>(step.count));
    case StepKind::exit:
      std::exit(static_cast<int>(step.count));
    case StepKind::append_stdin_line: {
      // At the end of input this still appends a bare "\n".
      const std::string line = e2e::fake::read_line().value_or("") + "\n";
      append_to(resolve(step.text, args), line);
      break;
    }
    case StepKind::stdin_to_err:
      // A blank line comes back as an empty string, not as nothing, so it does not end the loop.
      while (const std::optional<std::string> line = e2e::fake::read_line()) {
        e2e::fake::write_stream(2, *line + "\n");
      }
      break;
    case StepKind::list_tree: {
      const fs::path root = resolve(step.text, args);
      std::vector<std::string> paths;
      std::error_code error;
      // An error ends the walk without failing the step: what was found so far is still listed,
      // and a missing root gives just ".".
      for (fs::recursive_directory_iterator it(root, error), end;
           !error && it != end; it.increment(error)) {
        std::string relative =
            runner::utf8_from_path(it->path().lexically_relative(root));
        // Gives Windows the same separators as POSIX, so that one expected listing fits both.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        paths.push_back("./" + relative);
      }
      // The order of a directory walk is unspecified. Sorting whole strings puts "./a-b" before
      // "./a/b", since '-' sorts before '/'.
      std::sort(paths.begin(), paths.end());
      std::string listing = ".\n";
      for (const std::string& path : paths) listing += path + "\n";
      append_to(resolve(step.text2, args), listing);
      break;
    }
    case StepKind::append_file: {
      std::ifstream in(resolve(step.text, args), std::ios::binary);
      if (!in) fail("cannot read " + expand(step.text, args), 97);
      // The source is read in full before append_to opens the target, so both may name the same
      // file.
      append_to(resolve(step.text2, args), {std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()});
      break;
    }
    case StepKind::append_env: {
      std::string lines;
      for (const std::string& entry : e2e::fake::environment()) {
        lines += entry + "\n";
      }
      append_to(resolve(step.text, args), lines);
      break;
    }
  }
}

bool matches(const Rule& rule, const std::vector<std::string>& args) {
  // The counts must agree, as "*" stands for exactly one argument: {"add", "*"} takes "add x" but
  // neither "add" nor "add x y".
  if (rule.args.size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (rule.args[i] != "*" && rule.args[i] != args[i]) return false;
  }
  std::error_code error;
  // Reached only once the arguments match, so a relative `when_exists` needs ZUB_HOME only then. A
  // failed check counts as an absent file.
  return !rule.when_exists ||
         fs::exists(resolve(*rule.when_exists, args), error);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = e2e::fake::arguments(argc, argv);
  g_program = e2e::fake::program_name(argc, argv);
  // Must come before the rules are read: a lingering child is this same executable, and would
  // otherwise run the steps of `every_run` again.
  if (args.size() == 2 && args[0] == kLingerMarker) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::strtoull(args[1].c_str(), nullptr, 10)));
    return 0;
  }
  const fs::path rules_path =
      e2e::fake::own_executable().parent_path() / e2e::fake::kRulesFileName;
  std::ifstream in(rules_path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  const std::optional<Rules> rules = e2e::fake::parse(text);
  // An empty rules file parses well and passes here; the call then ends as unexpected.
  if (!in || !rules) fail("no readable rules in " + rules_path.string(), 98);
  // These run before any rule is tested, so a file they create or an exit step among them affects
  // which rule is reached.
  for (const Step& step : rules->every_run) run(step, args);
  for (const Rule& rule : rules->rules) {
    if (!matches(rule, args)) continue;
    for (const Step& step : rule.steps) run(step, args);
    // Status 0 is the default; another status takes an exit or crash step, or a step that fails.
    return 0;
  }
  fail("unexpected " + joined(args), 99);
}
