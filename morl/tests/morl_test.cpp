// End-to-end tests of the morl tool: each test runs the built binary through
// the shell in a scratch directory of its own and checks exit status,
// standard output, standard error and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runner/shell_quote.h"

namespace fs = std::filesystem;
using runner::shell_quote;

namespace {

const fs::path kMorl = MORL_BINARY_FOR_TESTS;

// A file that cannot be opened reads as an empty string, so a test that expects empty content must
// check separately that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Returns void because ASSERT_TRUE leaves the function with a bare return. A failure marks the
// test as failed but does not stop the caller.
void write_file(const fs::path& path, const std::string& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << data;
  // The data may still sit in the buffer, so the flush is what brings a write error to light.
  ASSERT_TRUE(file.flush()) << path;
}

// Every entry under `dir`, as a path relative to it with forward slashes,
// sorted; directories end with '/'.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> entries;
  // A missing directory looks like an empty one, which lets tests compare with an empty list
  // before the tool has created anything.
  if (!fs::exists(dir)) return entries;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) name += "/";
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct RunResult {
  // No program exits with -1 as seen by a shell, so a result that was never filled in cannot pass
  // for a success.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// How a run sees the state-directory variables.
enum class StateEnv {
  zub_home,        // HOME=<home>, ZUB_HOME=<home>/.zub
  home_only,       // HOME=<home>, ZUB_HOME unset
  empty_zub_home,  // HOME=<home>, ZUB_HOME empty
  none,            // both unset
};

// A scratch directory with a home for the tool and, beside it, the files that
// carry one run's input and output. Removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    for (;;) {
      // create_directory returns false when the name is already there, so a name taken by another
      // run leads to a new random number, and true means this object owns the directory.
      root_ =
          fs::temp_directory_path() / ("morl_test." + std::to_string(random()));
      if (fs::create_directory(root_)) break;
    }
    fs::create_directory(home());
    fs::create_directory(io());
  }
  ~Scratch() {
    std::error_code ignored;
    // The overload with an error code is used because a destructor must not throw.
    fs::remove_all(root_, ignored);
  }
  // A copy would delete the directory while the original still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path home() const { return root_ / "home"; }
  fs::path morlery() const { return home() / ".zub" / "morlery"; }
  // Kept beside the home and not in it, so tree(home()) shows only what the tool and the test
  // itself put there.
  fs::path io() const { return root_ / "io"; }

  RunResult run(const std::vector<std::string>& args,
                const std::string& input = "",
                StateEnv state_env = StateEnv::zub_home) const {
    write_file(io() / "in", input);
    // Removes an inherited ZUB_HOME first, so a run cannot reach the state directory of whoever
    // runs the tests. The assignments added below then set just what `state_env` asks for.
    std::string command = "env -u ZUB_HOME";
    if (state_env == StateEnv::none) command += " -u HOME";
    if (state_env != StateEnv::none) {
      command += " HOME=" + shell_quote(home().string());
    }
    if (state_env == StateEnv::zub_home) {
      command += " ZUB_HOME=" + shell_quote((home() / ".zub").string());
    } else if (state_env == StateEnv::empty_zub_home) {
      command += " ZUB_HOME=";
    }
    command += " " + shell_quote(kMorl.string());
    // Each argument is quoted, so blanks, backslashes and empty strings reach the tool as one
    // argument each.
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    command += " <" + shell_quote((io() / "in").string());
    command += " >" + shell_quote((io() / "out").string());
    command += " 2>" + shell_quote((io() / "err").string());
    // The shell ends with the status of echo, so std::system returns 0 even when the tool fails.
    // The tool's own status travels through the "code" file, and a nonzero result from std::system
    // points to a problem in the harness.
    command += "; echo $? >" + shell_quote((io() / "code").string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    RunResult result;
    result.out = read_file(io() / "out");
    result.err = read_file(io() / "err");
    std::istringstream(read_file(io() / "code")) >> result.exit_code;
    return result;
  }

 private:
  fs::path root_;
};

class MorlTest : public testing::Test {
 protected:
  // Runs `args` and expects them to succeed with no output.
  void run_quietly(const std::vector<std::string>& args,
                   const std::string& input = "") {
    RunResult result = scratch_.run(args, input);
    // Standard error is shown but not compared, because setup and deliver print their markers
    // there even on success.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
  }

