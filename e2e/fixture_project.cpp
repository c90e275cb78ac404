#include "e2e/fixture_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "e2e/fake_morl_rules.h"
#include "e2e/run_process.h"

namespace e2e {

namespace fs = std::filesystem;

// Binary mode leaves \r\n alone on Windows, so contents compare byte for byte. A file that does
// not open gives a stream already at its end, hence the empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_script(const fs::path& path, std::string_view text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

std::string source_position(const fs::path& source, std::string_view call,
                            std::string_view needle) {
  std::istringstream text(read_file(source));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) == std::string::npos) continue;
    // The test against i keeps the unsigned i - back from wrapping at the top of the file.
    for (std::size_t back = 0; back <= 3 && back <= i; ++back) {
      const std::size_t column = lines[i - back].find(call);
      if (column != std::string::npos) {
        return std::to_string(i - back + 1) + ":" + std::to_string(column + 1);
      }
    }
  }
  ADD_FAILURE() << "no " << call << " holding " << needle << " in the suite";
  return "?";
}

std::string shown_golden_path(const fs::path& project,
                              const std::string& file) {
  // Only the project's own separators are converted; the inner part keeps its slashes. On Windows,
  // C:/p and x give C:\p\tests/golden/morl\x.
  return (fs::path(project).make_preferred() / "tests/golden/morl" / file)
      .string();
}

const std::vector<std::string>& suite_case_names() {
  // Callers rely on there being nine: a run of one known case passes 8 to filtered_out.
  static const std::vector<std::string> names = {"golden_cleanup_session_empty",
                                                 "golden_deliver",
                                                 "golden_deliver_no_target",
                                                 "golden_list_empty",
                                                 "golden_session_resume_empty",
                                                 "golden_setup",
                                                 "golden_stop_all",
                                                 "golden_stop_nonexistent",
                                                 "golden_unknown_cmd"};
  return names;
}

std::vector<std::string> known_cases() {
  std::vector<std::string> args = {"--exact"};
  args.insert(args.end(), suite_case_names().begin(), suite_case_names().end());
  return args;
}

const std::vector<std::string>& listed_case_names(const std::string& suite) {
  // References into a std::map stay valid as other suites are added, so callers may keep the
  // returned list. A failed listing is stored too, and its checks do not run again.
  static std::map<std::string, std::vector<std::string>> listings;
  if (const auto known = listings.find(suite); known != listings.end()) {
    return known->second;
  }
  const char* path = std::getenv("PATH");
  const ProcessRun listing =
      run_process({suite, "--list"}, {"PATH=" + std::string(path ? path : "")});
  EXPECT_EQ(listing.exit_status, 0) << listing.out << listing.err;
  // "<name>: test" per case, then a blank line and the counts.
  constexpr std::string_view kEnd = ": test";
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // "golden_setup: test" has 18 characters; taking off the 6 of the ending leaves the name. The
    // blank line and the counts lack that ending and are passed over.
    if (line.ends_with(kEnd)) {
      names.push_back(line.substr(0, line.size() - kEnd.size()));
    }
  }
  for (const std::string& name : suite_case_names()) {
    EXPECT_TRUE(std::ranges::find(names, name) != names.end())
        << suite << " --list does not name " << name << ":\n"
        << listing.out;
  }
  return listings[suite] = std::move(names);
}

std::size_t other_case_count(const std::string& suite) {
  const std::size_t listed = listed_case_names(suite).size();
  const std::size_t known = suite_case_names().size();
  // The sizes are unsigned, so a failed listing with 0 names would wrap without this check. With
  // 12 names listed the result is 3.
  return listed > known ? listed - known : 0;
}

std::string filtered_out(const std::string& suite, std::size_t of_the_nine) {
  return std::to_string(of_the_nine + other_case_count(suite));
}

void reset_fixture_project(const fs::path& project) {
  fs::remove_all(project);
  fs::create_directories(project / "target" / "debug");
  // These values mirror the default rules of both FakeTool and FakeMorl, such as 4 for stop
  // nosuchid and 3 for a deliver without the ready file. Changing one side alone makes a default
  // tool fail the suite.
  const std::pair<const char*, const char*> goldens[] = {
      {"list_empty.exitcode", "0\n"},
      {"list_empty.stdout", "no morls here\n"},
      {"unknown_cmd.exitcode", "2\n"},
      {"stop_nonexistent.exitcode", "4\n"},
      {"cleanup_session_empty.exitcode", "0\n"},
      {"session_resume_empty.exitcode", "5\n"},
      {"setup.exitcode", "0\n"},
      {"deliver.exitcode", "0\n"},
      {"deliver_no_target.exitcode", "3\n"},
      {"stop_all.exitcode", "6\n"}};
  for (const auto& [name, content] : goldens) {
    write_file(project / "tests/golden/morl" / name, content);
  }
}

