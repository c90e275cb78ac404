#include "runner/byte_blocks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "runner/utf8.h"

namespace runner {

ByteBlocks::ByteBlocks(const ByteBlocks& other) { *this = other; }

ByteBlocks& ByteBlocks::operator=(const ByteBlocks& other) {
  if (this == &other) return *this;
  // The blocks are shared, not copied; `block_with_room` keeps either side
  // from writing into a block the other holds.
  blocks_ = other.blocks_;
  size_ = other.size_;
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
  // A block that a copy also holds is full as far as this side goes: bytes
  // written past its end here would show up in the copy's next write.
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity ||
      blocks_.back().bytes.use_count() > 1) {
    Block block;
    block.capacity = std::clamp(size_, kFirstBlock, kLargestBlock);
    if (block.capacity == kLargestBlock) {
      if (char* bytes = map_block_memory(kLargestBlock)) {
        block.bytes = std::shared_ptr<char[]>(bytes, [](char* mapped) {
          unmap_block_memory(mapped, kLargestBlock);
        });
      }
    }
    if (block.bytes == nullptr) {
      // Not zeroed: every byte is written before it is read.
      block.bytes = std::make_shared_for_overwrite<char[]>(block.capacity);
    }
    blocks_.push_back(std::move(block));
  }
  return blocks_.back();
}

void ByteBlocks::append(std::string_view bytes) {
  // Most writes are short and fit the last block, which nothing else holds:
  // one copy and no search for room.
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (bytes.size() <= last.capacity - last.used &&
        last.bytes.use_count() <= 1) {
      if (!bytes.empty()) {
        std::memcpy(last.bytes.get() + last.used, bytes.data(), bytes.size());
      }
      last.used += bytes.size();
      size_ += bytes.size();
      return;
    }
  }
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

void ByteBlocks::end_block() {
  if (!blocks_.empty()) blocks_.back().capacity = blocks_.back().used;
}

void ByteBlocks::commit(std::size_t count) {
  assert(!blocks_.empty() &&
         count <= blocks_.back().capacity - blocks_.back().used);
  blocks_.back().used += count;
  size_ += count;
}

std::size_t ByteBlocks::find(std::string_view needle) const {
  if (needle.empty()) return 0;
  // An occurrence that crosses into a piece starts within the needle's
  // length less one before it and ends within as much after its start:
  // `seam` holds that many bytes from before the piece, then the piece's
  // first bytes, and is searched before the piece itself.
  const std::size_t reach = needle.size() - 1;
  std::string seam;
  std::size_t start = 0;  // position of the current piece
  std::size_t found = npos;
  for_each_piece([&](std::string_view piece) {
    if (found != npos) return;
    const std::size_t before = seam.size();
    seam.append(piece.substr(0, reach));
    if (const std::size_t at = seam.find(needle); at < before) {
      found = start - before + at;
      return;
    }
    if (const std::size_t at = piece.find(needle); at != npos) {
      found = start + at;
      return;
    }
    // Keep the last `reach` bytes seen so far.
    if (piece.size() >= reach) {
      seam.assign(piece.substr(piece.size() - reach));
    } else {
      seam.resize(before);
      seam.append(piece);
      seam.erase(0, seam.size() - std::min(seam.size(), reach));
    }
    start += piece.size();
  });
  return found;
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

bool operator==(const ByteBlocks& a, const ByteBlocks& b) {
  if (a.size_ != b.size_) return false;
  // Walks both sides' pieces at once; their edges need not line up.
  auto other = b.blocks_.begin();
  std::size_t other_at = 0;  // bytes of *other already compared
  bool same = true;
  a.for_each_piece([&](std::string_view piece) {
    while (same && !piece.empty()) {
      while (other_at == other->used) {
        ++other;
        other_at = 0;
      }
      const std::size_t count = std::min(piece.size(), other->used - other_at);
      same =
          std::memcmp(piece.data(), other->bytes.get() + other_at, count) == 0;
      piece.remove_prefix(count);
      other_at += count;
    }
  });
  return same;
}

// Text that is valid UTF-8 without U+FFFD is in the raw bytes exactly where
// it is in their decoding. Its first byte is no continuation byte, so no
// sequence before it, well-formed or not, reaches into it, and its
// characters decode as themselves. The other way, a match in the decoding
// starts on a character and holds no replacement, so it is a run of
// characters copied from the bytes with nothing left out between them.
// Other text is looked for in the decoding itself.
bool lossy_utf8_contains(const ByteBlocks& bytes, std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (is_valid_utf8(text) &&
      text.find(kReplacement) == std::string_view::npos) {
    return bytes.find(text) != ByteBlocks::npos;
  }
  return decode_utf8_lossy(bytes.str()).find(text) != std::string::npos;
}

}  // namespace runner
