// File: runner/terminal/param_string.h
//
// Expansion of the parameterized strings that capability entries hold: a
// small stack language whose "%" operators push parameters, constants and
// variables, compute on 32-bit numbers, branch with "%?...%t...%e...%;", and
// print numbers in printf's manner.
//
// Example:
//   expand_param_string("\x1b[3%p1%dm", {{1}}) -> "\x1b[31m"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runner/system_error.h"

namespace runner::terminal {

// The largest width or precision of a conversion: far beyond what any
// terminal needs, and small enough to keep one conversion's text small.
inline constexpr std::int32_t kMaxFieldWidth = 1024;

// Expands `capability` with up to nine numeric parameters; the parameters
// not given are 0, and every call starts with all variables at 0. Numbers
// wrap like 32-bit two's complement; dividing by 0 gives 0. A padding
// request ("$<" delay ">") is left out of the result, since the terminals
// this program writes to need no delays.
//
// Fails with an invalid-data error when the string is malformed or an
// operator finds the wrong values on the stack; the error text names the
// fault ("stack is empty", "bad param number", ...). Conversions wider than
// kMaxFieldWidth, or with a larger precision, fail as an overflow. The
// parameters are numbers, so "%s" and "%l", which need a string, fail too.
Result<std::string> expand_param_string(std::string_view capability,
                                        std::span<const std::int32_t> params);

}  // namespace runner::terminal
