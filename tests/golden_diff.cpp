#include "tests/golden_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "runner/utf8.h"

namespace golden {
namespace {

// Lines of context around each change, as `diff -u` shows.
constexpr std::size_t kContext = 3;
// Hunk headers and changed lines in a block, past which it is cut.
constexpr std::size_t kMaxHunkLines = 200;
// Bytes of one line shown; the rest is counted.
constexpr std::size_t kMaxLineBytes = 500;
// Lines of each side in the first differing region, when the bound cuts
// the comparison short.
constexpr std::size_t kRegionLines = 20;
// The bound on the line comparison: the edit distance, the steps taken,
// and the lines of each side's differing region that get an entry in
// memory. Within them a comparison takes milliseconds and a few megabytes.
constexpr std::size_t kMaxEdits = 2000;
constexpr std::size_t kMaxSteps = 20'000'000;
constexpr std::size_t kMaxIndexedLines = 250'000;
// Rows of the hex view before and after the row of the first difference.
constexpr std::size_t kHexRowsAround = 2;

// The bytes of one side, as the pieces they are stored in.
class Bytes {
 public:
  explicit Bytes(const runner::ByteBlocks& blocks) {
    blocks.for_each_piece([this](std::string_view piece) {
      starts_.push_back(size_);
      pieces_.push_back(piece);
      size_ += piece.size();
    });
  }

  std::size_t size() const { return size_; }

  // The stored bytes from `offset` (< size) to the end of their piece.
  std::string_view chunk_at(std::size_t offset) const {
    std::size_t piece = piece_of(offset);
    return pieces_[piece].substr(offset - starts_[piece]);
  }
  // The stored bytes before `end` (> 0) from the start of their piece.
  std::string_view chunk_before(std::size_t end) const {
    std::size_t piece = piece_of(end - 1);
    return pieces_[piece].substr(0, end - starts_[piece]);
  }

  // Calls `visit(std::string_view)` for the bytes [from, to), in order,
  // until it returns false.
  template <class Visit>
  void visit(std::size_t from, std::size_t to, Visit&& visit) const {
    while (from < to) {
      std::string_view chunk = chunk_at(from);
      chunk = chunk.substr(0, std::min(chunk.size(), to - from));
      if (!visit(chunk)) return;
      from += chunk.size();
    }
  }

  std::string copy(std::size_t from, std::size_t to) const {
    std::string bytes;
    bytes.reserve(to - from);
    visit(from, to, [&bytes](std::string_view chunk) {
      bytes += chunk;
      return true;
    });
    return bytes;
  }

  unsigned char at(std::size_t offset) const {
    return static_cast<unsigned char>(chunk_at(offset).front());
  }

  // The position of the first '\n' in [from, to), or `to`.
  std::size_t find_newline(std::size_t from, std::size_t to) const {
    std::size_t found = to;
    std::size_t at = from;
    visit(from, to, [&](std::string_view chunk) {
      std::size_t position = chunk.find('\n');
      if (position != std::string_view::npos) {
        found = at + position;
        return false;
      }
      at += chunk.size();
      return true;
    });
    return found;
  }

  // The position just after the last '\n' before `end`, or 0.
  std::size_t line_start(std::size_t end) const {
    while (end > 0) {
      std::string_view chunk = chunk_before(end);
      std::size_t position = chunk.rfind('\n');
      if (position != std::string_view::npos) {
        return end - chunk.size() + position + 1;
      }
      end -= chunk.size();
    }
    return 0;
  }

  std::size_t count_newlines(std::size_t from, std::size_t to) const {
    std::size_t count = 0;
    visit(from, to, [&count](std::string_view chunk) {
      count += static_cast<std::size_t>(
          std::count(chunk.begin(), chunk.end(), '\n'));
      return true;
    });
    return count;
  }

 private:
  std::size_t piece_of(std::size_t offset) const {
    auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
  }

  std::vector<std::string_view> pieces_;
  std::vector<std::size_t> starts_;
  std::size_t size_ = 0;
};

// 0x80 in each byte of `word` that is zero, 0 in the others.
std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Whether bytes are text (valid UTF-8 without NUL), read piece by piece in
// one pass, eight ASCII bytes at a time; counts the line breaks on the way.
class TextScan {
 public:
  // False once the bytes are known not to be text.
  bool feed(std::string_view chunk) {
    const char* bytes = chunk.data();
    std::size_t size = chunk.size();
    std::size_t i = 0;
    while (i < size) {
      // ASCII without NUL, 32 bytes at a time: the bulk of every output.
      if (need_ == 0 && size - i >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes + i, 32);
        if (((words[0] | words[1] | words[2] | words[3]) &
             0x8080808080808080ULL) == 0 &&
            (zero_bytes(words[0]) | zero_bytes(words[1]) |
             zero_bytes(words[2]) | zero_bytes(words[3])) == 0) {
          // One per line break in each byte, summed into the top byte.
          std::uint64_t breaks = 0;
          for (std::uint64_t word : words) {
            breaks += zero_bytes(word ^ 0x0A0A0A0A0A0A0A0AULL) >> 7;
          }
          newlines_ +=
              static_cast<std::size_t>((breaks * 0x0101010101010101ULL) >> 56);
          i += 32;
          continue;
        }
      }
      if (!feed_byte(static_cast<unsigned char>(bytes[i]))) return false;
      ++i;
    }
    return true;
  }
  // True when every byte fed was text, with no sequence left open.
  bool finish() const { return need_ == 0; }
  // True when the bytes fed end inside a sequence.
  bool open() const { return need_ > 0; }
  std::size_t newlines() const { return newlines_; }

