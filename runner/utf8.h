// File: runner/utf8.h
//
// UTF-8 as run control and the suite read it, in one place: the units that
// bytes split into, checks, lengths and cuts, and lossy decoding (bytes that
// a case or a tool printed become text before any report shows them). Every
// caller follows the strict rules below; one that departs from them (UTF-16
// conversion, which keeps lone surrogates) says so where it calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace runner {

// One unit of UTF-8 text: a well-formed sequence, or the maximal subpart of
// an ill-formed one (the longest start of a sequence that could still have
// become well-formed, at least one byte), which lossy decoding shows as one
// U+FFFD.
struct Utf8Unit {
  std::size_t length = 0;    // bytes, 1 to 4
  bool well_formed = false;  // a whole well-formed sequence
  char32_t code_point = 0;   // U+FFFD when not well-formed
};

// Whether a sequence may encode a surrogate (ED A0..BF): UTF-8 forbids it,
// but text that stands for UTF-16 with lone surrogates carries them.
enum class Utf8Surrogates { rejected, accepted };

// The unit at the start of `bytes` (not empty). A sequence starts with
// 00..7F (one byte), C2..DF (two), E0..EF (three) or F0..F4 (four), followed
// by bytes 80..BF; the second byte is narrower after E0 (A0..BF: no
// overlong forms), ED (80..9F: no surrogates), F0 (90..BF: no overlong
// forms) and F4 (80..8F: nothing above U+10FFFF). Any other byte (80..C1,
// F5..FF) is a unit of one ill-formed byte.
//
// Example:
//   utf8_unit_at("\xC3\xA9x") == {2, true, U'\u00E9'}
//   utf8_unit_at("\xF0\x9F\x98") == {3, false, U'\uFFFD'}
Utf8Unit utf8_unit_at(std::string_view bytes,
                      Utf8Surrogates surrogates = Utf8Surrogates::rejected);

// The number of units in `bytes`: its characters, with each ill-formed
// subpart counted as the one U+FFFD it shows as.
std::size_t utf8_length(std::string_view bytes);

// The longest start of `bytes` of at most `max_bytes` bytes that cuts no
// unit in two.
//
// Example:
//   utf8_prefix("ab\xC3\xA9", 3) == "ab"
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences are copied, and every maximal
// subpart of an ill-formed sequence becomes one U+FFFD (EF BF BD), the
// replacement practice the Unicode standard recommends.
//
// Example:
//   decode_utf8_lossy("a\xF0\x9F\x98") == "a\uFFFD"
//   decode_utf8_lossy("\xC0\xAF") == "\uFFFD\uFFFD"
std::string decode_utf8_lossy(std::string_view bytes);

// A path from UTF-8 text and back, for paths that come from or go to the
// operating system as text. Where paths are wide (Windows) the text is
// converted to and from UTF-16 (runner/utf16.h), lone surrogates and all, so
// nothing throws and nothing goes through the ANSI code page; elsewhere the
// bytes are the path, whatever they are.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace runner
