// run_captured under a deadline, with bash as the tool: which error a run
// past its deadline gets, that it comes at about the deadline however the
// tool keeps the run going, and how a case's deadline holds for its later
// runs. Every tool here would run for half a minute if not ended.

#include "tests/case_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/suite_os.h"

namespace golden {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// The whole debug rendering of `result`'s error; "ok" for a success.
std::string error_of(const runner::Result<ToolResult>& result) {
  return result.ok() ? "ok" : result.error().debug();
}

std::string timed_out(const std::string& text) {
  return "Error { kind: TimedOut, text: \"" + text + "\" }";
}

TEST(CaseDeadlineTest, ARunPastItsDeadlineIsEndedAndSaysWhatHeldIt) {
  const std::string hung = timed_out(
      "the tool did not end within 1 s (GOLDEN_CASE_TIMEOUT=1) of the case's "
      "start; it was ended with everything it started");
  const auto held = [](const std::string& how) {
    return timed_out("the tool " + how +
                     ", but a process it started still held its output 1 s "
                     "(GOLDEN_CASE_TIMEOUT=1) after the case's start; that "
                     "process was ended");
  };
  const struct {
    const char* script;
    std::string error;
  } rows[] = {
      {"sleep 30", hung},
      // Outputs closed, the tool itself still running.
      {"exec >&- 2>&-; sleep 30", hung},
      // A child holds only standard error.
      {"sleep 30 >/dev/null & exit 3", held("exited with status 3")},
      {"sleep 30 & kill -TERM $$", held("was ended by signal 15")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const auto start = steady_clock::now();
    const runner::Result<ToolResult> result =
        run_captured({"bash", {"-c", row.script}, {}, {}},
                     ToolDeadline{start + seconds(1), seconds(1)});
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(error_of(result), row.error);
    EXPECT_GE(took, seconds(1));
    EXPECT_LT(took, seconds(15));
  }
}

TEST(CaseDeadlineTest, ARunOverBeforeItsDeadlineIsUntouched) {
  const auto start = steady_clock::now();
  const runner::Result<ToolResult> result =
      run_captured({"bash", {"-c", "echo out; echo err >&2; exit 4"}, {}, {}},
                   ToolDeadline{start + seconds(20), seconds(20)});
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(result.value().exit_code, 4);
  EXPECT_EQ(result.value().stdout_bytes.data.str(), "out\n");
  EXPECT_EQ(result.value().stderr_bytes.data.str(), "err\n");
  EXPECT_LT(steady_clock::now() - start, seconds(15));
}

// A case's runs share its deadline: once it has passed, a run fails at
// once without starting the tool. Without a limit, or outside a case,
// there is no deadline.
TEST(CaseDeadlineTest, LaterRunsOfACasePastItsDeadlineFailAtOnce) {
  set_case_timeout(seconds(1));
  {
    const CaseDeadline deadline;
    EXPECT_FALSE(CaseDeadline::expired());
    EXPECT_NE(error_of(run_captured({"bash", {"-c", "sleep 30"}, {}, {}})),
              "ok");
    EXPECT_TRUE(CaseDeadline::expired());
    const auto start = steady_clock::now();
    EXPECT_EQ(error_of(run_captured({"bash", {"-c", "touch never"}, {}, {}})),
              timed_out("the case was past its deadline of 1 s "
                        "(GOLDEN_CASE_TIMEOUT=1) before this run; the tool "
                        "was not started"));
    EXPECT_LT(steady_clock::now() - start, seconds(1));
  }
  EXPECT_FALSE(CaseDeadline::current());
  EXPECT_FALSE(CaseDeadline::expired());
  EXPECT_EQ(error_of(run_captured({"bash", {"-c", "sleep 1.2"}, {}, {}})),
            "ok");
  set_case_timeout(std::nullopt);
  {
    const CaseDeadline deadline;
    EXPECT_FALSE(CaseDeadline::current());
  }
}

}  // namespace
}  // namespace golden
