// File: runner/run_suite.h
//
// The runner's entry: a suite's main hands over its arguments
// (process_arguments, runner/platform.h) and registry.
#pragma once

#include <string>
#include <vector>

#include "runner/test_descriptor.h"

namespace runner {

// Parses `args` (program path first), then prints the help, reports an
// option error, lists the selected cases, or runs them. Returns only when the
// process is to end with status 0; otherwise ends the process itself with
// status 101, or by the signal that interrupted the run. Either way the
// process-end cleanup (process_end.h) has run by then. Cases refer to their
// entries in `registry`: when it does not return, cases left running still
// read them until the process ends.
void run_suite(const std::vector<std::string>& args,
               const std::vector<TestDescriptor>& registry);

}  // namespace runner
