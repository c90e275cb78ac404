#include "runner/byte_blocks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace runner {

namespace {

// Blocks grow with what is held, from a page to a mebibyte: small outputs
// stay small, and a large one wastes at most one block at its end.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

}  // namespace

ByteBlocks::ByteBlocks(const ByteBlocks& other) { *this = other; }

ByteBlocks& ByteBlocks::operator=(const ByteBlocks& other) {
  if (this == &other) return *this;
  clear();
  // One block of the exact size: a copy does not grow.
  if (other.size_ > 0) {
    Block block;
    block.bytes = std::make_unique_for_overwrite<char[]>(other.size_);
    block.capacity = other.size_;
    other.for_each_piece([&block](std::string_view piece) {
      std::memcpy(block.bytes.get() + block.used, piece.data(), piece.size());
      block.used += piece.size();
    });
    blocks_.push_back(std::move(block));
    size_ = other.size_;
  }
  return *this;
}

ByteBlocks::ByteBlocks(ByteBlocks&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {
  other.blocks_.clear();
}

ByteBlocks& ByteBlocks::operator=(ByteBlocks&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBlocks& ByteBlocks::operator=(std::string_view bytes) {
  clear();
  append(bytes);
  return *this;
}

ByteBlocks::Block& ByteBlocks::block_with_room() {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    Block block;
    block.capacity = std::clamp(size_, kFirstBlock, kLargestBlock);
    // Not zeroed: every byte is written before it is read.
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
    blocks_.push_back(std::move(block));
  }
  return blocks_.back();
}

void ByteBlocks::append(std::string_view bytes) {
  while (!bytes.empty()) {
    Block& block = block_with_room();
    const std::size_t count =
        std::min(bytes.size(), block.capacity - block.used);
    std::memcpy(block.bytes.get() + block.used, bytes.data(), count);
    block.used += count;
    size_ += count;
    bytes.remove_prefix(count);
  }
}

std::span<char> ByteBlocks::spare() {
  Block& block = block_with_room();
  return {block.bytes.get() + block.used, block.capacity - block.used};
}

void ByteBlocks::commit(std::size_t count) {
  assert(!blocks_.empty() &&
         count <= blocks_.back().capacity - blocks_.back().used);
  blocks_.back().used += count;
  size_ += count;
}

std::string ByteBlocks::str() const {
  std::string text;
  text.reserve(size_);
  for_each_piece([&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::string ByteBlocks::take_string() {
  std::string text;
  text.reserve(size_);
  for (Block& block : blocks_) {
    text.append(block.bytes.get(), block.used);
    block.bytes.reset();
  }
  clear();
  return text;
}

void ByteBlocks::clear() {
  blocks_.clear();
  size_ = 0;
}

bool operator==(const ByteBlocks& blocks, std::string_view bytes) {
  if (blocks.size_ != bytes.size()) return false;
  bool same = true;
  blocks.for_each_piece([&](std::string_view piece) {
    if (!same) return;
    same = bytes.substr(0, piece.size()) == piece;
    bytes.remove_prefix(piece.size());
  });
  return same;
}

}  // namespace runner
