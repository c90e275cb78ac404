// File: runner/byte_blocks.h
//
// A growing run of bytes kept in blocks: appending never moves what is
// already stored, so holding N bytes costs about N bytes, and each byte is
// written into memory once however many small pieces it arrives in. A
// string that doubles would copy everything on each growth and touch about
// twice the memory it ends up holding. Used for what cases print (capture)
// and what tools write (the suite's pipe readers), which may be hundreds of
// megabytes: such bytes are compared, searched, listed and written out
// where they are, and gathered into one string only to be shown whole.
//
// A copy shares the stored blocks and costs no byte copy; appending to
// either side afterwards starts a block of its own, so the two stay
// separate values.
//
// Example:
//   ByteBlocks bytes;
//   bytes.append("abc");
//   std::span<char> room = bytes.spare();
//   bytes.commit(read(fd, room.data(), room.size()));
//   bool ready = bytes.find("READY") != ByteBlocks::npos;
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/block_memory.h"

namespace runner {

class ByteBlocks {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  ByteBlocks() = default;
  explicit ByteBlocks(std::string_view bytes) { append(bytes); }

  ByteBlocks(const ByteBlocks& other);
  ByteBlocks& operator=(const ByteBlocks& other);
  ByteBlocks(ByteBlocks&& other) noexcept;
  ByteBlocks& operator=(ByteBlocks&& other) noexcept;
  ByteBlocks& operator=(std::string_view bytes);
  ~ByteBlocks() = default;

  void append(std::string_view bytes);
  ByteBlocks& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }

  // Free room at the end, at least one byte, for a reader to fill before it
  // calls `commit` with the number of bytes it put there. The room stays
  // valid until the next change.
  std::span<char> spare();
  void commit(std::size_t count);

  // Later bytes go into a new block: places a block edge here, as a long
  // output has them every two mebibytes, for tests of what reads across
  // edges.
  void end_block();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls `visit(std::string_view)` for each stored piece, in order, without
  // allocating: safe where memory must not be requested.
  template <class Visit>
  void for_each_piece(Visit&& visit) const {
    for (const Block& block : blocks_) {
      if (block.used == 0) continue;
      visit(std::string_view(block.bytes.get(), block.used));
    }
  }

  // Position of the first occurrence of `needle`, also one that spans
  // blocks, or npos. An empty needle is found at 0.
  std::size_t find(std::string_view needle) const;

  // The bytes in one string.
  std::string str() const;
  // The bytes in one string, each block freed once copied, so that the
  // peak stays near one copy of the bytes. Leaves this empty.
  std::string take_string();

  void clear();

  friend bool operator==(const ByteBlocks& blocks, std::string_view bytes);
  friend bool operator==(const ByteBlocks& a, const ByteBlocks& b);

 private:
  // Blocks grow with what is held, from a page to two mebibytes: small
  // outputs stay small, and a large one wastes at most one block at its
  // end. Blocks of the largest size are mapped with all their pages in
  // memory (block_memory.h): only an output already that long gets one, and
  // it fills the block.
  static constexpr std::size_t kFirstBlock = 4096;
  static constexpr std::size_t kLargestBlock = kBlockMemoryUnit;

  struct Block {
    // Shared with copies; only a block that no copy holds takes more bytes.
    std::shared_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  Block& block_with_room();

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// True when the UTF-8 decoding of `bytes` that puts U+FFFD for each
// ill-formed sequence (decode_utf8_lossy) contains `text`. Decodes nothing
// when `text` is valid UTF-8 without U+FFFD, as markers are.
bool lossy_utf8_contains(const ByteBlocks& bytes, std::string_view text);

}  // namespace runner
