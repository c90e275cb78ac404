// File: tests/suite_entry.h
//
// The golden suite's registry of cases and its entry. A suite executable
// registers its cases during static initialisation and hands its command
// line and the project directory the build fixed for it to
// run_golden_suite from main.
//
// Example:
//   int main(int argc, char** argv) {
//     return golden::run_golden_suite(argc, argv, GOLDEN_PROJECT_DIR);
//   }
#pragma once

#include <source_location>
#include <string_view>

#include "runner/test_descriptor.h"

namespace golden {

// Adds a case to the registry. Called during static initialisation, before
// run_golden_suite; names are unique. The case's deadline, if the run has
// one, counts from the start of its body (case_deadline.h).
void add_case(runner::TestDescriptor descriptor);

// Sets the project directory (see set_project_dir), settles whether golden
// files are updated and the cases' deadline, then hands the arguments and
// the registry, in ascending byte order of names, to run control, which
// ends the cases' tools and removes their homes however the process ends.
// Returns main's exit status when run control returns. A GOLDEN_UPDATE or
// GOLDEN_CASE_TIMEOUT that stops the run is reported at `where`, the call
// in main: the position of its opening parenthesis (a function object's
// default argument stands there with every compiler; for a function's,
// clang gives the start of the call).
struct RunGoldenSuite {
  int operator()(
      int argc, char** argv, std::string_view project_dir,
      std::source_location where = std::source_location::current()) const;
};
inline constexpr RunGoldenSuite run_golden_suite{};

}  // namespace golden
