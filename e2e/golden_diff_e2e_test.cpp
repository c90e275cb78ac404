// End-to-end tests of GOLDEN_DIFF: the fixture build of the suite runs
// golden_list_empty against a fake tool whose output differs from the golden
// file, and the difference between the two follows the failure report in
// every report format, and in the update mode's announcements. The report
// before it stays as it is. Whole outputs are compared byte for byte,
// masking only thread ids and run times; the block itself is the one the
// difference engine gives for the two sides, and each row names the lines
// it must show as removed (-) and added (+).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"
#include "runner/byte_blocks.h"
#include "runner/failure.h"
#include "tests/golden_diff.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using e2e::Act;
using e2e::FakeMorl;
using e2e::ProcessRun;
using e2e::read_file;
using e2e::write_file;

const fs::path kProject = FIXTURE_PROJECT;
const fs::path kGoldenDir = kProject / "tests/golden/morl";
const fs::path kScratch = SCRATCH_ROOT;
constexpr std::string_view kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";
constexpr std::string_view kGoldenLabel = "tests/golden/morl/list_empty.stdout";
constexpr std::string_view kToolLabel = "morl.sh list";

// `text` with thread ids and run times masked. By hand rather than with
// std::regex, which takes seconds over the megabytes of a long output's
// byte lists.
std::string mask(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  const auto digits_at = [&text](std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end;
  };
  while (at < text.size()) {
    // "(<digits>) panicked" and "finished in <d>.<dd>s".
    if (text[at] == '(') {
      const std::size_t end = digits_at(at + 1);
      if (end > at + 1 && text.compare(end, 11, ") panicked ") == 0) {
        out += "(<tid>";
        at = end;
        continue;
      }
    }
    constexpr std::string_view kFinished = "finished in ";
    if (text.compare(at, kFinished.size(), kFinished) == 0) {
      const std::size_t whole = digits_at(at + kFinished.size());
      const std::size_t point = whole;
      const std::size_t end = digits_at(point + 1);
      if (whole > at + kFinished.size() && point < text.size() &&
          text[point] == '.' && end == point + 3 && end < text.size() &&
          text[end] == 's') {
        out += "finished in <time>";
        at = end + 1;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

// Where golden_list_empty compares its standard output.
std::string stdout_check_position() {
  return e2e::source_position(SUITE_SOURCE, "CHECK_GOLDEN_STDOUT(",
                              "CHECK_GOLDEN_STDOUT(result, \"list_empty\")");
}

// The difference block for golden file bytes `golden` and tool output
// `now`.
std::string block_for(const std::string& golden, const std::string& now) {
  const runner::ByteBlocks golden_bytes(golden);
  const runner::ByteBlocks now_bytes(now);
  return golden::describe_difference({kGoldenLabel, golden_bytes},
                                     {kToolLabel, now_bytes}, true)
      .block;
}

// What golden_list_empty writes into its captured output when its standard
// output `now` differs from the golden file's `golden`: the report as
// without GOLDEN_DIFF, then `block`.
std::string captured(const std::string& golden, const std::string& now,
                     const std::string& block) {
  return "\nthread 'golden_list_empty' (<tid>) panicked at "
         "tests\\golden_morl.cpp:" +
         stdout_check_position() + ":\n" +
         runner::equality_message(runner::byte_list(now),
                                  runner::byte_list(golden), std::nullopt) +
         "\n" + std::string(kNote) + block;
}

// The summary of a run of golden_list_empty alone.
std::string summary() {
  return "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
         e2e::filtered_out(FIXTURE_SUITE, 8) +
         " filtered out; finished in <time>\n\n";
}

std::string pretty_report(const std::string& output) {
  return "\nrunning 1 test\ntest golden_list_empty ... FAILED\n\nfailures:\n\n"
         "---- golden_list_empty stdout ----\n" +
         output + "\n\nfailures:\n    golden_list_empty\n\n" + summary();
}

std::string terse_report(const std::string& output) {
  return "\nrunning 1 test\ngolden_list_empty --- FAILED\n\nfailures:\n\n"
         "---- golden_list_empty stdout ----\n" +
         output + "\n\nfailures:\n    golden_list_empty\n\n" + summary();
}

// `text` as a JSON string's content.
std::string json_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `text` as the JUnit document's system-out holds it: in CDATA sections,
// with each line break between them as a character reference and no empty
// section between two breaks.
std::string junit_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "]]>&#xA;<![CDATA[";
    } else {
      out += c;
    }
  }
  for (std::size_t at; (at = out.find("<![CDATA[]]>")) != std::string::npos;) {
    out.erase(at, std::string_view("<![CDATA[]]>").size());
  }
  return "<![CDATA[" + out + "]]>";
}

// The one line of `output` that starts with `start`; empty when none does.
std::string line_starting(const std::string& output, std::string_view start) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

// The text between `open` and `close` in `text`; empty when not there.
std::string between(const std::string& text, std::string_view open,
                    std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

// The lines of `block` that start with `mark` ('-' or '+') and are no
// header line ("--- " or "+++ ").
std::vector<std::string> marked_lines(const std::string& block, char mark) {
  const std::string header(3, mark);
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == mark && !line.starts_with(header)) {
      lines.push_back(line);
    }
  }
  return lines;
}

class GoldenDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::reset_fixture_project(kProject);
    fs::remove_all(kScratch);
    fs::create_directories(temp_dir());
  }
  void TearDown() override { fs::remove_all(kScratch); }

  static fs::path temp_dir() { return kScratch / "tmp"; }

  // Runs the fixture suite with `args` in an environment of PATH, the
  // temporary directory and `env`, and checks that no home was left behind.
  ProcessRun run(std::vector<std::string> args, std::vector<std::string> env) {
    tool_.install(kProject);
    args.insert(args.begin(), FIXTURE_SUITE);
    env.push_back("PATH=" + std::string(std::getenv("PATH")));
    for (const std::string& entry : e2e::temp_dir_environment(temp_dir())) {
      env.push_back(entry);
    }
    ProcessRun result = e2e::run_process(args, env);
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "a home was left behind";
    return result;
  }

  // golden_list_empty's golden file holds `golden` and its tool writes
  // `now`; its exit code and standard error still match.
  void list_writes(const std::string& golden, const std::string& now) {
    write_file(kGoldenDir / "list_empty.stdout", golden);
    tool_.on({"list"}, Act().out(now).err("No morls.\n"));
  }

  FakeMorl tool_;
};

// 100,000 lines, the one at `changed` (from 1) written as `line`.
std::string long_text(int changed, std::string_view line) {
  std::string text;
  for (int i = 1; i <= 100'000; ++i) {
    if (i == changed) {
      text += line;
    } else {
      text += "line " + std::to_string(i);
    }
    text += '\n';
  }
  return text;
}

struct DiffRow {
  const char* label;
  std::string golden;
  std::string now;
  std::vector<std::string> removed;  // the block's "-" lines
  std::vector<std::string> added;    // its "+" lines
  // Text the block holds besides, such as a binary view's offset.
  std::vector<std::string> also;
};