 private:
  bool feed_byte(unsigned char c) {
    if (need_ > 0) {
      if (c < low_ || c > high_) return false;
      --need_;
      low_ = 0x80;
      high_ = 0xBF;
      return true;
    }
    if (c < 0x80) {
      if (c == 0) return false;
      if (c == '\n') ++newlines_;
      return true;
    }
    // The ranges of runner/utf8.h: no overlong forms, no surrogates,
    // nothing above U+10FFFF.
    low_ = 0x80;
    high_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need_ = 2;
      if (c == 0xE0) low_ = 0xA0;
      if (c == 0xED) high_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need_ = 3;
      if (c == 0xF0) low_ = 0x90;
      if (c == 0xF4) high_ = 0x8F;
    } else {
      return false;
    }
    return true;
  }

  int need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  std::size_t newlines_ = 0;
};

// Whether `bytes` is text; with the number of its line breaks.
struct TextInfo {
  bool text = false;
  std::size_t newlines = 0;
};
TextInfo scan_text(const Bytes& bytes) {
  TextScan scan;
  bool text = true;
  bytes.visit(0, bytes.size(), [&](std::string_view chunk) {
    text = scan.feed(chunk);
    return text;
  });
  return {text && scan.finish(), scan.newlines()};
}

// The length of the common start of `a` and `b`.
std::size_t common_prefix(const Bytes& a, const Bytes& b) {
  std::size_t limit = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at < limit) {
    std::string_view x = a.chunk_at(at);
    std::string_view y = b.chunk_at(at);
    std::size_t n = std::min({x.size(), y.size(), limit - at});
    auto differ = std::mismatch(
        x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
    std::size_t same = static_cast<std::size_t>(differ.first - x.begin());
    at += same;
    if (same < n) break;
  }
  return at;
}

// The length of the common end of `a` and `b`, at most `limit`.
std::size_t common_suffix(const Bytes& a, const Bytes& b, std::size_t limit) {
  std::size_t same = 0;
  while (same < limit) {
    std::string_view x = a.chunk_before(a.size() - same);
    std::string_view y = b.chunk_before(b.size() - same);
    std::size_t n = std::min({x.size(), y.size(), limit - same});
    auto differ = std::mismatch(
        x.rbegin(), x.rbegin() + static_cast<std::ptrdiff_t>(n), y.rbegin());
    std::size_t run = static_cast<std::size_t>(differ.first - x.rbegin());
    same += run;
    if (run < n) break;
  }
  return same;
}

// A hash of a line's bytes that does not depend on how they are split into
// pieces: eight bytes at a time, the rest held until more come. Only the
// first kHashedBytes bytes and the length are hashed: a line of hundreds of
// megabytes costs no pass of its own, and lines that start alike that long
// are told apart by their bytes.
class LineHash {
 public:
  static constexpr std::size_t kHashedBytes = std::size_t{64} * 1024;

  void update(std::string_view bytes) {
    const std::size_t hashed =
        length_ < kHashedBytes
            ? std::min<std::size_t>(bytes.size(), kHashedBytes - length_)
            : 0;
    length_ += bytes.size();
    bytes = bytes.substr(0, hashed);
    while (!bytes.empty()) {
      if (pending_size_ == 0 && bytes.size() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data(), 8);
        mix(word);
        bytes.remove_prefix(8);
        continue;
      }
      std::size_t n = std::min(bytes.size(), 8 - pending_size_);
      std::memcpy(pending_ + pending_size_, bytes.data(), n);
      pending_size_ += n;
      bytes.remove_prefix(n);
      if (pending_size_ == 8) {
        std::uint64_t word;
        std::memcpy(&word, pending_, 8);
        mix(word);
        pending_size_ = 0;
      }
    }
  }
  std::uint64_t finish() {
    std::uint64_t word = 0;
    std::memcpy(&word, pending_, pending_size_);
    mix(word);
    mix(length_);
    return state_;
  }

 private:
  void mix(std::uint64_t word) {
    state_ = (state_ ^ word) * 0xBF58476D1CE4E5B9ULL;
    state_ ^= state_ >> 31;
  }

  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
  std::uint64_t length_ = 0;
  char pending_[8] = {};
  std::size_t pending_size_ = 0;
};

// One line: its bytes, the line break included when it has one.
struct Line {
  std::size_t start = 0;
  std::size_t length = 0;
  std::uint64_t hash = 0;
};

// The lines that start at `from` (a line start) and end by `to`, at most
// `max_lines` of them.
std::vector<Line> index_lines(const Bytes& bytes, std::size_t from,
                              std::size_t to, std::size_t max_lines) {
  std::vector<Line> lines;
  if (max_lines == 0) return lines;
  std::size_t start = from;
  std::size_t at = from;
  LineHash hash;
  bytes.visit(from, to, [&](std::string_view chunk) {
    while (!chunk.empty()) {
      std::size_t newline = chunk.find('\n');
      std::size_t take =
          newline == std::string_view::npos ? chunk.size() : newline + 1;
      hash.update(chunk.substr(0, take));
      chunk.remove_prefix(take);
      at += take;
      if (newline == std::string_view::npos) break;
      lines.push_back({start, at - start, hash.finish()});
      if (lines.size() == max_lines) return false;
      start = at;
      hash = LineHash();
    }
    return true;
  });
  // The last line, without a line break.
  if (lines.size() < max_lines && start < to && at == to) {
    lines.push_back({start, at - start, hash.finish()});
  }
  return lines;
}

