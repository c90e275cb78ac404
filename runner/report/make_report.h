// File: runner/report/make_report.h
//
// The report that a --format value chooses.
#pragma once

#include <memory>
#include <optional>

#include "runner/report/console_output.h"
#include "runner/report/format_choice.h"
#include "runner/report/report_format.h"
#include "runner/time_limits.h"

namespace runner::report {

// The report for a run. `output` must outlive the report. `timing` is used
// by the pretty report only.
std::unique_ptr<ReportFormat> make_run_report(
    FormatChoice format, ConsoleOutput& output, bool color_enabled,
    bool parallel, const std::optional<TimeSettings>& timing);

// The report for a listing: terse for terse, JSON for json, pretty for
// pretty and junit; never coloured, never parallel, no timing.
std::unique_ptr<ReportFormat> make_listing_report(FormatChoice format,
                                                  ConsoleOutput& output);

}  // namespace runner::report
