#include "runner/byte_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/block_memory.h"
#include "runner/utf8.h"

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

// `bytes` in blocks of `block` bytes (the last one may hold fewer).
ByteBlocks in_blocks(std::string_view bytes, std::size_t block) {
  ByteBlocks blocks;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    blocks.append(bytes.substr(at, block));
    blocks.end_block();
  }
  return blocks;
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

// A copy shares the blocks; bytes added to either side afterwards, through
// append or a reader's spare room, never show in the other.
TEST(ByteBlocksTest, CopiesStaySeparateWhenEitherSideGrows) {
  ByteBlocks original("abc");
  ByteBlocks copy = original;
  original.append("1");
  const std::span<char> room = copy.spare();
  ASSERT_FALSE(room.empty());
  room[0] = '2';
  copy.commit(1);
  copy.append("345");
  EXPECT_EQ(original.str(), "abc1");
  EXPECT_EQ(copy.str(), "abc2345");
  ByteBlocks third = copy;
  third.append("xyz");
  copy.append("uvw");
  EXPECT_EQ(third.str(), "abc2345xyz");
  EXPECT_EQ(copy.str(), "abc2345uvw");
  original = copy;  // drops what the original held alone
  EXPECT_EQ(original.str(), "abc2345uvw");
}

// A long output fills blocks of the largest size to their edge, blocks that
// copies share: each lives while any value holds it, whichever goes first,
// and a side that grows afterwards starts a block of its own.
TEST(ByteBlocksTest, LargestBlocksAreFilledAndOutliveTheValueThatMadeThem) {
  const std::string expected = pattern(3 * kBlockMemoryUnit + 12'345);
  std::optional<ByteBlocks> original(std::in_place);
  for (std::size_t at = 0; at < expected.size(); at += 1000) {
    original->append(std::string_view(expected).substr(at, 1000));
  }
  std::vector<std::size_t> pieces;
  original->for_each_piece(
      [&pieces](std::string_view piece) { pieces.push_back(piece.size()); });
  ASSERT_GE(pieces.size(), 3U);
  // The smaller blocks before them hold one largest block's worth.
  EXPECT_EQ(pieces[pieces.size() - 3], kBlockMemoryUnit);
  EXPECT_EQ(pieces[pieces.size() - 2], kBlockMemoryUnit);
  EXPECT_EQ(pieces.back(), 12'345U);

  ByteBlocks copy = *original;
  original->append("original");
  EXPECT_EQ(original->str(), expected + "original");
  original.reset();
  EXPECT_TRUE(copy == expected);
  copy.append("copy");
  ByteBlocks last = copy;
  copy.clear();
  EXPECT_EQ(last.str(), expected + "copy");
}

// Two values compare equal exactly when their bytes do, wherever either
// one's block edges lie.
TEST(ByteBlocksTest, ComparesBytesNotBlockLayout) {
  const std::string bytes = pattern(5'000);
  std::string changed_last = bytes;
  changed_last.back() ^= 1;
  std::string changed_first = bytes;
  changed_first.front() ^= 1;
  for (const std::size_t left : {1, 3, 4096, 1 << 20}) {
    for (const std::size_t right : {1, 7, 4096}) {
      SCOPED_TRACE(std::to_string(left) + " against " + std::to_string(right));
      const ByteBlocks blocks = in_blocks(bytes, left);
      EXPECT_TRUE(blocks == in_blocks(bytes, right));
      EXPECT_FALSE(blocks == in_blocks(changed_last, right));
      EXPECT_FALSE(blocks == in_blocks(changed_first, right));
      EXPECT_FALSE(blocks == in_blocks(bytes.substr(1), right));
      EXPECT_FALSE(blocks == in_blocks(bytes + "x", right));
    }
  }
  EXPECT_TRUE(ByteBlocks() == in_blocks("", 1));
  EXPECT_FALSE(ByteBlocks() == in_blocks("a", 1));
}

// `find` gives what std::string::find gives on the same bytes, for every
// block size from one byte up: a needle split at any edge, or spread over
// several blocks smaller than itself, is found at its first position.
TEST(ByteBlocksTest, FindsAcrossBlockEdges) {
  struct Row {
    std::string_view haystack;
    std::string_view needle;
  };
  const Row rows[] = {
      {"", ""},
      {"", "a"},
      {"abc", ""},
      {"xxREADY:testidxx", "READY:testid"},
      {"READY:testi", "READY:testid"},  // only a prefix, at the end
      {"EADY:testid", "READY:testid"},  // only a suffix
      {"RREADY:testidREADY:testid", "READY:testid"},
      {"aaaaaaaaab", "aaab"},  // a false start just before it
      {"abababababc", "ababc"},
      {"SENT:recv SENT:recvr", "SENT:recvr"},
      {std::string_view("\0a\0b\0", 5), std::string_view("a\0b", 3)},
  };
  for (const Row& row : rows) {
    const std::size_t expected = std::string(row.haystack).find(row.needle);
    for (std::size_t block = 1; block <= row.haystack.size() + 1; ++block) {
      SCOPED_TRACE("\"" + std::string(row.haystack) + "\" in blocks of " +
                   std::to_string(block));
      EXPECT_EQ(in_blocks(row.haystack, block).find(row.needle), expected);
    }
  }
}

// The lossy-UTF-8 search means what searching the decoded text means,
// however the bytes fall into blocks: ill-formed bytes next to a marker,
// a character split at a block edge, a marker that is a piece of a
// replacement character, and markers that are no valid UTF-8 or hold
// U+FFFD themselves.
TEST(ByteBlocksTest, LossyUtf8SearchMatchesTheDecodedText) {
  struct Row {
    std::string_view bytes;
    std::string_view text;
  };
  const Row rows[] = {
      {"READY:testid", "READY:testid"},
      {"\xE2READY:testid", "READY:testid"},    // truncated lead before it
      {"\xF0\x9FREADY", "READY"},              // truncated 4-byte sequence
      {"ab\xFFzd", "b\xEF\xBF\xBDz"},          // U+FFFD for an invalid byte
      {"ab\xEF\xBF\xBDzd", "b\xEF\xBF\xBDz"},  // a real U+FFFD
      {"abzd", "b\xEF\xBF\xBDz"},
      {"ab\xFFzd", "b\xFFz"},         // a raw byte, gone when decoded
      {"\xEF\xBF\xBD", "\xBF"},       // part of a character
      {"\xFF", "\xBF"},               // part of its replacement
      {"caf\xC3\xA9!", "\xC3\xA9!"},  // é split at edges
      {"caf\xC3!", "\xC3!"},          // a lone lead byte
      {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // overlong: two U+FFFD
      {"\xED\xA0\x80", "\xED\xA0\x80"},            // a surrogate is ill-formed
      {"Usage:", "Usage: "},
  };
  for (const Row& row : rows) {
    const bool expected =
        decode_utf8_lossy(row.bytes).find(row.text) != std::string::npos;
    for (std::size_t block = 1; block <= row.bytes.size() + 1; ++block) {
      SCOPED_TRACE(std::string(row.text) + " in " + std::string(row.bytes) +
                   ", blocks of " + std::to_string(block));
      EXPECT_EQ(lossy_utf8_contains(in_blocks(row.bytes, block), row.text),
                expected);
    }
  }
}

}  // namespace
}  // namespace runner