std::vector<DiffRow> diff_rows() {
  return {
      {"a changed line",
       "one\ntwo\nthree\n",
       "one\nTWO\nthree\n",
       {"-two"},
       {"+TWO"},
       {"@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"}},
      {"a line added at the end",
       "one\ntwo\n",
       "one\ntwo\nthree\n",
       {},
       {"+three"},
       {"1 line added, 0 removed"}},
      {"a missing final line break",
       "one\ntwo\n",
       "one\ntwo",
       {"-two"},
       {"+two"},
       {"+two\n\\ No newline at end of file\n"}},
      {"\\r\\n against \\n",
       "one\ntwo\n",
       "one\r\ntwo\r\n",
       {"-one", "-two"},
       {"+one⟨CR⟩", "+two⟨CR⟩"},
       {}},
      {"a trailing blank", "one\n", "one \n", {"-one"}, {"+one⟨SP⟩"}, {}},
      {"an empty golden file against output",
       "",
       "one\ntwo\n",
       {},
       {"+one", "+two"},
       {"2 lines added, 0 removed"}},
      {"output against an empty golden file",
       "one\ntwo\n",
       "",
       {"-one", "-two"},
       {},
       {"0 lines added, 2 removed"}},
      {"binary data with a NUL",
       "one\0two\n"s,
       "one\0twO\n"s,
       {},
       {},
       {"binary data:\n", "first difference at offset 6 (0x00000006)\n",
        "|one.twO.|"}},
      {"invalid UTF-8",
       "one\ntwo\n",
       "one\ntw\xFF\n",
       {},
       {},
       {"binary data:\n",
        "first difference at offset 6 (0x00000006), line 2, column 3\n",
        "|one.tw..|"}},
      {"a very long output with one change deep inside",
       long_text(0, ""),
       long_text(73'211, "line 73211 changed"),
       {"-line 73211"},
       {"+line 73211 changed"},
       {"@@ -73208,7 +73208,7 @@\n"}},
  };
}

// Each row in the four report formats: the block follows the report in the
// captured output that each of them shows.
TEST_F(GoldenDiffTest, TheDifferenceFollowsTheReportInEveryFormat) {
  const std::vector<std::string> args = {"--exact", "golden_list_empty"};
  const std::vector<std::string> unstable = {"-Z", "unstable-options",
                                             "--format"};
  for (const DiffRow& row : diff_rows()) {
    SCOPED_TRACE(row.label);
    SetUp();
    list_writes(row.golden, row.now);
    const std::string block = block_for(row.golden, row.now);
    ASSERT_TRUE(block.starts_with("\n")) << block;
    EXPECT_EQ(marked_lines(block, '-'), row.removed) << block;
    EXPECT_EQ(marked_lines(block, '+'), row.added) << block;
    for (const std::string& also : row.also) {
      EXPECT_NE(block.find(also), std::string::npos) << also << "\n" << block;
    }
    const std::string output = captured(row.golden, row.now, block);

    const ProcessRun pretty = run(args, {"GOLDEN_DIFF=1"});
    EXPECT_EQ(mask(pretty.out), pretty_report(output));
    EXPECT_EQ(pretty.err, "");
    EXPECT_EQ(pretty.exit_status, 101);

    std::vector<std::string> terse_args = args;
    terse_args.push_back("-q");
    const ProcessRun terse = run(terse_args, {"GOLDEN_DIFF=1"});
    EXPECT_EQ(mask(terse.out), terse_report(output));
    EXPECT_EQ(terse.exit_status, 101);

    std::vector<std::string> json_args = args;
    json_args.insert(json_args.end(), unstable.begin(), unstable.end());
    json_args.push_back("json");
    const ProcessRun json =
        run(json_args, {"GOLDEN_DIFF=1", "RUNNER_UNSTABLE=1"});
    EXPECT_EQ(mask(line_starting(json.out,
                                 "{ \"type\": \"test\", \"name\": "
                                 "\"golden_list_empty\"")),
              "{ \"type\": \"test\", \"name\": \"golden_list_empty\", "
              "\"event\": \"failed\", \"stdout\": \"" +
                  json_text(output) + "\" }");
    EXPECT_EQ(json.exit_status, 101);

    std::vector<std::string> junit_args = args;
    junit_args.insert(junit_args.end(), unstable.begin(), unstable.end());
    junit_args.push_back("junit");
    const ProcessRun junit =
        run(junit_args, {"GOLDEN_DIFF=1", "RUNNER_UNSTABLE=1"});
    EXPECT_EQ(mask(between(junit.out, "<failure type=\"assert\"/><system-out>",
                           "</system-out>")),
              junit_text(output));
    EXPECT_EQ(junit.exit_status, 101);
  }
}

// Without GOLDEN_DIFF, or with 0 or empty, the report is the report alone.
TEST_F(GoldenDiffTest, OffLeavesTheReportAlone) {
  list_writes("one\ntwo\n", "one\nTWO\n");
  const std::string report =
      pretty_report(captured("one\ntwo\n", "one\nTWO\n", ""));
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, {"GOLDEN_DIFF=0"}, {"GOLDEN_DIFF="}}) {
    SCOPED_TRACE(env.empty() ? "unset" : env.front());
    const ProcessRun result = run({"--exact", "golden_list_empty"}, env);
    EXPECT_EQ(mask(result.out), report);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);
  }
}

