#include "e2e/fixture_project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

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

const std::vector<std::string>& suite_case_names() {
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

void reset_fixture_project(const fs::path& project) {
  fs::remove_all(project);
  fs::create_directories(project / "target" / "debug");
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
  rules_.insert(rules_.begin(), {std::move(pattern), std::move(command)});
}

void FakeTool::prologue(std::string command) { prologue_ += command + "\n"; }

void FakeTool::write(const fs::path& path) const {
  std::string script = "#!/bin/bash\n" + prologue_ + "case \"$*\" in\n";
  for (const auto& [pattern, command] : rules_) {
    script += "  " + pattern + ") " + command + " ;;\n";
  }
  script += "  *) echo \"fake tool: unexpected $*\" >&2; exit 99 ;;\nesac\n";
  write_script(path, script);
}

}  // namespace e2e
