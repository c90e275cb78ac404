/*
 * Splits bytes into UTF-8 units with one scanner, utf8_unit_at, which the other functions call
 * repeatedly, stepping by the length it returns. That length is at least 1, so their loops end on
 * any input.
 */
#include "runner/utf8.h"

namespace runner {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

Utf8Unit utf8_unit_at(std::string_view bytes, Utf8Surrogates surrogates) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  // Read without a size check, so callers must pass at least one byte; the loops below do.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  char32_t value = 0;
  // Bounds for the second byte only; later bytes always use 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED && surrogates == Utf8Surrogates::rejected) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, kReplacementCharacter};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {i, false, kReplacementCharacter};
    const unsigned char next = byte(i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    // The offending byte is left out of the unit and starts the next one: E2 82 followed by x
    // gives length 2, and x is then read as ASCII.
    if (next < min || next > max) return {i, false, kReplacementCharacter};
    value = (value << 6) | (next & 0x3F);
  }
  return {length, true, value};
}

std::size_t utf8_length(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++count) {
    i += utf8_unit_at(bytes.substr(i)).length;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() <= max_bytes) return bytes;
  std::size_t end = 0;
  // Here end stays below the size of the input, so the scanner never gets an empty view.
  while (end < max_bytes) {
    const std::size_t next = end + utf8_unit_at(bytes.substr(end)).length;
    if (next > max_bytes) break;
    end = next;
  }
  return bytes.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Unit unit = utf8_unit_at(bytes.substr(i));
    if (!unit.well_formed) return false;
    i += unit.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Start of the bytes not yet copied. Well-formed text is appended in whole runs, when an
  // ill-formed unit interrupts it or at the end.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Unit unit = utf8_unit_at(bytes.substr(i));
    if (!unit.well_formed) {
      out.append(bytes.substr(run_start, i - run_start));
      out.append(kReplacement);
      run_start = i + unit.length;
    }
    i += unit.length;
  }
  // When the input ends in an ill-formed unit, run_start equals the size, and substr then gives an
  // empty view.
  out.append(bytes.substr(run_start));
  return out;
}

}  // namespace runner