// Any value but empty, 0 or 1 stops the run before any case starts; a
// listing and the help do not read it.
TEST_F(GoldenDiffTest, ABadValueStopsTheRunBeforeAnyCase) {
  tool_.every_run(Act().append((kScratch / "tool_runs").string(), "$*\n"));
  // Run control's failures stand at the opening parenthesis of the call of
  // the suite's entry.
  const std::string position = e2e::source_position(
      SUITE_SOURCE, "(argc, argv, kProjectDir)", "(argc, argv, kProjectDir)");
  const struct {
    std::string value;
    std::string shown;
    bool posix_only = false;  // a Windows environment holds no stray bytes
  } rows[] = {
      {"yes", "yes"},
      {"2", "2"},
      {" 1", " 1"},
      {"1\n\x1b[2J", "1\\x0a\\x1b[2J"},
      {"on\xFF", "on\\xff", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
#ifdef _WIN32
    if (row.posix_only) continue;
#endif
    const std::string variable = "GOLDEN_DIFF=" + row.value;
    const ProcessRun stopped = run({}, {variable});
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(mask(stopped.err),
              "\nthread 'main' (<tid>) panicked at tests\\golden_morl.cpp:" +
                  position + ":\nGOLDEN_DIFF is `" + row.shown +
                  "`, should be `0` or `1`.\n" + std::string(kNote));
    EXPECT_EQ(stopped.exit_status, 101);
    EXPECT_FALSE(fs::exists(kScratch / "tool_runs")) << "a case ran";

    const ProcessRun listed = run({"--list"}, {variable});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find("golden_list_empty: test\n"), std::string::npos)
        << listed.out;
    const ProcessRun help = run({"--help"}, {variable});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
  }
}

// The update mode's announcement of a rewritten output file counts what
// changed, and with GOLDEN_DIFF=1 carries the block; a new file gives its
// size alone.
TEST_F(GoldenDiffTest, UpdateAnnouncementsCountTheChange) {
  const struct {
    const char* label;
    std::string golden;  // none: no file
    std::string now;
    bool diff;
    std::string line;
  } rows[] = {
      {"lines", "one\ntwo\n", "one\nTWO\nthree\n", false,
       "updated tests/golden/morl/list_empty.stdout (8 -> 14 bytes, 2 lines "
       "added, 1 removed)"},
      {"one line", "one\n", "one\ntwo\n", false,
       "updated tests/golden/morl/list_empty.stdout (4 -> 8 bytes, 1 line "
       "added, 0 removed)"},
      {"binary", "one\n", "o\0e\n"s, false,
       "updated tests/golden/morl/list_empty.stdout (4 -> 4 bytes, binary)"},
      {"with the block", "one\ntwo\n", "one\nTWO\nthree\n", true,
       "updated tests/golden/morl/list_empty.stdout (8 -> 14 bytes, 2 lines "
       "added, 1 removed)"},
      {"binary with the block", "one\n", "o\0e\n"s, true,
       "updated tests/golden/morl/list_empty.stdout (4 -> 4 bytes, binary)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    SetUp();
    list_writes(row.golden, row.now);
    std::vector<std::string> env = {"GOLDEN_UPDATE=1"};
    if (row.diff) env.push_back("GOLDEN_DIFF=1");
    const ProcessRun result = run({"--exact", "golden_list_empty"}, env);
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, row.line + "\n" +
                              (row.diff ? block_for(row.golden, row.now) : ""));
    EXPECT_EQ(read_file(kGoldenDir / "list_empty.stdout"), row.now);
  }

  SetUp();
  tool_.on({"list"}, Act().out("one\ntwo\n").err("No morls.\n"));
  fs::remove(kGoldenDir / "list_empty.stdout");
  const ProcessRun created = run({"--exact", "golden_list_empty"},
                                 {"GOLDEN_UPDATE=1", "GOLDEN_DIFF=1"});
  EXPECT_EQ(created.exit_status, 0) << created.out;
  EXPECT_EQ(created.err,
            "created tests/golden/morl/list_empty.stdout (8 bytes)\n");
}

}  // namespace
