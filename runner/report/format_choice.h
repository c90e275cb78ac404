// File: runner/report/format_choice.h
//
// The --format value: which report a run or a listing writes
// (`make_run_report`, `make_listing_report`).
#pragma once

namespace runner::report {

enum class FormatChoice { pretty, terse, json, junit };

}  // namespace runner::report
