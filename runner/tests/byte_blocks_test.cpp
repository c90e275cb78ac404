#include "runner/byte_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace runner {
namespace {

// Bytes that differ from position to position, so that a piece put in the
// wrong place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

std::string joined_pieces(const ByteBlocks& blocks) {
  std::string text;
  blocks.for_each_piece([&text](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    text.append(piece);
  });
  return text;
}

// Appends and reads in pieces of every size from one byte to several
// blocks, so that pieces start, end and straddle block boundaries.
TEST(ByteBlocksTest, KeepsEveryByteInOrderAcrossBlocks) {
  struct Row {
    const char* name;
    std::size_t total;
    std::size_t piece;
  };
  const Row rows[] = {
      {"nothing", 0, 1},
      {"single bytes", 10'000, 1},
      {"odd pieces", 3'000'000, 4093},
      {"pieces larger than a block", 5'000'000, 1'500'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string expected = pattern(row.total);
    ByteBlocks appended;
    ByteBlocks read_into;
    for (std::size_t at = 0; at < row.total; at += row.piece) {
      const std::string_view piece =
          std::string_view(expected).substr(at, row.piece);
      appended.append(piece);
      // A reader fills what room there is and asks again for the rest.
      std::string_view rest = piece;
      while (!rest.empty()) {
        std::span<char> room = read_into.spare();
        ASSERT_FALSE(room.empty());
        const std::size_t count = std::min(room.size(), rest.size());
        std::copy_n(rest.data(), count, room.data());
        read_into.commit(count);
        rest.remove_prefix(count);
      }
    }
    for (ByteBlocks* blocks : {&appended, &read_into}) {
      EXPECT_EQ(blocks->size(), row.total);
      EXPECT_EQ(blocks->empty(), row.total == 0);
      EXPECT_TRUE(*blocks == expected);
      EXPECT_EQ(joined_pieces(*blocks), expected);
      EXPECT_EQ(blocks->str(), expected);
      EXPECT_EQ(blocks->take_string(), expected);
      EXPECT_TRUE(blocks->empty());
      EXPECT_EQ(blocks->str(), "");
    }
  }
}

TEST(ByteBlocksTest, CopiesAndMovesAreWholeValues) {
  const std::string expected = pattern(2'500'000);
  ByteBlocks original(expected);
  ByteBlocks copy = original;
  copy += "tail";
  EXPECT_EQ(copy.str(), expected + "tail");
  EXPECT_EQ(original.str(), expected);

  ByteBlocks moved = std::move(original);
  EXPECT_TRUE(original.empty());
  EXPECT_EQ(moved.str(), expected);
  original = "again";
  EXPECT_EQ(original.str(), "again");
  original = moved;
  EXPECT_TRUE(original == moved);
  EXPECT_FALSE(original == copy);
  EXPECT_FALSE(original == std::string_view(expected).substr(1));
  std::string changed = expected;
  changed.back() ^= 1;
  EXPECT_FALSE(original == changed);
}

}  // namespace
}  // namespace runner