bool same_bytes(const Bytes& a, std::size_t a_from, const Bytes& b,
                std::size_t b_from, std::size_t length) {
  while (length > 0) {
    std::string_view x = a.chunk_at(a_from);
    std::string_view y = b.chunk_at(b_from);
    std::size_t n = std::min({x.size(), y.size(), length});
    if (x.substr(0, n) != y.substr(0, n)) return false;
    a_from += n;
    b_from += n;
    length -= n;
  }
  return true;
}

// Gives equal lines of both sides one number, so that the comparison
// compares numbers. Lines whose hashes collide are told apart by their
// bytes.
class LineNumbering {
 public:
  std::uint32_t number(const Bytes& bytes, const Line& line) {
    auto [found, inserted] = first_.try_emplace(
        line.hash, static_cast<std::uint32_t>(representatives_.size()));
    if (!inserted) {
      for (std::uint32_t id = found->second; id != kNone; id = next_[id]) {
        const auto& [other_bytes, other] = representatives_[id];
        if (other.length == line.length &&
            same_bytes(*other_bytes, other.start, bytes, line.start,
                       line.length)) {
          return id;
        }
      }
    }
    auto id = static_cast<std::uint32_t>(representatives_.size());
    representatives_.push_back({&bytes, line});
    next_.push_back(kNone);
    if (!inserted) {
      next_[id] = found->second;
      found->second = id;
    }
    return id;
  }

  // How many numbers were given.
  std::size_t size() const { return representatives_.size(); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::unordered_map<std::uint64_t, std::uint32_t> first_;
  std::vector<std::pair<const Bytes*, Line>> representatives_;
  std::vector<std::uint32_t> next_;
};

// Which lines of each sequence the shortest edit script changes (Myers'
// greedy algorithm, forward, keeping each round's furthest points to trace
// the path back), or none past kMaxEdits edits or kMaxSteps steps.
struct Edits {
  std::vector<bool> removed;  // by line of `a`
  std::vector<bool> added;    // by line of `b`
};
template <class Equal>
std::optional<Edits> shortest_edits(std::size_t a_size, std::size_t b_size,
                                    Equal&& equal) {
  const auto n = static_cast<std::ptrdiff_t>(a_size);
  const auto m = static_cast<std::ptrdiff_t>(b_size);
  const auto max_d = static_cast<std::ptrdiff_t>(
      std::min<std::size_t>(a_size + b_size, kMaxEdits));
  if (std::abs(n - m) > max_d) return std::nullopt;
  // v[k + offset]: the furthest x reached on diagonal k = x - y, or -1 when
  // no path of this many edits reaches it inside the grid.
  const std::ptrdiff_t offset = max_d + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max_d + 3), -1);
  // The rounds' v over diagonals -d..d, one after the other.
  std::vector<std::int32_t> trace;
  std::size_t steps = 0;
  auto from_above = [&](const std::ptrdiff_t* round, std::ptrdiff_t d,
                        std::ptrdiff_t k) -> std::ptrdiff_t {
    // Down from diagonal k + 1: one line of `b` added.
    if (d == 0 || k + 1 > d - 1) return -1;
    std::ptrdiff_t x = round[k + 1];
    return x >= 0 && x - (k + 1) < m ? x : -1;
  };
  auto from_left = [&](const std::ptrdiff_t* round, std::ptrdiff_t d,
                       std::ptrdiff_t k) -> std::ptrdiff_t {
    // Right from diagonal k - 1: one line of `a` removed.
    if (d == 0 || k - 1 < -(d - 1)) return -1;
    std::ptrdiff_t x = round[k - 1];
    return x >= 0 && x < n ? x + 1 : -1;
  };
  std::ptrdiff_t found_d = -1;
  for (std::ptrdiff_t d = 0; d <= max_d && found_d < 0; ++d) {
    // Round d writes the diagonals of d's parity and reads those of round
    // d - 1, which v still holds.
    const std::ptrdiff_t* round = v.data() + offset;
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      ++steps;
      std::ptrdiff_t x;
      if (d == 0) {
        x = 0;
      } else {
        std::ptrdiff_t down = from_above(round, d, k);
        std::ptrdiff_t right = from_left(round, d, k);
        x = down >= right ? down : right;
      }
      if (x >= 0 && x - k >= 0 && x - k <= m) {
        std::ptrdiff_t y = x - k;
        const std::ptrdiff_t snake_start = x;
        while (
            x < n && y < m &&
            equal(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) {
          ++x;
          ++y;
        }
        steps += static_cast<std::size_t>(x - snake_start);
        if (x >= n && y >= m) found_d = d;
      } else {
        x = -1;
      }
      v[static_cast<std::size_t>(k + offset)] = x;
    }
    for (std::ptrdiff_t k = -d; k <= d; ++k) {
      trace.push_back(
          static_cast<std::int32_t>(v[static_cast<std::size_t>(k + offset)]));
    }
    if (steps > kMaxSteps && found_d < 0) return std::nullopt;
  }
  if (found_d < 0) return std::nullopt;

  Edits edits{std::vector<bool>(a_size), std::vector<bool>(b_size)};
  // Round d's diagonals start in `trace` at d * d (the rounds before it
  // hold 1, 3, 5, ... entries).
  auto at = [&trace](std::ptrdiff_t d, std::ptrdiff_t k) -> std::ptrdiff_t {
    return trace[static_cast<std::size_t>(d * d + (k + d))];
  };
  std::ptrdiff_t x = n;
  std::ptrdiff_t y = m;
  for (std::ptrdiff_t d = found_d; d > 0; --d) {
    std::ptrdiff_t k = x - y;
    // The same choice as the forward pass made, from round d - 1.
    std::ptrdiff_t down = -1;
    if (k + 1 <= d - 1) {
      std::ptrdiff_t px = at(d - 1, k + 1);
      if (px >= 0 && px - (k + 1) < m) down = px;
    }
    std::ptrdiff_t right = -1;
    if (k - 1 >= -(d - 1)) {
      std::ptrdiff_t px = at(d - 1, k - 1);
      if (px >= 0 && px < n) right = px + 1;
    }
    if (down >= right) {
      x = down;
      y = down - (k + 1);
      edits.added[static_cast<std::size_t>(y)] = true;
    } else {
      x = right - 1;
      y = x - (k - 1);
      edits.removed[static_cast<std::size_t>(x)] = true;
    }
  }
  return edits;
}

