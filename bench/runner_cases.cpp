// The synthetic suite under run control: kCaseCount cases whose bodies do
// nothing, run by run_suite with whatever command line it is given.

#include <optional>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "runner/run_suite.h"
#include "runner/test_descriptor.h"

int main(int argc, char** argv) {
  std::vector<runner::TestDescriptor> registry;
  registry.reserve(bench::kCaseCount);
  for (std::size_t i = 0; i < bench::kCaseCount; ++i) {
    runner::TestDescriptor descriptor;
    descriptor.name = bench::case_name(i);
    descriptor.source_path = "bench\\runner_cases.cpp";
    descriptor.start_line = 1;
    descriptor.start_col = 1;
    descriptor.end_line = 1;
    descriptor.end_col = 1 + descriptor.name.size();
    descriptor.kind = runner::TestKind::unit;
    descriptor.body = []() -> std::optional<std::string> {
      return std::nullopt;
    };
    registry.push_back(std::move(descriptor));
  }
  runner::run_suite(std::vector<std::string>(argv, argv + argc), registry);
  return 0;
}