// Patterns are matched against all arguments joined by blanks. In 'setup '* the quoted part is
// literal and the bare star takes any rest, even several arguments, whereas a "*" of FakeMorl
// stands for exactly one. The deliver command tests for the ready file itself, where FakeMorl has
// two rules.
FakeTool::FakeTool()
    : rules_{
          {"list", R"sh(printf 'no morls here\n'; echo 'No morls.' >&2)sh"},
          {"foobar",
           R"sh(echo "unknown command 'foobar'" >&2; echo 'Usage: morl <command>' >&2; exit 2)sh"},
          {"'stop nosuchid'", "echo STOPPED:nosuchid >&2; exit 4"},
          {"cleanup-session", "exit 0"},
          {"session-resume", "exit 5"},
          {"'setup '*",
           R"sh(mkdir -p "$ZUB_HOME/morlery/$2" && touch "$ZUB_HOME/morlery/$2/ready"; echo "READY:$2" >&2)sh"},
          {"'deliver '*",
           R"sh(read -r message; if [ -e "$ZUB_HOME/morlery/$2/ready" ]; then echo "SENT:$2" >&2; exit 0; fi; echo "NO_PERCH:$2" >&2; exit 3)sh"},
          {"'stop recvr'", "exit 0"},
          {"'stop --all'", "exit 6"}} {}

void FakeTool::on(std::string pattern, std::string command) {
  // A bash case takes its first match, so the newest rule goes in front and hides the built-in
  // ones. The pattern enters the script as it is: the caller quotes its blanks.
  rules_.insert(rules_.begin(), {std::move(pattern), std::move(command)});
}

void FakeTool::prologue(std::string command) { prologue_ += command + "\n"; }

void FakeTool::write(const fs::path& path) const {
  std::string script = "#!/bin/bash\n" + prologue_ + "case \"$*\" in\n";
  for (const auto& [pattern, command] : rules_) {
    script += "  " + pattern + ") " + command + " ;;\n";
  }
  // The catch-all has to stay last, as it would hide any rule below it.
  script += "  *) echo \"fake tool: unexpected $*\" >&2; exit 99 ;;\nesac\n";
  write_script(path, script);
}

}  // namespace e2e

