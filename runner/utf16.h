// File: runner/utf16.h
//
// Conversion between the UTF-8 text used inside the program and the UTF-16
// of a wide operating-system interface (Windows arguments, environment and
// paths). Plain code without system calls, so that it is tested everywhere.
//
// An unpaired surrogate, the one way UTF-16 is not valid Unicode, is kept
// as its three-byte form (ED A0 80 to ED BF BF), which no UTF-8 check
// accepts: such a text counts as "not valid Unicode" wherever it is checked,
// and converts back to the same UTF-16 unchanged.
//
// Example:
//   utf8_from_utf16(u"\u00e9") == "\xC3\xA9"
//   utf16_from_utf8("\xC3\xA9") == u"\u00e9"
#pragma once

#include <string>
#include <string_view>

namespace runner {

std::string utf8_from_utf16(std::u16string_view text);

// Every ill-formed byte sequence other than a lone surrogate's three-byte
// form becomes U+FFFD, one per maximal subpart.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace runner