// The lines that change between `a` and `b`, line numbers below `count`,
// or none past the bound. A line that the other side does not hold at all
// cannot be part of what the two have in common: it is marked changed
// before the comparison, which then runs on the other lines alone. Two
// outputs that share no line are thus told apart at no cost.
std::optional<Edits> line_edits(const std::vector<std::uint32_t>& a,
                                const std::vector<std::uint32_t>& b,
                                std::size_t count) {
  std::vector<char> in_a(count);
  std::vector<char> in_b(count);
  for (std::uint32_t number : a) in_a[number] = 1;
  for (std::uint32_t number : b) in_b[number] = 1;
  Edits edits{std::vector<bool>(a.size()), std::vector<bool>(b.size())};
  std::vector<std::uint32_t> a_kept;
  std::vector<std::uint32_t> b_kept;
  std::vector<std::size_t> a_where;
  std::vector<std::size_t> b_where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (in_b[a[i]]) {
      a_kept.push_back(a[i]);
      a_where.push_back(i);
    } else {
      edits.removed[i] = true;
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (in_a[b[j]]) {
      b_kept.push_back(b[j]);
      b_where.push_back(j);
    } else {
      edits.added[j] = true;
    }
  }
  std::optional<Edits> kept =
      shortest_edits(a_kept.size(), b_kept.size(),
                     [&a_kept, &b_kept](std::size_t i, std::size_t j) {
                       return a_kept[i] == b_kept[j];
                     });
  if (!kept) return std::nullopt;
  for (std::size_t i = 0; i < a_kept.size(); ++i) {
    if (kept->removed[i]) edits.removed[a_where[i]] = true;
  }
  for (std::size_t j = 0; j < b_kept.size(); ++j) {
    if (kept->added[j]) edits.added[b_where[j]] = true;
  }
  return edits;
}

// The marks of the notation a block used, for its "notation:" line.
enum Mark : unsigned {
  kMarkCr = 1,
  kMarkBom = 2,
  kMarkNul = 4,
  kMarkByte = 8,
  kMarkChar = 16,
  kMarkBlank = 32,
};

std::string hex_text(std::uint64_t value, std::size_t min_digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  if (text.size() < min_digits) text.insert(0, min_digits - text.size(), '0');
  return text;
}

// Characters that show as nothing, or move or break what follows, and are
// not needed by any script or emoji (as the zero width joiner and non-joiner,
// the direction marks and the variation selectors are): C1 controls, soft
// hyphen, zero width space, line and paragraph separators, bidirectional
// embeddings, overrides and isolates, word joiner and invisible operators,
// interlinear annotation marks. And ⟨ itself, which starts every mark.
bool needs_mark(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x200B || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x27E8;
}

// Appends `line` in the notation; the blanks that end it are marked when
// `whole` (a line cut short does not end there).
void append_visible(std::string& out, std::string_view line, bool whole,
                    unsigned& marks) {
  std::size_t end = line.size();
  if (whole) {
    std::size_t last = line.find_last_not_of(" \t");
    end = last == std::string_view::npos ? 0 : last + 1;
  }
  std::string_view body = line.substr(0, end);
  while (!body.empty()) {
    runner::Utf8Unit unit = runner::utf8_unit_at(body);
    if (!unit.well_formed) {
      for (std::size_t i = 0; i < unit.length; ++i) {
        out += "⟨x" + hex_text(static_cast<unsigned char>(body[i]), 2) + "⟩";
      }
      marks |= kMarkByte;
    } else if (unit.length == 1) {
      auto c = static_cast<unsigned char>(body[0]);
      if (c == '\r') {
        out += "⟨CR⟩";
        marks |= kMarkCr;
      } else if (c == 0) {
        out += "⟨NUL⟩";
        marks |= kMarkNul;
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        out += "⟨x" + hex_text(c, 2) + "⟩";
        marks |= kMarkByte;
      } else {
        out += body[0];
      }
    } else if (unit.code_point == 0xFEFF) {
      out += "⟨BOM⟩";
      marks |= kMarkBom;
    } else if (needs_mark(unit.code_point)) {
      out += "⟨U+" + hex_text(unit.code_point, 4) + "⟩";
      marks |= kMarkChar;
    } else {
      out += body.substr(0, unit.length);
    }
    body.remove_prefix(unit.length);
  }
  std::string_view blanks = line.substr(end);
  while (!blanks.empty()) {
    std::size_t run =
        std::min(blanks.find_first_not_of(blanks[0]), blanks.size());
    out += blanks[0] == ' ' ? "⟨SP" : "⟨TAB";
    if (run > 1) out += "×" + std::to_string(run);
    out += "⟩";
    blanks.remove_prefix(run);
    marks |= kMarkBlank;
  }
}

