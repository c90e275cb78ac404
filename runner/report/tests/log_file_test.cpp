/*
 * Checks the run log against real files in a scratch directory: the line written for each outcome,
 * the lines of a listing, what creation does to the path, and what a move does to the open file.
 * Apart from the test for a missing directory, each test opens its logs through create_or_die and
 * compares the whole file with the expected text. Some compare while the log is still open, others
 * after an inner block has destroyed it.
 */
#include "runner/report/log_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "runner/report/tests/external_check.h"
#include "runner/report/tests/report_fakes.h"

namespace runner::report {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::case_result;
using testing::golden_case;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

LogFile create_or_die(const std::filesystem::path& path) {
  Result<LogFile> created = LogFile::create(path.string());
  if (!created.ok()) ADD_FAILURE() << created.error().debug();
  return std::move(created).value();
}

// One result and the text it adds to the log. A failure message travels in the result and an
// ignore message in the descriptor, hence two fields.
struct LineRow {
  const char* name;
  TestOutcome outcome;
  std::optional<Duration> exec_time;
  std::string message;
  std::optional<std::string> ignore_message;
  std::string expected;
};

// Each line is in the file as soon as its call returns.
TEST(LogFileTest, CaseLines) {
  // Times are in seconds with three decimals, so 412,345,678 ns gives 0.412s. A newline inside a
  // message is kept, so one case can take up two lines.
  const LineRow rows[] = {
      {"ok", TestOutcome::ok, {}, "", {}, "ok c\n"},
      {"ok with time",
       TestOutcome::ok,
       nanoseconds(412'345'678),
       "",
       {},
       "ok c <0.412s>\n"},
      {"failed", TestOutcome::failed, {}, "", {}, "failed c\n"},
      {"failed with message",
       TestOutcome::failed_with_message,
       {},
       "panicked after reporting success",
       {},
       "failed: panicked after reporting success c\n"},
      {"message over two lines",
       TestOutcome::failed_with_message,
       {},
       "one\ntwo",
       {},
       "failed: one\ntwo c\n"},
      {"time limit exceeded",
       TestOutcome::time_limit_exceeded,
       milliseconds(1153),
       "",
       {},
       "failed (time limit exceeded) c <1.153s>\n"},
      {"ignored", TestOutcome::ignored, {}, "", {}, "ignored c\n"},
      {"ignored with message",
       TestOutcome::ignored,
       {},
       "",
       "not today",
       "ignored: not today c\n"},
  };
  ScratchDir scratch;
  const auto path = scratch.path() / "run.log";
  LogFile log = create_or_die(path);
  std::string expected;
  for (const LineRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestDescriptor descriptor = golden_case("c");
    descriptor.ignore_message = row.ignore_message;
    ASSERT_TRUE(log.write_result(case_result(descriptor, row.outcome, "out\n",
                                             row.exec_time, row.message))
                    .ok());
    // The expected text grows with each row, so a comparison also shows that the earlier lines are
    // still there and in order.
    expected += row.expected;
    EXPECT_EQ(read_file(path), expected);
  }
}

TEST(LogFileTest, ListingLines) {
  ScratchDir scratch;
  const auto path = scratch.path() / "list.log";
  {
    // The block ends the log's life before the file is read.
    LogFile log = create_or_die(path);
    for (const char* name : {"golden_cleanup_session_empty", "golden_deliver",
                             "golden_unknown_cmd"}) {
      ASSERT_TRUE(log.write_listing("test", golden_case(name)).ok());
    }
  }
  EXPECT_EQ(read_file(path),
            "test golden_cleanup_session_empty\n"
            "test golden_deliver\n"
            "test golden_unknown_cmd\n");
}

TEST(LogFileTest, CreateEmptiesAnExistingFile) {
  ScratchDir scratch;
  const auto path = scratch.path() / "run.log";
  write_file(path, "ok from an earlier run\n");
  {
    LogFile log = create_or_die(path);
    // The old line is gone before anything is written, so creation itself empties the file.
    EXPECT_EQ(read_file(path), "");
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(read_file(path), "");
}

TEST(LogFileTest, CreateInMissingDirectoryFails) {
  ScratchDir scratch;
  const Result<LogFile> created =
      LogFile::create((scratch.path() / "missing" / "run.log").string());
  ASSERT_FALSE(created.ok());
  // The kind is the same on all platforms; the system code below is not.
  EXPECT_EQ(created.error().kind(), ErrorKind::not_found);
#ifdef _WIN32
  EXPECT_EQ(created.error().os_code(), 3);  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_EQ(created.error().os_code(), ENOENT);
#endif
}

TEST(LogFileTest, MovedLogWritesToItsFile) {
  ScratchDir scratch;
  const auto first_path = scratch.path() / "first.log";
  const auto second_path = scratch.path() / "second.log";
  const TestDescriptor setup = golden_case("golden_setup");
  {
    LogFile first = create_or_die(first_path);
    LogFile second = create_or_die(second_path);
    // Assigns over a log that is already open: the first file stays behind, empty, and the line
    // goes to the second file after two moves.
    first = std::move(second);
    LogFile third(std::move(first));
    ASSERT_TRUE(third.write_result(case_result(setup, TestOutcome::ok)).ok());
  }
  EXPECT_EQ(read_file(first_path), "");
  EXPECT_EQ(read_file(second_path), "ok golden_setup\n");
}

}  // namespace
}  // namespace runner::report
