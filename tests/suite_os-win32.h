// File: tests/suite_os-win32.h
//
// The pieces of the Windows run_captured that are worth testing on their
// own: the command line that carries an argument vector, the environment
// block of a tool, and the search for a program named without a path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace golden::win32 {

// `program` and `args` as one command line that CommandLineToArgvW and the
// C runtime split back into exactly these texts (UTF-8 in, UTF-16 out).
// The program comes first, in quotes, as a program path is parsed without
// backslash escapes.
std::u16string command_line(std::string_view program,
                            const std::vector<std::string>& args);

// `text` quoted for a command line, when it needs quoting: empty, or
// holding a blank, tab, line break or double quote.
std::u16string quote_argument(std::u16string_view text);

// The environment block of a tool: the entries of `inherited` ("NAME=value"
// each) whose names none of `overrides` take, then the overrides, every name
// once. Names compare without regard to case, as Windows does; of two
// overrides with one name the later wins. Sorted by upper-cased name, each
// entry ends in a null, and one more null ends the block.
std::u16string environment_block(
    const std::vector<std::u16string>& inherited,
    const std::vector<std::pair<std::string, std::string>>& overrides);

// The file that a program named `name` without a directory is: each
// directory of `path` (";"-separated) in order, with `name` as it is when it
// has an extension, else with each extension of `pathext` in turn. The
// system directory is not searched first, unlike CreateProcess's own
// search: a bash.exe there is the Linux subsystem's, which cannot run a
// Windows tool path.
std::optional<std::u16string> find_program(
    std::u16string_view name, std::u16string_view path,
    std::u16string_view pathext,
    const std::function<bool(const std::u16string&)>& is_file);

}  // namespace golden::win32
