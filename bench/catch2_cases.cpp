// The synthetic suite under Catch2 (version 2): kCaseCount trivial cases,
// registered at start-up like the runner's registry, and run by Catch2's own
// session with whatever command line it is given.

#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>
#include <string>
#include <vector>

#include "bench/bench_cases.h"

namespace {

// Catch2's JUnit reporter leaves out a case that made no assertion, so each
// case makes one; without it the document would hold no case at all.
void trivial_case() { CHECK(true); }

}  // namespace

int main(int argc, char** argv) {
  // Catch2 keeps its own copies of the names.
  for (std::size_t i = 0; i < bench::kCaseCount; ++i) {
    const std::string name = bench::case_name(i);
    Catch::AutoReg registered(Catch::makeTestInvoker(&trivial_case),
                              CATCH_INTERNAL_LINEINFO, Catch::StringRef(),
                              Catch::NameAndTags{name, ""});
  }
  return Catch::Session().run(argc, argv);
}
