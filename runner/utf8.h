// File: runner/utf8.h
//
// UTF-8 checks and lossy decoding shared by the reports and the suite: bytes
// that a case or a tool printed become text before any report shows them.
#pragma once

#include <string>
#include <string_view>

namespace runner {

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

}  // namespace runner