std::string notation_line(unsigned marks) {
  static constexpr std::pair<Mark, const char*> kMeanings[] = {
      {kMarkCr, "⟨CR⟩ carriage return"},
      {kMarkBom, "⟨BOM⟩ byte-order mark"},
      {kMarkNul, "⟨NUL⟩ zero byte"},
      {kMarkByte, "⟨xHH⟩ control byte or byte not in UTF-8"},
      {kMarkChar, "⟨U+HHHH⟩ invisible or control character, or ⟨"},
      {kMarkBlank, "⟨SP⟩ ⟨TAB⟩ blanks ending a line (×n: n of them)"},
  };
  std::string line = "notation:";
  const char* separator = " ";
  for (const auto& [mark, meaning] : kMeanings) {
    if ((marks & mark) == 0) continue;
    line += separator;
    line += meaning;
    separator = ", ";
  }
  return line + "\n";
}

std::string count_text(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// The block's header: the counts (when text), and both sides.
void write_header(std::string& out, const DiffSide& golden, const Bytes& a,
                  const DiffSide& tool, const Bytes& b,
                  const std::string& summary, unsigned& marks) {
  out += "\ndifference (golden file -> tool output), " + summary + ":\n";
  out += "--- ";
  append_visible(out, golden.label, false, marks);
  out += " (" + count_text(a.size(), " byte", " bytes") + ")\n+++ ";
  append_visible(out, tool.label, false, marks);
  out += " (" + count_text(b.size(), " byte", " bytes") + ")\n";
}

// The lines of one side that a block may show: those from `front_first`
// on, and those from `back_first` on; the lines between them are never
// shown (they lie past the cap on the block).
struct SideLines {
  const Bytes& bytes;
  std::size_t total = 0;
  std::size_t front_first = 0;
  std::vector<Line> front;
  std::size_t back_first = 0;
  std::vector<Line> back;

  const Line& line(std::size_t number) const {
    if (number - front_first < front.size()) return front[number - front_first];
    return back.at(number - back_first);
  }
};

// One change: lines [a, a + a_count) of the golden file became lines
// [b, b + b_count) of the tool's output.
struct Change {
  std::size_t a = 0;
  std::size_t a_count = 0;
  std::size_t b = 0;
  std::size_t b_count = 0;
};

// `diff -u`'s range: the first line and the count, the count left out when
// 1, and an empty range named by the line before it.
std::string hunk_range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," +
         std::to_string(count);
}

// Writes the lines of hunks, up to kMaxHunkLines of them.
class HunkWriter {
 public:
  explicit HunkWriter(std::string& out) : out_(out) {}

  unsigned marks() const { return marks_; }
  std::size_t changed_lines() const { return changed_lines_; }
  bool full() const { return hunk_lines_ >= kMaxHunkLines; }

  void header(std::size_t a, std::size_t a_count, std::size_t b,
              std::size_t b_count) {
    ++hunk_lines_;
    out_ += "@@ -" + hunk_range(a, a_count) + " +" + hunk_range(b, b_count) +
            " @@\n";
  }

  // One line of `bytes`: ' ' context, '-' or '+' a change.
  void line(char kind, const Bytes& bytes, const Line& line) {
    if (kind != ' ') ++changed_lines_;
    ++hunk_lines_;
    bool ends_line =
        line.length > 0 && bytes.at(line.start + line.length - 1) == '\n';
    std::size_t content = line.length - (ends_line ? 1 : 0);
    out_ += kind;
    if (content <= kMaxLineBytes) {
      append_visible(out_, bytes.copy(line.start, line.start + content), true,
                     marks_);
    } else {
      // Enough to see whether the character at the cut ends before it.
      std::string start = bytes.copy(
          line.start, line.start + std::min(content, kMaxLineBytes + 3));
      std::string_view shown = runner::utf8_prefix(start, kMaxLineBytes);
      append_visible(out_, shown, false, marks_);
      out_ += "… (" + std::to_string(content - shown.size()) + " more bytes)";
    }
    out_ += '\n';
    if (!ends_line) out_ += "\\ No newline at end of file\n";
  }

 private:
  std::string& out_;
  unsigned marks_ = 0;
  std::size_t hunk_lines_ = 0;
  std::size_t changed_lines_ = 0;
};