namespace e2e {

namespace {

using fake::StepKind;

int kind(StepKind value) { return static_cast<int>(value); }

}  // namespace

// Steps are kept in the order of the calls. What text, text2 and count mean depends on the kind:
// append puts its path in text and the content in text2, while sleep_ms uses count alone.
Act& Act::add(int step_kind, std::string text, std::string text2,
              std::uint64_t count, bool expand) {
  data_.push_back(
      {step_kind, std::move(text), std::move(text2), count, expand});
  return *this;
}

Act& Act::out(std::string bytes) {
  return add(kind(StepKind::out), std::move(bytes), {}, 0, false);
}
Act& Act::err(std::string bytes) {
  return add(kind(StepKind::err), std::move(bytes), {}, 0, false);
}
Act& Act::out_with_args(std::string text) {
  return add(kind(StepKind::out), std::move(text), {}, 0, true);
}
Act& Act::err_with_args(std::string text) {
  return add(kind(StepKind::err), std::move(text), {}, 0, true);
}
Act& Act::fill_out(std::uint64_t count, char byte) {
  return add(kind(StepKind::fill_out), std::string(1, byte), {}, count, false);
}
Act& Act::read_line() {
  return add(kind(StepKind::read_line), {}, {}, 0, false);
}
Act& Act::make_dirs(std::string path) {
  return add(kind(StepKind::make_dirs), std::move(path), {}, 0, false);
}
Act& Act::touch(std::string path) {
  return add(kind(StepKind::touch), std::move(path), {}, 0, false);
}
// The expand flag is false here although the text does take $* and the like; only the _with_args
// forms set it.
Act& Act::append(std::string path, std::string text) {
  return add(kind(StepKind::append), std::move(path), std::move(text), 0,
             false);
}
Act& Act::append_stdin_line(std::string path) {
  return add(kind(StepKind::append_stdin_line), std::move(path), {}, 0, false);
}
Act& Act::stdin_to_err() {
  return add(kind(StepKind::stdin_to_err), {}, {}, 0, false);
}
Act& Act::list_tree(std::string dir, std::string file) {
  return add(kind(StepKind::list_tree), std::move(dir), std::move(file), 0,
             false);
}
Act& Act::append_file(std::string from, std::string to) {
  return add(kind(StepKind::append_file), std::move(from), std::move(to), 0,
             false);
}
Act& Act::append_env(std::string path) {
  return add(kind(StepKind::append_env), std::move(path), {}, 0, false);
}
Act& Act::print_env() {
  return add(kind(StepKind::print_env), {}, {}, 0, false);
}
Act& Act::print_args() {
  return add(kind(StepKind::print_args), {}, {}, 0, false);
}
Act& Act::sleep_ms(std::uint64_t milliseconds) {
  return add(kind(StepKind::sleep_ms), {}, {}, milliseconds, false);
}
Act& Act::hang() { return add(kind(StepKind::hang), {}, {}, 0, false); }
Act& Act::linger(std::uint64_t milliseconds) {
  return add(kind(StepKind::linger), {}, {}, milliseconds, false);
}
Act& Act::crash(int signal) {
  return add(kind(StepKind::crash), {}, {}, static_cast<std::uint64_t>(signal),
             false);
}
// Going through 32 bits keeps a negative status from being sign-extended: -1 is stored as
// 4294967295, not as 2^64 - 1.
Act& Act::exit(int status) {
  return add(kind(StepKind::exit), {}, {}, static_cast<std::uint32_t>(status),
             false);
}

// The order of the two deliver rules matters, as the first match runs: the one that needs the
// ready file must precede the unconditional one, or each deliver would answer NO_PERCH. The
// command itself is $1, so $2 is the name that setup and deliver share through morlery/$2/ready.
FakeMorl::FakeMorl() {
  rules_ = {
      {{"list"}, "", Act().out("no morls here\n").err("No morls.\n")},
      {{"foobar"},
       "",
       Act().err("unknown command 'foobar'\nUsage: morl <command>\n").exit(2)},
      {{"stop", "nosuchid"}, "", Act().err("STOPPED:nosuchid\n").exit(4)},
      {{"cleanup-session"}, "", Act().exit(0)},
      {{"session-resume"}, "", Act().exit(5)},
      {{"setup", "*"},
       "",
       Act()
           .make_dirs("morlery/$2")
           .touch("morlery/$2/ready")
           .err_with_args("READY:$2\n")},
      {{"deliver", "*", "*"},
       "morlery/$2/ready",
       Act().read_line().err_with_args("SENT:$2\n").exit(0)},
      {{"deliver", "*", "*"},
       "",
       Act().read_line().err_with_args("NO_PERCH:$2\n").exit(3)},
      {{"stop", "recvr"}, "", Act().exit(0)},
      {{"stop", "--all"}, "", Act().exit(6)},
  };
}

FakeMorl& FakeMorl::on(std::vector<std::string> args, Act act) {
  // The new rule has no file condition, so one for deliver with two wildcards hides both built-in
  // deliver rules.
  rules_.insert(rules_.begin(), {std::move(args), "", std::move(act)});
  return *this;
}

FakeMorl& FakeMorl::every_run(Act act) {
  // Steps are added behind those of earlier calls, so several calls add up instead of replacing
  // each other.
  for (Act::StepData& step : act.data_) every_run_.data_.push_back(step);
  return *this;
}

std::string tool_file_name() {
#ifdef _WIN32
  return "morl.exe";
#else
  return "morl";
#endif
}

void FakeMorl::install(const fs::path& project) const {
  install_as(project / "target" / "debug" / tool_file_name());
}

void FakeMorl::install_as(const fs::path& path) const {
  // A lambda inside the member function shares FakeMorl's friend access to Act's private steps; a
  // free function would not have it.
  const auto steps_of = [](const Act& act) {
    std::vector<fake::Step> steps;
    for (const Act::StepData& data : act.data_) {
      steps.push_back({static_cast<StepKind>(data.kind), data.text, data.text2,
                       data.count, data.expand});
    }
    return steps;
  };
  fake::Rules rules;
  rules.every_run = steps_of(every_run_);
  for (const RuleData& rule : rules_) {
    fake::Rule written{rule.args, std::nullopt, steps_of(rule.act)};
    if (!rule.when_exists.empty()) written.when_exists = rule.when_exists;
    rules.rules.push_back(std::move(written));
  }
  // The rules file has a fixed name in the tool's directory, so two tools in one directory would
  // share their rules. Writing it also creates that directory, which the copy below needs. Rules
  // added later take effect only after another install.
  write_file(path.parent_path() / fake::kRulesFileName, fake::serialize(rules));
  // A copy, never a link: Windows refuses to delete a file while any name
  // of it runs, and tests that run at the same time each run the tool. The
  // old file goes first, as a running executable cannot be overwritten.
  std::error_code error;
  // With an error code, a failed removal does not throw; if the old file is still in the way,
  // copy_file reports it by throwing.
  fs::remove(path, error);
  fs::copy_file(FAKE_MORL_EXE, path, fs::copy_options::overwrite_existing);
}

}  // namespace e2e
