// The suite's report in colour, end to end: golden_morl run with a
// terminal entry writes each result word between the entry's own
// sequences, and nothing of the kind without colour.
#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;
using testing::shell_quote;

#ifdef GOLDEN_MORL_FOR_TESTS

class ColorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DATABASE_TOOLS();
    green_ = tput("setaf 2");
    red_ = tput("setaf 1");
    yellow_ = tput("setaf 3");
    reset_ = tput("sgr0");
    if (green_.empty() || reset_.empty()) {
      GTEST_SKIP() << "xterm-256color is not installed";
    }
  }

  // What tput prints for xterm-256color from the installed database.
  std::string tput(const std::string& args) {
    std::filesystem::path out = scratch_.path() / "tput.out";
    if (!testing::run_shell(
            "env -u TERMINFO -u TERMINFO_DIRS tput -T xterm-256color " + args +
            " >" + shell_quote(out.string()) + " 2>/dev/null")) {
      return {};
    }
    return testing::read_file(out);
  }

  // Standard output of golden_morl with `args` and `env` settings, with
  // the run's time masked.
  std::string run_suite(const std::string& env, const std::string& args) {
    std::filesystem::path out = scratch_.path() / "suite.out";
    testing::run_shell("cd " + shell_quote(scratch_.path().string()) +
                       " && env -u TERMINFO -u TERMINFO_DIRS -u MSYSCON " +
                       env + " " + shell_quote(GOLDEN_MORL_FOR_TESTS) + " " +
                       args + " >" + shell_quote(out.string()) +
                       " 2>/dev/null");
    return std::regex_replace(testing::read_file(out),
                              std::regex("finished in [0-9.]+s"),
                              "finished in <time>");
  }

  // "<n> filtered out" of a run of golden_setup alone: every other case
  // that the suite lists, however many it holds.
  std::string others_filtered_out() {
    std::smatch count;
    const std::string listing = run_suite("", "--list");
    if (!std::regex_search(listing, count,
                           std::regex(R"(\n(\d+) tests?, 0 benchmarks\n)"))) {
      ADD_FAILURE() << "no count in the listing: " << listing;
      return "?";
    }
    return std::to_string(std::stoi(count[1]) - 1) + " filtered out";
  }

  ScopedTempDir scratch_;
  std::string green_, red_, yellow_, reset_;
};

const std::string kTool =
    std::string("MORL_BINARY=") + shell_quote(MORL_FOR_TESTS);

TEST_F(ColorReportTest, PassingCaseIsGreen) {
  std::string summary = " 1 passed; 0 failed; 0 ignored; 0 measured; " +
                        others_filtered_out() + "; finished in <time>\n\n";
  const std::string expected =
      "\nrunning 1 test\ntest golden_setup ... " + green_ + "ok" + reset_ +
      "\n\ntest result: " + green_ + "ok" + reset_ + "." + summary;
  EXPECT_EQ(run_suite("TERM=xterm-256color " + kTool,
                      "--color always --test-threads 1 --exact golden_setup"),
            expected);
  // NO_COLOR changes only what auto means.
  EXPECT_EQ(run_suite("TERM=xterm-256color NO_COLOR=1 " + kTool,
                      "--color always --test-threads 1 --exact golden_setup"),
            expected);
}

TEST_F(ColorReportTest, IgnoredCaseIsYellowAndFailedCaseRed) {
  EXPECT_EQ(run_suite("TERM=xterm-256color",
                      "--color always --bench --exact golden_setup"),
            "\nrunning 1 test\ntest golden_setup ... " + yellow_ + "ignored" +
                reset_ + "\n\ntest result: " + green_ + "ok" + reset_ +
                ". 0 passed; 0 failed; 1 ignored; 0 measured; " +
                others_filtered_out() + "; finished in <time>\n\n");

  std::string failed =
      run_suite("TERM=xterm-256color MORL_BINARY=/nonexistent",
                "--color always --test-threads 1 --exact golden_setup");
  EXPECT_NE(
      failed.find("test golden_setup ... " + red_ + "FAILED" + reset_ + "\n"),
      std::string::npos)
      << failed;
  EXPECT_NE(failed.find("test result: " + red_ + "FAILED" + reset_ + ". 0 "),
            std::string::npos)
      << failed;
}

TEST_F(ColorReportTest, NoColorWrittenWhenOffOrWithoutEntry) {
  const std::string plain =
      "\nrunning 1 test\ntest golden_setup ... ok\n\ntest result: ok. 1 "
      "passed; 0 failed; 0 ignored; 0 measured; " +
      others_filtered_out() + "; finished in <time>\n\n";
  EXPECT_EQ(run_suite("TERM=xterm-256color " + kTool,
                      "--color never --test-threads 1 --exact golden_setup"),
            plain);
  // Without TERM there is no entry and, on this system, no console.
  EXPECT_EQ(run_suite("-u TERM " + kTool,
                      "--color always --test-threads 1 --exact golden_setup"),
            plain);
  // Output to a file is no terminal.
  EXPECT_EQ(run_suite("TERM=xterm-256color " + kTool,
                      "--color auto --test-threads 1 --exact golden_setup"),
            plain);
}

#endif  // GOLDEN_MORL_FOR_TESTS

}  // namespace
}  // namespace runner::terminal
