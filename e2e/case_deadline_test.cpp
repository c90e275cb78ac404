// run_captured under a deadline, with bash as the tool: which error a run
// past its deadline gets, that it comes at about the deadline however the
// tool keeps the run going, and how a case's deadline holds for its later
// runs. Every tool here would run for half a minute if not ended.

#include "tests/case_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// A tool that exits as the deadline comes and leaves nothing holding its
// output has finished in time, or (late by a hair) did not end: it is
// never said to have left a process holding its output. The deadlines
// here fall around the moment the tool exits.
TEST(CaseDeadlineTest, AToolExitingAtItsDeadlineLeftNothingBehind) {
  const std::string hung = timed_out(
      "the tool did not end within 1 s (GOLDEN_CASE_TIMEOUT=1) of the case's "
      "start; it was ended with everything it started");
  for (int run = 0; run < 16; ++run) {
    SCOPED_TRACE(run);
    const auto start = steady_clock::now();
    const runner::Result<ToolResult> result = run_captured(
        {"bash", {"-c", "sleep 0.2"}, {}, {}},
        ToolDeadline{start + std::chrono::milliseconds(196 + run), seconds(1)});
    if (result.ok()) {
      EXPECT_EQ(result.value().exit_code, 0);
    } else {
      EXPECT_EQ(error_of(result), hung);
    }
  }
}

std::string out_of_memory(const std::string& text) {
  return "Error { kind: OutOfMemory, text: \"" + text + "\" }";
}

// A run whose two outputs together pass GOLDEN_CASE_OUTPUT_LIMIT is ended
// once one byte past the limit has been read, with or without a deadline;
// one that writes exactly the limit is untouched. Every flooding tool here
// would write without end if not ended.
TEST(CaseDeadlineTest, ARunPastTheOutputLimitIsEndedAtTheLimit) {
  const auto over = [](const std::string& limit, const std::string& text,
                       const std::string& read) {
    return out_of_memory("the tool wrote more than " + text +
                         " (GOLDEN_CASE_OUTPUT_LIMIT=" + limit +
                         ") to its standard output and error; it was ended "
                         "with everything it started after " +
                         read + " bytes were read");
  };
  const struct {
    const char* limit;
    const char* script;
    bool deadline;
    std::string error;
  } rows[] = {
      {"1000", "yes", false, over("1000", "1000 bytes", "1001")},
      {"1000", "yes >&2", true, over("1000", "1000 bytes", "1001")},
      {"2K", "yes", true, over("2K", "2 KiB", "2049")},
      {"3M", "yes", false, over("3M", "3 MiB", "3145729")},
      // Neither output alone passes the limit.
      {"1500", "head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2; sleep 30",
       false, over("1500", "1500 bytes", "1501")},
      // What forks on and holds the output is ended as well.
      {"1000", "(setsid yes &); sleep 30", false,
       over("1000", "1000 bytes", "1001")},
      {"1000", "head -c 600 /dev/zero; head -c 400 /dev/zero >&2", true, "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    set_case_output_limit(parse_output_limit(row.limit));
    const auto start = steady_clock::now();
    const std::optional<ToolDeadline> deadline =
        row.deadline
            ? std::optional(ToolDeadline{start + seconds(20), seconds(20)})
            : std::nullopt;
    const runner::Result<ToolResult> result =
        run_captured({"bash", {"-c", row.script}, {}, {}}, deadline);
    EXPECT_EQ(error_of(result), row.error);
    if (result.ok()) {
      EXPECT_EQ(result.value().stdout_bytes.data.size() +
                    result.value().stderr_bytes.data.size(),
                1000u);
    }
    EXPECT_LT(steady_clock::now() - start, seconds(15));
  }
  set_case_output_limit(std::nullopt);
}

TEST(CaseDeadlineTest, OutputLimitValues) {
  const struct {
    const char* text;
    std::uint64_t bytes;  // 0: not a value
  } rows[] = {
      {"1", 1},
      {"1024", 1024},
      {"1K", 1024},
      {"3M", 3u << 20},
      {"1G", std::uint64_t{1} << 30},
      {"4294967296G", std::uint64_t{1} << 62},
      {"4611686018427387904", std::uint64_t{1} << 62},
      {"4611686018427387905", 0},
      {"4294967297G", 0},
      {"0", 0},
      {"0K", 0},
      {"", 0},
      {"K", 0},
      {"1k", 0},
      {"1KB", 0},
      {"1.5M", 0},
      {"+1", 0},
      {"-1", 0},
      {" 1", 0},
      {"1 ", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<OutputLimit> limit = parse_output_limit(row.text);
    EXPECT_EQ(limit ? limit->bytes : 0, row.bytes);
    if (limit) {
      EXPECT_EQ(limit->text, row.text);
    }
  }
}

// A case's runs share its deadline: once it has passed, a run fails at
// once without starting the tool. Without a limit, or outside a case,
// there is no deadline.
TEST(CaseDeadlineTest, LaterRunsOfACasePastItsDeadlineFailAtOnce) {
  set_case_timeout(seconds(1));
  {
    const auto case_start = steady_clock::now();
    const CaseDeadline deadline;
    EXPECT_FALSE(CaseDeadline::expired());
    EXPECT_NE(error_of(run_captured({"bash", {"-c", "sleep 30"}, {}, {}})),
              "ok");
    // The deadline is the limit after the case's start, not later.
    EXPECT_LT(steady_clock::now() - case_start,
              std::chrono::milliseconds(1900));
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
