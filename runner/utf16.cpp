/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and builds the path conversions on
 * top. Decoding UTF-8 is left to utf8_unit_at; pairing surrogates and encoding both forms happen
 * here.
 */
#include "runner/utf16.h"

#include "runner/utf8.h"

namespace runner {

namespace {

// Surrogates are not refused: a lone D800 takes the three-byte branch and becomes ED A0 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // For U+1F600 the remainder is F600; its upper bits 3D give D83D and its low ten bits 200 give
    // DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  // A lower bound only: one UTF-16 unit can need three bytes, so the string may still grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The bounds test must come before the read of the next unit. A high surrogate without a low
    // one after it passes through unpaired.
    if (is_high_surrogate(c) && i + 1 < text.size() &&
        is_low_surrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Surrogates pass: they come from a path's lone surrogates and go back
    // to them (utf8_from_utf16 writes them so).
    const Utf8Unit unit =
        utf8_unit_at(text.substr(i), Utf8Surrogates::accepted);
    // An ill-formed unit already carries U+FFFD as its code point, so replacement needs no branch
    // here.
    append_utf16(out, unit.code_point);
    i += unit.length;
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  using Native = std::filesystem::path::value_type;
  // This is not a template, so the branch not taken must still compile on every platform; building
  // strings of Native from iterators keeps both valid.
  if constexpr (sizeof(Native) == sizeof(char16_t)) {
    const std::u16string wide = utf16_from_utf8(text);
    return std::filesystem::path(
        std::basic_string<Native>(wide.begin(), wide.end()));
  } else {
    return std::filesystem::path(
        std::basic_string<Native>(text.begin(), text.end()));
  }
}

std::string utf8_from_path(const std::filesystem::path& path) {
  using Native = std::filesystem::path::value_type;
  const std::basic_string<Native>& native = path.native();
  if constexpr (sizeof(Native) == sizeof(char16_t)) {
    return utf8_from_utf16(std::u16string(native.begin(), native.end()));
  } else {
    return std::string(native.begin(), native.end());
  }
}

}  // namespace runner