// Writes `changes` as hunks, three lines of context around each, changes
// closer than twice that sharing a hunk. False when the cap cut them.
bool write_hunks(HunkWriter& writer, const std::vector<Change>& changes,
                 const SideLines& a, const SideLines& b) {
  std::size_t next = 0;
  while (next < changes.size()) {
    std::size_t last = next;
    while (last + 1 < changes.size() &&
           changes[last + 1].a - (changes[last].a + changes[last].a_count) <=
               2 * kContext) {
      ++last;
    }
    const Change& first_change = changes[next];
    const Change& last_change = changes[last];
    std::size_t a_low = first_change.a - std::min(first_change.a, kContext);
    std::size_t a_end = last_change.a + last_change.a_count;
    std::size_t a_high = std::min(a.total, a_end + kContext);
    std::size_t b_low = first_change.b - (first_change.a - a_low);
    std::size_t b_high = last_change.b + last_change.b_count + (a_high - a_end);
    if (writer.full()) return false;
    writer.header(a_low, a_high - a_low, b_low, b_high - b_low);
    std::size_t at = a_low;
    for (std::size_t i = next; i <= last; ++i) {
      const Change& change = changes[i];
      for (; at < change.a; ++at) writer.line(' ', a.bytes, a.line(at));
      for (std::size_t n = 0; n < change.a_count; ++n) {
        if (writer.full()) return false;
        writer.line('-', a.bytes, a.line(change.a + n));
      }
      for (std::size_t n = 0; n < change.b_count; ++n) {
        if (writer.full()) return false;
        writer.line('+', b.bytes, b.line(change.b + n));
      }
      at = change.a + change.a_count;
    }
    for (; at < a_high; ++at) writer.line(' ', a.bytes, a.line(at));
    next = last + 1;
  }
  return true;
}

// The changes that `edits` of the two middles make, numbered from `first`.
std::vector<Change> changes_of(const Edits& edits, std::size_t first) {
  std::vector<Change> changes;
  std::size_t i = 0;
  std::size_t j = 0;
  const std::size_t n = edits.removed.size();
  const std::size_t m = edits.added.size();
  while (i < n || j < m) {
    if ((i < n && edits.removed[i]) || (j < m && edits.added[j])) {
      Change change{first + i, 0, first + j, 0};
      while (i < n && edits.removed[i]) ++i, ++change.a_count;
      while (j < m && edits.added[j]) ++j, ++change.b_count;
      changes.push_back(change);
    } else {
      ++i;
      ++j;
    }
  }
  return changes;
}

std::string line_span(std::size_t first, std::size_t count) {
  if (count == 1) return "line " + std::to_string(first + 1);
  return "lines " + std::to_string(first + 1) + " to " +
         std::to_string(first + count);
}

// The two sides as lines: the lines common to both ends set aside, the
// rest (the middle) compared.
struct TextLayout {
  std::size_t head = 0;        // bytes of the common lines at the start
  std::size_t head_lines = 0;  // and their number
  std::size_t tail = 0;        // bytes of the common lines at the end
  std::size_t tail_lines = 0;
  std::size_t a_lines = 0;  // lines of each side
  std::size_t b_lines = 0;
  std::size_t a_middle = 0;  // lines of each side's middle
  std::size_t b_middle = 0;
};

std::size_t total_lines(const Bytes& bytes, std::size_t newlines) {
  bool open_end = bytes.size() > 0 && bytes.at(bytes.size() - 1) != '\n';
  return newlines + (open_end ? 1 : 0);
}

TextLayout lay_out(const Bytes& a, std::size_t a_newlines, const Bytes& b,
                   std::size_t b_newlines) {
  TextLayout layout;
  layout.a_lines = total_lines(a, a_newlines);
  layout.b_lines = total_lines(b, b_newlines);
  layout.head = a.line_start(common_prefix(a, b));
  layout.head_lines = a.count_newlines(0, layout.head);
  const std::size_t a_rest = a.size() - layout.head;
  const std::size_t b_rest = b.size() - layout.head;
  std::size_t same = common_suffix(a, b, std::min(a_rest, b_rest));
  // The common end, cut to whole lines: it must start a line on both sides.
  auto starts_line = [](const Bytes& bytes, std::size_t rest,
                        std::size_t tail) {
    return tail == rest || bytes.at(bytes.size() - tail - 1) == '\n';
  };
  if (same > 0 &&
      !(starts_line(a, a_rest, same) && starts_line(b, b_rest, same))) {
    std::size_t start = a.size() - same;
    std::size_t newline = a.find_newline(start, a.size());
    same = newline == a.size() ? 0 : a.size() - newline - 1;
  }
  layout.tail = same;
  layout.tail_lines = same == 0 ? 0
                                : a.count_newlines(a.size() - same, a.size()) +
                                      (a.at(a.size() - 1) != '\n' ? 1 : 0);
  layout.a_middle = layout.a_lines - layout.head_lines - layout.tail_lines;
  layout.b_middle = layout.b_lines - layout.head_lines - layout.tail_lines;
  return layout;
}

// The byte where the line `count` lines before the one at `start` starts.
std::size_t lines_back(const Bytes& bytes, std::size_t start,
                       std::size_t count) {
  for (; count > 0 && start > 0; --count) start = bytes.line_start(start - 1);
  return start;
}

