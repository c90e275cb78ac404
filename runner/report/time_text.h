// File: runner/report/time_text.h
//
// Durations as the reports write them.
#pragma once

#include <string>

#include "runner/time_limits.h"

namespace runner::report {

// Seconds with exactly `decimals` decimals and "s": "0.153s" (three for a
// case's time, two for the run's total).
std::string seconds_fixed(Duration time, int decimals);

// Seconds in the shortest decimal form that reads back as the same double,
// positional (never an exponent), no fraction for whole numbers: "0",
// "1.5", "0.042". The double is nanoseconds / 1e9 + whole seconds, each step
// rounded to double precision.
std::string seconds_shortest(Duration time);

}  // namespace runner::report
