// File: runner/utf8.h
//
// UTF-8 checks and lossy decoding shared by the reports and the suite: bytes
// that a case or a tool printed become text before any report shows them.
#pragma once

#include <filesystem>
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

// A path from UTF-8 text and back, for paths that come from or go to the
// operating system as text. Where paths are wide (Windows) the text is
// converted to and from UTF-16 (runner/utf16.h), lone surrogates and all, so
// nothing throws and nothing goes through the ANSI code page; elsewhere the
// bytes are the path, whatever they are.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace runner