// The lines a block may show of one side: the context before its middle,
// up to `middle_limit` lines of the middle, and the context after it.
SideLines side_lines(const Bytes& bytes, std::size_t total,
                     const TextLayout& layout, std::size_t middle_limit) {
  SideLines lines{bytes, total, 0, {}, 0, {}};
  std::size_t before = std::min(kContext, layout.head_lines);
  lines.front_first = layout.head_lines - before;
  std::size_t middle_end = bytes.size() - layout.tail;
  lines.front = index_lines(bytes, lines_back(bytes, layout.head, before),
                            middle_end, before + middle_limit);
  lines.back_first = total - layout.tail_lines;
  lines.back = index_lines(bytes, middle_end, bytes.size(), kContext);
  return lines;
}

// The lines that change between the middles of `a` and `b` (`a_lines` and
// `b_lines` index them whole), or none past the bound.
std::optional<Edits> compare_middles(const Bytes& a, const SideLines& a_lines,
                                     const Bytes& b, const SideLines& b_lines,
                                     const TextLayout& layout) {
  const std::size_t skip = layout.head_lines - a_lines.front_first;
  const Line* a_middle = a_lines.front.data() + skip;
  const Line* b_middle = b_lines.front.data() + skip;
  // Compared as they are first: with a few changes this finds them in one
  // sweep over the lines.
  if (std::max(layout.a_middle, layout.b_middle) -
          std::min(layout.a_middle, layout.b_middle) <=
      kMaxEdits) {
    std::optional<Edits> edits = shortest_edits(
        layout.a_middle, layout.b_middle, [&](std::size_t i, std::size_t j) {
          const Line& x = a_middle[i];
          const Line& y = b_middle[j];
          return x.hash == y.hash && x.length == y.length &&
                 same_bytes(a, x.start, b, y.start, x.length);
        });
    if (edits) return edits;
  }
  // Many changes: the lines numbered, and those of one side only set aside.
  LineNumbering numbering;
  auto numbers = [&numbering](const Bytes& bytes, const Line* lines,
                              std::size_t size) {
    std::vector<std::uint32_t> line_numbers;
    line_numbers.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      line_numbers.push_back(numbering.number(bytes, lines[i]));
    }
    return line_numbers;
  };
  std::vector<std::uint32_t> a_numbers = numbers(a, a_middle, layout.a_middle);
  std::vector<std::uint32_t> b_numbers = numbers(b, b_middle, layout.b_middle);
  return line_edits(a_numbers, b_numbers, numbering.size());
}

// Past the bound: a hunk of the first lines of each middle, and the plain
// statement of what was not compared.
void write_first_region(const Bytes& a, const Bytes& b,
                        const TextLayout& layout, std::string& hunks,
                        unsigned& marks) {
  SideLines golden = side_lines(a, layout.a_lines, layout, kRegionLines);
  SideLines output = side_lines(b, layout.b_lines, layout, kRegionLines);
  const std::size_t before = layout.head_lines - golden.front_first;
  const std::size_t a_shown = std::min(layout.a_middle, kRegionLines);
  const std::size_t b_shown = std::min(layout.b_middle, kRegionLines);
  HunkWriter writer(hunks);
  writer.header(golden.front_first, before + a_shown, golden.front_first,
                before + b_shown);
  for (std::size_t i = 0; i < before; ++i) {
    writer.line(' ', a, golden.front[i]);
  }
  for (std::size_t i = 0; i < a_shown; ++i) {
    writer.line('-', a, golden.front[before + i]);
  }
  for (std::size_t i = 0; i < b_shown; ++i) {
    writer.line('+', b, output.front[before + i]);
  }
  hunks +=
      "... the rest was not compared line by line (the comparison has a "
      "bound on its work): the differing region spans " +
      line_span(layout.head_lines, layout.a_middle) +
      " of the golden file and " +
      line_span(layout.head_lines, layout.b_middle) + " of the tool output\n";
  marks |= writer.marks();
}

// The text difference: counts, and the block's hunks when `hunks`.
ChangeCount text_difference(const Bytes& a, std::size_t a_newlines,
                            const Bytes& b, std::size_t b_newlines,
                            std::string* hunks, unsigned& marks) {
  const TextLayout layout = lay_out(a, a_newlines, b, b_newlines);
  std::vector<Change> changes;
  std::optional<SideLines> a_lines;
  std::optional<SideLines> b_lines;
  if (layout.a_middle == 0 || layout.b_middle == 0) {
    // Only lines added, or only removed: nothing to compare.
    if (layout.a_middle + layout.b_middle > 0) {
      changes.push_back({layout.head_lines, layout.a_middle, layout.head_lines,
                         layout.b_middle});
    }
    if (hunks != nullptr) {
      // No more lines than the cap on the block lets through.
      a_lines.emplace(side_lines(a, layout.a_lines, layout, kMaxHunkLines));
      b_lines.emplace(side_lines(b, layout.b_lines, layout, kMaxHunkLines));
    }
  } else {
    std::optional<Edits> edits;
    if (layout.a_middle <= kMaxIndexedLines &&
        layout.b_middle <= kMaxIndexedLines) {
      a_lines.emplace(side_lines(a, layout.a_lines, layout, layout.a_middle));
      b_lines.emplace(side_lines(b, layout.b_lines, layout, layout.b_middle));
      edits = compare_middles(a, *a_lines, b, *b_lines, layout);
    }
    if (!edits) {
      if (hunks != nullptr) write_first_region(a, b, layout, *hunks, marks);
      return {false, layout.b_middle, layout.a_middle, false};
    }
    changes = changes_of(*edits, layout.head_lines);
  }
  ChangeCount count;
  for (const Change& change : changes) {
    count.added += change.b_count;
    count.removed += change.a_count;
  }
  if (hunks == nullptr) return count;
  HunkWriter writer(*hunks);
  // Both sides' lines are there whenever hunks are asked for: each branch
  // above takes them, or returns when the region was too large to index.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
  if (!write_hunks(writer, changes, *a_lines, *b_lines)) {
    *hunks +=
        "... and " +
        std::to_string(count.added + count.removed - writer.changed_lines()) +
        " more changed lines not shown\n";
  }
  marks |= writer.marks();
  return count;
}

