// File: runner/report/json_text.h
//
// JSON string values as the JSON event stream writes them.
//
// Example:
//   json_string("say \"hi\"\n") == "\"say \\\"hi\\\"\\n\""
#pragma once

#include <string>
#include <string_view>

namespace runner::report {

// Appends `text` to `out` escaped byte by byte: the double quote and the
// backslash get a backslash; 0x08, 0x09, 0x0A, 0x0C and 0x0D become \b, \t,
// \n, \f and \r; every other byte below 0x20, and 0x7F, becomes \u00xx with
// lower-case hexadecimal digits. All other bytes, "/" and the bytes of
// multi-byte UTF-8 characters among them, are copied unchanged.
void append_json_escaped(std::string& out, std::string_view text);

// `bytes` as a complete JSON string value: decoded as UTF-8 with U+FFFD for
// every ill-formed sequence, escaped as above, in double quotes. Any bytes
// are accepted, so captured output can be passed as it was printed.
std::string json_string(std::string_view bytes);

}  // namespace runner::report
