#include "runner/failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "runner/capture.h"
#include "runner/platform.h"

namespace runner {
namespace {

constexpr const char* kNote =
    "note: run with `RUNNER_BACKTRACE=1` environment variable to display a "
    "backtrace\n";

TEST(FailureReportTest, LaysOutThreadPositionAndMessage) {
  struct Row {
    const char* name;
    std::string thread;
    std::uint64_t id;
    SourcePosition where;
    std::string message;
    std::string expected;
  };
  const Row rows[] = {
      {"case thread",
       "golden_setup",
       4242,
       {"tests\\golden_morl.cpp", 202, 5},
       "assertion `left == right` failed: exit code mismatch for setup\n"
       "  left: 1\n right: 0",
       "\nthread 'golden_setup' (4242) panicked at "
       "tests\\golden_morl.cpp:202:5:\n"
       "assertion `left == right` failed: exit code mismatch for setup\n"
       "  left: 1\n right: 0\n"},
      {"message ending in a line break",
       "<unnamed>",
       7,
       {"a.cpp", 1, 1},
       "READY:x not found in\nstderr\n",
       "\nthread '<unnamed>' (7) panicked at a.cpp:1:1:\n"
       "READY:x not found in\nstderr\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_report(row.thread, row.id, row.where, row.message),
              row.expected);
  }
}

TEST(FailureReportTest, MessageForms) {
  EXPECT_EQ(equality_message("1", "0", "exit code mismatch for setup"),
            "assertion `left == right` failed: exit code mismatch for setup\n"
            "  left: 1\n right: 0");
  EXPECT_EQ(equality_message(byte_list("ab\n"), byte_list(""), std::nullopt),
            "assertion `left == right` failed\n  left: [97, 98, 10]\n"
            " right: []");
  EXPECT_EQ(byte_list("\xFF"), "[255]");
}

// A list of a mebibyte of bytes is whole; past that it is cut after the
// first mebibyte and says how much it left out.
TEST(FailureReportTest, LongByteListsAreCut) {
  const std::string limit(kByteListLimit, 'a');
  std::string whole = "[97";
  for (std::size_t i = 1; i < kByteListLimit; ++i) whole += ", 97";
  EXPECT_EQ(byte_list(limit), whole + "]");
  EXPECT_EQ(byte_list(limit + "\x01\x02\x03"),
            whole + ", ... and 3 more bytes]");
}

// The list read from blocks is the list of the same bytes, around the cut
// and with block edges inside and at the cut: only the first mebibyte is
// read, and the rest is counted.
TEST(FailureReportTest, ByteListsFromBlocksAreTheSame) {
  std::string bytes(kByteListLimit + 1, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 31 % 256);
  }
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, kByteListLimit, kByteListLimit + 1}) {
    const std::string_view shown = std::string_view(bytes).substr(0, size);
    const std::string expected = byte_list(shown);
    for (const std::size_t block : {std::size_t{4093}, kByteListLimit}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in blocks of " +
                   std::to_string(block));
      ByteBlocks blocks;
      for (std::size_t at = 0; at < shown.size(); at += block) {
        blocks.append(shown.substr(at, block));
        blocks.end_block();
      }
      EXPECT_EQ(byte_list(blocks), expected);
    }
  }
  ByteBlocks one_over;
  one_over.append(std::string(kByteListLimit + 1, 'a'));
  const std::string list = byte_list(one_over);
  EXPECT_TRUE(list.starts_with("[97, 97, "));
  EXPECT_TRUE(list.ends_with(", 97, ... and 1 more bytes]"));
  EXPECT_EQ(byte_list(ByteBlocks()), "[]");
}

// Runs `body` on a new thread named `name` whose output is captured, and
// returns what it captured.
template <class Body>
std::string captured_on_thread(const std::string& name, Body body) {
  install_capture_streams();
  auto buffer = std::make_shared<CaptureBuffer>();
  std::thread thread([&] {
    set_current_thread_name(name);
    {
      ScopedCapture routing(*buffer);
      body();
    }
    release_thread_texts();
  });
  thread.join();
  return buffer->copy();
}

// The backtrace note follows only the first report of the process, which
// may have been written by an earlier test.
std::string without_note(std::string text) {
  const std::size_t at = text.rfind(kNote);
  if (at != std::string::npos && at + std::string(kNote).size() == text.size())
    text.erase(at);
  return text;
}

TEST(RaiseFailureTest, WritesTheReportIntoTheCaptureAndLeaves) {
  std::uint64_t id = 0;
  bool caught = false;
  std::string message_seen;
  const std::string output = captured_on_thread("golden_deliver", [&] {
    id = current_thread_id();
    try {
      raise_failure("SENT:recvr not found", {"tests\\golden_morl.cpp", 230, 5});
    } catch (const CaseFailure&) {
      caught = true;
      message_seen = last_failure_message();
    }
  });
  EXPECT_TRUE(caught);
  EXPECT_EQ(message_seen, "SENT:recvr not found");
  EXPECT_EQ(without_note(output),
            "\nthread 'golden_deliver' (" + std::to_string(id) +
                ") panicked at tests\\golden_morl.cpp:230:5:\n"
                "SENT:recvr not found\n");
}

TEST(RaiseFailureTest, LongReportIsWrittenWhole) {
  const std::string message(3000, 'x');
  std::uint64_t id = 0;
  const std::string output = captured_on_thread("long", [&] {
    id = current_thread_id();
    try {
      raise_failure(message, {"p", 1, 2});
    } catch (const CaseFailure&) {
    }
  });
  EXPECT_EQ(without_note(output),
            failure_report("long", id, {"p", 1, 2}, message));
}

// A trailer follows the report and its backtrace part, whole however long,
// in the same output; the report and the failure's message stay as they
// are without one.
TEST(RaiseFailureTest, TrailerFollowsTheReport) {
  const std::string long_trailer =
      "\ndifference\n" + std::string(2000, '-') + "\n+b\n";
  for (const std::string& trailer : {std::string("\n-a\n+b\n"), long_trailer}) {
    SCOPED_TRACE(trailer.size());
    std::uint64_t id = 0;
    std::string message_seen;
    const std::string output = captured_on_thread("golden_list_empty", [&] {
      id = current_thread_id();
      try {
        raise_failure("assertion failed", {"p", 3, 4}, trailer);
      } catch (const CaseFailure&) {
        message_seen = last_failure_message();
      }
    });
    EXPECT_EQ(message_seen, "assertion failed");
    ASSERT_TRUE(output.ends_with(trailer)) << output;
    EXPECT_EQ(without_note(output.substr(0, output.size() - trailer.size())),
              failure_report("golden_list_empty", id, {"p", 3, 4},
                             "assertion failed"));
  }
}

TEST(ThreadNameTest, UnnamedUntilSetAndPerThread) {
  std::string before;
  std::string after;
  std::string other;
  std::thread thread([&] {
    before = current_thread_name();
    set_current_thread_name("golden_stop_all");
    after = current_thread_name();
    std::thread([&] { other = current_thread_name(); }).join();
    release_thread_texts();
  });
  thread.join();
  EXPECT_EQ(before, "<unnamed>");
  EXPECT_EQ(after, "golden_stop_all");
  EXPECT_EQ(other, "<unnamed>");
}

}  // namespace
}  // namespace runner