  // Message files in the inbox of `id`, sorted by name.
  std::vector<fs::path> messages(const std::string& id) const {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(scratch_.morlery() / id / "inbox")) {
      // Takes every entry, finished or not, so a temporary file left behind by a delivery would
      // upset the counts in the tests. It throws when the perch has no inbox.
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The framework builds a new fixture for each test, so no perch carries over from one test to
  // the next.
  Scratch scratch_;
};

TEST_F(MorlTest, SetupMakesThePerchAndKeepsAnExistingOne) {
  RunResult result = scratch_.run({"setup", "alpha"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "READY:alpha\n");
  // The full tree is compared, so any extra file the tool made would fail the test as well.
  EXPECT_EQ(tree(scratch_.home()),
            (std::vector<std::string>{
                ".zub/", ".zub/morlery/", ".zub/morlery/alpha/",
                ".zub/morlery/alpha/inbox/", ".zub/morlery/alpha/ready"}));

  run_quietly({"deliver", "alpha", "beta"}, "kept");
  result = scratch_.run({"setup", "alpha"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "READY:alpha\n");
  // The message delivered before the second setup must still be there, along with its inbox.
  EXPECT_EQ(messages("alpha").size(), 1u);
}

TEST_F(MorlTest, DeliverStoresTheWholeMessageUnderAFinalName) {
  struct Row {
    const char* name;
    std::string body;
  };
  // The explicit length 8 keeps the binary body whole, which would otherwise end at its leading
  // zero byte. The large body is 3 * 1048576 + 3 = 3145731 bytes, far more than the 64 KiB the
  // tool reads at a time, and its "end" shows a lost tail.
  const Row rows[] = {
      {"line", "hello world\n"},
      {"empty", ""},
      {"no final line break", "a\nb"},
      {"binary", std::string("\0\r\n\xff\xfe'\"$", 8)},
      {"large", std::string(3 << 20, 'x') + "end"},
  };
  run_quietly({"setup", "inbox.owner"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The perch is shared by the rows, so the previous message must go for the count of one below
    // to hold.
    for (const fs::path& old : messages("inbox.owner")) fs::remove(old);

    RunResult result =
        scratch_.run({"deliver", "inbox.owner", "sender_1"}, row.body);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "SENT:inbox.owner\n");

    std::vector<fs::path> files = messages("inbox.owner");
    ASSERT_EQ(files.size(), 1u);
    // Matching the whole name also proves that the file has left its temporary name, which starts
    // with a dot.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(\d{20}-\d+-\d+-sender_1\.msg)")))
        << files[0];
    std::string content = read_file(files[0]);
    std::smatch header;
    ASSERT_TRUE(std::regex_search(
        content, header,
        std::regex(
            R"(^From: sender_1\nDate: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n\n)")))
        << content.substr(0, 80);
    // A plain comparison keeps a failure from printing the 3 MiB body. header.length() is where
    // the body begins, just after the blank line.
    EXPECT_TRUE(content.substr(header.length()) == row.body);
  }
}

TEST_F(MorlTest, DeliveriesNeverOverwriteEachOther) {
  run_quietly({"setup", "r"});
  // Each delivery is a process of its own whose counter starts at 0, so the names differ by clock
  // reading and process id, not by the counter.
  for (const char* body : {"one", "two", "three", "four"}) {
    run_quietly({"deliver", "r", "s"}, body);
  }
  std::vector<std::string> bodies;
  for (const fs::path& file : messages("r")) {
    std::string content = read_file(file);
    // Adding 2 steps over the two line breaks that end the header.
    bodies.push_back(content.substr(content.find("\n\n") + 2));
  }
  std::sort(bodies.begin(), bodies.end());
  // The bodies were sorted as text, so this checks that all four survived, not the order in which
  // they arrived.
  EXPECT_EQ(bodies, (std::vector<std::string>{"four", "one", "three", "two"}));
}

TEST_F(MorlTest, DeliverNeedsAReadyPerch) {
  RunResult result = scratch_.run({"deliver", "ghost", "s"}, "lost");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "NO_PERCH:ghost\n");
  // A refused delivery must not create even the .zub directory.
  EXPECT_EQ(tree(scratch_.home()), std::vector<std::string>{});

  // A perch that lost its marker is stale and takes nothing either.
  run_quietly({"setup", "stale"});
  fs::remove(scratch_.morlery() / "stale" / "ready");
  result = scratch_.run({"deliver", "stale", "s"}, "lost");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "NO_PERCH:stale\n");
  // The inbox still exists here, so messages() can read it; only the marker is gone.
  EXPECT_TRUE(messages("stale").empty());
}

TEST_F(MorlTest, StopRemovesOnlyTheNamedPerch) {
  run_quietly({"setup", "keep"});
  run_quietly({"setup", "gone"});
  run_quietly({"deliver", "gone", "s"}, "mail");

  RunResult result = scratch_.run({"stop", "gone"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "STOPPED:gone\n");
  // The inbox and its message went with the perch, while the neighbour is unchanged.
  EXPECT_EQ(tree(scratch_.morlery()),
            (std::vector<std::string>{"keep/", "keep/inbox/", "keep/ready"}));

  // Stopping a perch that is already gone succeeds with the same marker, so callers may repeat the
  // command.
  result = scratch_.run({"stop", "gone"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "STOPPED:gone\n");
}

TEST_F(MorlTest, StopAllRemovesEveryPerchAndNothingElse) {
  // With no state directory yet there is nothing to stop, which is a success without markers.
  RunResult result = scratch_.run({"stop", "--all"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  for (const char* id : {"b", "a", "c"}) run_quietly({"setup", id});
  run_quietly({"deliver", "b", "a"}, "mail");
  // A perch without its marker is still listed, so `stop --all` has to remove c too.
  fs::remove(scratch_.morlery() / "c" / "ready");
  // Not perches: a plain file, and a directory whose name is no id.
  write_file(scratch_.morlery() / "notes", "mine");
  fs::create_directory(scratch_.morlery() / "not an id");

  result = scratch_.run({"stop", "--all"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  // The perches were made in the order b, a, c; the markers follow the sorted list.
  EXPECT_EQ(result.err, "STOPPED:a\nSTOPPED:b\nSTOPPED:c\n");
  EXPECT_EQ(tree(scratch_.morlery()),
            (std::vector<std::string>{"not an id/", "notes"}));
}

TEST_F(MorlTest, ListPrintsSortedIdsOrSaysThereAreNone) {
  RunResult result = scratch_.run({"list"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No morls.\n");

  // The ids cover the byte order '-' (0x2d), 'B' (0x42), '_' (0x5f), 'a' (0x61), 'b' (0x62). "a"
  // comes before "a.1" because a prefix sorts first.
  for (const char* id : {"b", "a.1", "B", "_x", "a", "-"}) {
    run_quietly({"setup", id});
  }
  write_file(scratch_.morlery() / "notes", "not a perch");
  result = scratch_.run({"list"});
  EXPECT_EQ(result.exit_code, 0);
  // The plain file "notes" has a valid id for a name and is left out only because it is not a
  // directory.
  EXPECT_EQ(result.out, "-\nB\n_x\na\na.1\nb\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(MorlTest, SessionResumeReportsPendingMail) {
  run_quietly({"setup", "idle"});
  run_quietly({"setup", "busy"});
  run_quietly({"deliver", "busy", "x"}, "1");
  run_quietly({"deliver", "busy", "y"}, "2");
  // A write still in progress is not mail yet.
  write_file(scratch_.morlery() / "idle" / "inbox" / ".partial.tmp", "");

  RunResult result = scratch_.run({"session-resume"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  // The idle perch has a count of 0 and therefore gets no line at all.
  EXPECT_EQ(result.err, "PENDING:busy:2\n");
}

TEST_F(MorlTest, CleanupSessionRemovesOnlyStalePerches) {
  run_quietly({"setup", "live"});
  run_quietly({"setup", "stale"});
  fs::remove(scratch_.morlery() / "stale" / "ready");

  RunResult result = scratch_.run({"cleanup-session"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "CLEANED:stale\n");
  // The live perch keeps its inbox and marker; the stale one is gone as a whole.
  EXPECT_EQ(tree(scratch_.morlery()),
            (std::vector<std::string>{"live/", "live/inbox/", "live/ready"}));
}

TEST_F(MorlTest, SessionHooksAreQuietWithNothingSetUp) {
  for (const char* hook : {"session-resume", "cleanup-session"}) {
    SCOPED_TRACE(hook);
    RunResult result = scratch_.run({hook});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Reading a missing state directory must not create it.
    EXPECT_EQ(tree(scratch_.home()), std::vector<std::string>{});
  }
}

TEST_F(MorlTest, HelpGoesToStdoutAndBareCallToStderr) {
  RunResult help = scratch_.run({"help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: morl <command>", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Exit status: 0 ok, 1 runtime error"),
            std::string::npos);

  RunResult dashed = scratch_.run({"--help"});
  EXPECT_EQ(dashed.exit_code, 0);
  EXPECT_EQ(dashed.out, help.out);

  RunResult bare = scratch_.run({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.out, "");
  // A bare call prints the same text as help but on the other stream, and with status 2.
  EXPECT_EQ(bare.err, help.out);

  RunResult unknown = scratch_.run({"foobar", "x"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  // The extra argument "x" is not mentioned, because the command name is rejected before any
  // argument is checked.
  EXPECT_EQ(unknown.err, "morl: unknown command 'foobar'\n" + help.out);
}

TEST_F(MorlTest, WrongArgumentCountsAreUsageErrors) {
  struct Row {
    std::vector<std::string> args;
    const char* command;
  };
  // The row `stop --all a` shows that --all has its special meaning only when it stands alone;
  // here the two arguments are counted as ids.
  const Row rows[] = {
      {{"setup"}, "setup"},
      {{"setup", "a", "b"}, "setup"},
      {{"deliver", "a"}, "deliver"},
      {{"stop"}, "stop"},
      {{"stop", "--all", "a"}, "stop"},
      {{"list", "a"}, "list"},
      {{"session-resume", "a"}, "session-resume"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() > 1 ? row.args[0] + " " + row.args[1]
                                     : row.args[0]);
    RunResult result = scratch_.run(row.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    std::string expected = "morl: wrong number of arguments for '" +
                           std::string(row.command) + "'\nUsage: morl ";
    // Only the beginning is compared: the message and the first words of the usage text that
    // follows it.
    EXPECT_EQ(result.err.substr(0, expected.size()), expected);
    EXPECT_EQ(tree(scratch_.home()), std::vector<std::string>{});
  }
}

TEST_F(MorlTest, BadIdsAreRejectedBeforeAnythingIsTouched) {
  struct Row {
    const char* name;
    std::string id;
    const char* reason;
  };
  // The 65 byte row is one over the limit; the setup of 64 bytes at the end of this test is the
  // other side of that boundary. In the non-ASCII row the first three letters pass and the byte
  // 0xc3 is the one refused.
  const Row rows[] = {
      {"parent", "../x", "it holds a path separator"},
      {"nested", "a/b", "it holds a path separator"},
      {"backslash", "a\\b", "it holds a path separator"},
      {"absolute", "/tmp", "it holds a path separator"},
      {"empty", "", "it is empty"},
      {"dot", ".", "'.' and '..' name no perch"},
      {"dot dot", "..", "'.' and '..' name no perch"},
      {"65 bytes", std::string(65, 'a'), "it is longer than 64 bytes"},
      {"blank", "a b", "only letters, digits, '.', '_' and '-' are allowed"},
      {"non-ASCII", "caf\xc3\xa9",
       "only letters, digits, '.', '_' and '-' are allowed"},
  };
  // A perch that the bad ids must not reach.
  run_quietly({"setup", "x"});
  // Taken once, since none of the runs below may change it.
  const std::vector<std::string> before = tree(scratch_.home());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string expected =
        "morl: invalid id '" + row.id + "': " + row.reason + "\n";
    // Covers both positions of `deliver`. In the last run the recipient x is valid and ready, so
    // only the check of the sender can refuse it.
    const std::vector<std::vector<std::string>> runs = {
        {"setup", row.id},
        {"stop", row.id},
        {"deliver", row.id, "x"},
        {"deliver", "x", row.id},
    };
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[0]);
      RunResult result = scratch_.run(args, "mail");
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.out, "");
      // Compares the whole of standard error, which shows that a bad id brings no usage text with
      // it.
      EXPECT_EQ(result.err, expected);
    }
    EXPECT_EQ(tree(scratch_.home()), before);
    // The four files are the harness's own. Anything else here would mean that an id had led the
    // tool outside its home.
    EXPECT_EQ(tree(scratch_.io()),
              (std::vector<std::string>{"code", "err", "in", "out"}));
  }

  RunResult longest = scratch_.run({"setup", std::string(64, 'a')});
  EXPECT_EQ(longest.exit_code, 0);
  EXPECT_EQ(longest.err, "READY:" + std::string(64, 'a') + "\n");
}

TEST_F(MorlTest, StateDirectoryFallsBackToHome) {
  // An empty ZUB_HOME has to behave like an unset one. Taken literally it would give the relative
  // path "morlery" in the current directory.
  for (StateEnv env : {StateEnv::home_only, StateEnv::empty_zub_home}) {
    RunResult result = scratch_.run({"setup", "h"}, "", env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::exists(scratch_.home() / ".zub/morlery/h/ready"));
    // Clears the state so that the second round cannot pass on the first one's marker.
    fs::remove_all(scratch_.home() / ".zub");
  }

  // `list` needs no id, so the run gets past the command line checks and fails at the search for
  // the state directory.
  RunResult result = scratch_.run({"list"}, "", StateEnv::none);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "morl: cannot find the state directory: neither ZUB_HOME nor "
            "HOME is set\n");
}

TEST_F(MorlTest, FileSystemErrorsExitWithOne) {
  fs::create_directories(scratch_.home() / ".zub");
  // The file takes the very path where the tool needs a directory, which fails for any user,
  // unlike a test based on permissions.
  write_file(scratch_.morlery(), "a file where the state directory belongs");
  RunResult result = scratch_.run({"setup", "a"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("morl: cannot create '", 0), 0u) << result.err;

  // The path exists, so this is not the case of a missing root that counts as empty; opening it as
  // a directory is what fails.
  result = scratch_.run({"list"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("morl: cannot read '", 0), 0u) << result.err;
}

// The golden files record what the tool does in the suite's nine scenarios:
// each in a fresh home holding only the host's settings, with ZUB_HOME naming
// a directory that does not exist yet.
TEST(MorlGoldenTest, ScenariosMatchTheGoldenFiles) {
  const fs::path golden = MORL_GOLDEN_DIR_FOR_TESTS;
  struct Row {
    const char* golden_case;
    std::vector<std::string> args;
    const char* input;
    std::vector<std::string> markers;
  };
  // `markers` are pieces that must occur somewhere in standard error, not its full text. An empty
  // list leaves that stream unchecked for the row.
  const Row rows[] = {
      {"list_empty", {"list"}, "", {"No morls."}},
      {"unknown_cmd", {"foobar"}, "", {"foobar", "Usage:"}},
      {"stop_nonexistent", {"stop", "nosuchid"}, "", {"STOPPED:nosuchid"}},
      {"cleanup_session_empty", {"cleanup-session"}, "", {}},
      {"session_resume_empty", {"session-resume"}, "", {}},
      {"setup", {"setup", "testid"}, "", {"READY:testid"}},
      {"deliver",
       {"deliver", "recvr", "senderid"},
       "hello world\n",
       {"SENT:recvr"}},
      {"deliver_no_target",
       {"deliver", "nosuchid", "fromid"},
       "msg\n",
       {"NO_PERCH:nosuchid"}},
      {"stop_all", {"stop", "--all"}, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden_case);
    // Built inside the loop, so a perch made by one row cannot be seen by the next.
    Scratch scratch;
    fs::create_directory(scratch.home() / ".dazedu");
    const std::string tool = kMorl.generic_string();
    write_file(scratch.home() / ".dazedu" / "settings.json",
               R"({"env":{"MORL":")" + tool + R"(","LIVE":")" + tool +
                   R"( live"},"hooks":{}})");
    // This row needs a recipient, while deliver_no_target depends on there being none.
    if (std::string(row.golden_case) == "deliver") {
      scratch.run({"setup", "recvr"});
    }

    RunResult result = scratch.run(row.args, row.input);
    // The file holds the status as a line, hence the added line break. A missing file reads as an
    // empty string and can never match.
    EXPECT_EQ(read_file(golden / (std::string(row.golden_case) + ".exitcode")),
              std::to_string(result.exit_code) + "\n");
    for (const std::string& marker : row.markers) {
      EXPECT_NE(result.err.find(marker), std::string::npos)
          << marker << " in " << result.err;
    }
    if (std::string(row.golden_case) == "list_empty") {
      // An empty listing and a missing golden file would both read as an empty string, so the
      // file's existence is checked on its own.
      EXPECT_TRUE(fs::exists(golden / "list_empty.stdout"));
      EXPECT_EQ(result.out, read_file(golden / "list_empty.stdout"));
    }
    if (std::string(row.golden_case) == "setup") {
      // Besides the marker text, this row checks that the perch was really made under the home.
      EXPECT_TRUE(fs::exists(scratch.home() / ".zub/morlery/testid/ready"));
    }
  }
}

}  // namespace
