// File: runner/report/console_sections.h
//
// The pieces that the pretty and the terse console reports share: the run
// header, the long-running notice, the sections over a list of cases, the
// summary line and the listing line. Each piece is written through
// `ConsoleOutput`, so it is flushed as soon as it is written; every function
// stops at the first failed write and returns that error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/report/console_output.h"
#include "runner/report/report_format.h"
#include "runner/system_error.h"
#include "runner/test_descriptor.h"

namespace runner::report {

// "\nrunning 9 tests\n", with " (shuffle seed: {})" before the line break
// when `shuffle_seed` is present.
Status write_run_header(ConsoleOutput& output, std::size_t case_count,
                        std::optional<std::uint64_t> shuffle_seed);

// "test {} has been running for over 60 seconds\n".
Status write_long_running_notice(ConsoleOutput& output,
                                 const TestDescriptor& descriptor);

// A titled section over `cases` (in completion order): the heading, the
// "---- {} stdout ----" block of every case with captured output, decoded
// as UTF-8 with U+FFFD for invalid bytes, then the heading again and every
// name sorted in byte order, indented by four spaces.
Status write_case_section(ConsoleOutput& output, std::string_view title,
                          const std::vector<CaseOutput>& cases);

// The "successes" section (above) when the run shows the output of the
// cases that passed; nothing otherwise.
Status write_successes_section(ConsoleOutput& output,
                               const RunSummary& summary);

// "\ntest result: ok. 9 passed; 0 failed; 0 ignored; 0 measured; 0 filtered
// out; finished in 0.42s\n\n", the result word coloured ("ok" green,
// "FAILED" red) when `color_enabled`.
Status write_summary_line(ConsoleOutput& output, const RunSummary& summary,
                          bool color_enabled);

// "{}: {}\n" with the case name and `kind_word`.
Status write_listing_line(ConsoleOutput& output,
                          const TestDescriptor& descriptor,
                          std::string_view kind_word);

}  // namespace runner::report
