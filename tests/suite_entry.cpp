#include "tests/suite_entry.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runner/platform.h"
#include "runner/process_end.h"
#include "runner/run_suite.h"
#include "tests/golden_files.h"
#include "tests/live_registry.h"
#include "tests/sandbox.h"

namespace golden {
namespace {

std::vector<runner::TestDescriptor>& registered_cases() {
  static std::vector<runner::TestDescriptor> cases;
  return cases;
}

}  // namespace

void add_case(runner::TestDescriptor descriptor) {
  registered_cases().push_back(std::move(descriptor));
}

int RunGoldenSuite::operator()(int argc, char** argv,
                               std::string_view project_dir,
                               std::source_location where) const {
  set_project_dir(project_dir);
  const std::vector<std::string> args = runner::process_arguments(argc, argv);
  std::vector<runner::TestDescriptor> registry = registered_cases();
  std::sort(registry.begin(), registry.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  settle_update_mode(args, where);
  runner::set_process_end_cleanup(&end_live_cases);
  runner::run_suite(args, registry);
  return 0;
}

}  // namespace golden
