// The compiled fake tool on its own: what a rule makes it do reaches its
// streams, files and exit status exactly, on every platform, so that the
// suites built on it test the suite and not the fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fixture_project.h"
#include "e2e/run_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::Act;

// A directory of each test's own: CTest runs the tests at the same time.
fs::path scratch() {
  // current_test_info() is null while no test runs, so this can only be called from inside a test
  // or its fixture. The suite's name is not part of the path: tests sharing SCRATCH_ROOT need
  // names that differ.
  return fs::path(SCRATCH_ROOT) /
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class FakeMorlTest : public ::testing::Test {
 protected:
  // Must also work on a directory already in use, since the table test calls it again for each
  // row. The bin directory is not made here: installing the tool creates it.
  void SetUp() override {
    fs::remove_all(scratch());
    fs::create_directories(zub());
  }

  static fs::path zub() { return scratch() / "zub"; }
  static fs::path tool_path() {
    return scratch() / "bin" / e2e::tool_file_name();
  }

  e2e::ProcessRun run(const e2e::FakeMorl& tool,
                      std::vector<std::string> args) {
    tool.install_as(tool_path());
    args.insert(args.begin(), tool_path().string());
    // The value of FAKE_MARK holds an = and the two UTF-8 bytes of é, so a tool that cut it at the
    // wrong = or changed its encoding would fail the tests that read it back.
    return e2e::run_process(
        args, {"ZUB_HOME=" + zub().string(), "FAKE_MARK=m=1 \xC3\xA9"});
  }
};

TEST_F(FakeMorlTest, RulesDecideStreamsAndStatus) {
  // The length is given because the text holds a NUL: a, FF, FE, NUL, b, CR and LF make 7 bytes,
  // and the plain literal would end after the first 3.
  const std::string not_utf8 = std::string("a\xFF\xFE\0b\r\n", 7);
  const struct Row {
    const char* label;
    std::vector<std::string> rule_args;  // empty: no rule added
    Act act;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } rows[] = {
      {"any bytes, as they are",
       {"list"},
       Act().out(not_utf8).err(not_utf8 + "$1").exit(7),
       {"list"},
       not_utf8,
       not_utf8 + "$1",
       7},
      {"arguments in texts, a wildcard argument",
       {"setup", "*"},
       Act().err_with_args("READY:$2 [$*] $$3 $9.\n"),
       {"setup", "caf\xC3\xA9 id"},
       "",
       "READY:caf\xC3\xA9 id [setup caf\xC3\xA9 id] $3 .\n",
       0},
      {"variables in texts, an unset one empty, $$ a dollar sign",
       {"list"},
       Act().err_with_args("${FAKE_MARK}|${FAKE_UNSET}|$${FAKE_MARK}\n"),
       {"list"},
       "",
       "m=1 \xC3\xA9||${FAKE_MARK}\n",
       0},
      {"a large output",
       {"list"},
       Act().fill_out(300000, 'z'),
       {"list"},
       std::string(300000, 'z'),
       "",
       0},
      {"arguments, one a line",
       {"*", "*", "*"},
       Act().print_args(),
       {"a b", "\"q\"", ""},
       "a b\n\"q\"\n\n",
       "",
       0},
      {"a later rule comes first",
       {"list"},
       Act().exit(1),
       {"list"},
       "",
       "",
       1},
      {"the default rules", {}, Act(), {"stop", "--all"}, "", "", 6},
      {"an argument list no rule matches",
       {},
       Act(),
       {"list", "extra"},
       "",
       "fake tool: unexpected list extra\n",
       99},
      {"a child holding the streams delays nothing but the end",
       {"list"},
       Act().out("before\n").linger(300).exit(3),
       {"list"},
       "before\n",
       "",
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // googletest calls SetUp once per test, not per row; without this call a row would see what
    // earlier rows left on disk.
    SetUp();
    e2e::FakeMorl tool;
    if (!row.rule_args.empty()) tool.on(row.rule_args, row.act);
    const e2e::ProcessRun result = run(tool, row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_status, row.status);
  }
}

// The three runs share one zub and their order matters: the first deliver finds no ready file,
// setup creates it, and only then does the same deliver answer SENT.
TEST_F(FakeMorlTest, FilesUnderZubHomeAndTheDefaultDeliver) {
  e2e::FakeMorl tool;
  tool.every_run(Act().append((scratch() / "runs").string(), "$*\n"));
  EXPECT_EQ(run(tool, {"deliver", "recvr", "senderid"}).err,
            "NO_PERCH:recvr\n");
  const e2e::ProcessRun setup = run(tool, {"setup", "recvr"});
  EXPECT_EQ(setup.err, "READY:recvr\n");
  EXPECT_TRUE(fs::is_regular_file(zub() / "morlery" / "recvr" / "ready"));
  const e2e::ProcessRun deliver = run(tool, {"deliver", "recvr", "senderid"});
  EXPECT_EQ(deliver.err, "SENT:recvr\n");
  EXPECT_EQ(deliver.exit_status, 0);
  EXPECT_EQ(e2e::read_file(scratch() / "runs"),
            "deliver recvr senderid\nsetup recvr\ndeliver recvr senderid\n");
}

TEST_F(FakeMorlTest, EnvironmentAndAbnormalEnd) {
  e2e::FakeMorl tool;
  tool.on({"env"}, Act().print_env());
  // With exit(0) behind it, a crash step that returned would show as a normal end.
  tool.on({"crash"}, Act().out("gone").crash(9).exit(0));
  const e2e::ProcessRun env = run(tool, {"env"});
  // The line break put in front lets the first variable match too, and keeps the search from
  // hitting the tail of a longer name such as MY_FAKE_MARK.
  EXPECT_NE(("\n" + env.out).find("\nFAKE_MARK=m=1 \xC3\xA9\n"),
            std::string::npos)
      << env.out;
  const e2e::ProcessRun crash = run(tool, {"crash"});
  EXPECT_EQ(crash.out, "gone");
#ifdef _WIN32
  EXPECT_EQ(static_cast<unsigned>(crash.exit_status), 0xC0000005u);
#else
  EXPECT_EQ(crash.signal, 9);
#endif
}

}  // namespace
