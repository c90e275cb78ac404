// The synthetic suite under GoogleTest: kCaseCount cases whose bodies do
// nothing, registered at start-up like the runner's registry.

#include <gtest/gtest.h>

#include <string>

#include "bench/bench_cases.h"

namespace {

class TrivialCase : public testing::Test {
 public:
  void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (std::size_t i = 0; i < bench::kCaseCount; ++i) {
    const std::string name = bench::case_name(i);
    testing::RegisterTest("Bench", name.c_str(), nullptr, nullptr, __FILE__,
                          __LINE__,
                          []() -> testing::Test* { return new TrivialCase; });
  }
  return RUN_ALL_TESTS();
}