// Where `offset` lies in `bytes` as line and column (in characters), when
// the bytes before it are text.
std::optional<std::pair<std::size_t, std::size_t>> text_position(
    const Bytes& bytes, std::size_t offset) {
  TextScan scan;
  bool text = true;
  bytes.visit(0, offset, [&](std::string_view chunk) {
    text = scan.feed(chunk);
    return text;
  });
  if (!text) return std::nullopt;
  std::size_t characters = 0;
  bytes.visit(bytes.line_start(offset), offset,
              [&characters](std::string_view chunk) {
                for (char c : chunk) {
                  if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                    ++characters;
                  }
                }
                return true;
              });
  // A difference inside a character is in that character's column.
  return std::pair(scan.newlines() + 1,
                   scan.open() ? characters : characters + 1);
}

// Rows of 16 bytes around `offset` as offset, hex and printable ASCII,
// with a mark under the byte at `offset`.
void write_hex_view(std::string& out, const Bytes& bytes, std::size_t offset) {
  if (bytes.size() == 0) {
    out += "  (no bytes)\n";
    return;
  }
  const std::size_t width =
      std::max<std::size_t>(8, hex_text(bytes.size() - 1, 1).size());
  const std::size_t center = std::min(offset, bytes.size() - 1) / 16;
  const std::size_t first = center - std::min(center, kHexRowsAround);
  const std::size_t last =
      std::min(center + kHexRowsAround, (bytes.size() - 1) / 16);
  for (std::size_t row = first; row <= last; ++row) {
    const std::size_t start = row * 16;
    const std::string data =
        bytes.copy(start, std::min(bytes.size(), start + 16));
    std::string line = "  " + hex_text(start, width) + " ";
    std::string ascii;
    for (std::size_t i = 0; i < 16; ++i) {
      line += i == 8 ? "  " : " ";
      if (i < data.size()) {
        auto c = static_cast<unsigned char>(data[i]);
        std::string digits = hex_text(c, 2);
        for (char& digit : digits) {
          digit = static_cast<char>(digit >= 'A' ? digit - 'A' + 'a' : digit);
        }
        line += digits;
        ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
      } else {
        line += "  ";
      }
    }
    out += line;
    out += "  |";
    out += ascii;
    out += "|\n";
    if (offset < bytes.size() && offset / 16 == row) {
      const std::size_t column = offset % 16;
      out.append(2 + width + 2 + 3 * column + (column >= 8 ? 1 : 0), ' ');
      out += "^^\n";
    }
  }
}

void write_binary(std::string& out, const Bytes& a, const Bytes& b) {
  const std::size_t offset = common_prefix(a, b);
  if (offset == a.size() && offset == b.size()) {
    out += "the bytes are the same\n";
    return;
  }
  out += "first difference at offset " + std::to_string(offset) + " (0x" +
         hex_text(offset, 8) + ")";
  if (auto position = text_position(a, offset)) {
    out += ", line " + std::to_string(position->first) + ", column " +
           std::to_string(position->second);
  }
  out += "\n";
  if (offset == a.size()) {
    out += "the golden file ends there: it is a prefix of the tool output\n";
  } else if (offset == b.size()) {
    out += "the tool output ends there: it is a prefix of the golden file\n";
  }
  out += "golden file:\n";
  write_hex_view(out, a, offset);
  out += "tool output:\n";
  write_hex_view(out, b, offset);
}

}  // namespace

std::string visible_line(std::string_view line) {
  std::string out;
  unsigned marks = 0;
  append_visible(out, line, true, marks);
  return out;
}

Difference describe_difference(const DiffSide& golden, const DiffSide& tool,
                               bool with_block) {
  const Bytes a(golden.bytes);
  const Bytes b(tool.bytes);
  Difference difference;
  unsigned marks = 0;
  const TextInfo a_text = scan_text(a);
  const TextInfo b_text = a_text.text ? scan_text(b) : TextInfo{};
  if (!a_text.text || !b_text.text) {
    difference.count.binary = true;
    if (with_block) {
      write_header(difference.block, golden, a, tool, b, "binary data", marks);
      write_binary(difference.block, a, b);
    }
  } else {
    std::string hunks;
    difference.count = text_difference(a, a_text.newlines, b, b_text.newlines,
                                       with_block ? &hunks : nullptr, marks);
    if (with_block) {
      const ChangeCount& count = difference.count;
      const char* bound = count.exact ? "" : "up to ";
      std::string summary =
          bound + count_text(count.added, " line added, ", " lines added, ") +
          bound + std::to_string(count.removed) + " removed";
      write_header(difference.block, golden, a, tool, b, summary, marks);
      difference.block += hunks;
    }
  }
  if (with_block && marks != 0) difference.block += notation_line(marks);
  return difference;
}

}  // namespace golden
