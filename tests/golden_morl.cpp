#include <string>
#include <vector>

#include "runner/run_suite.h"

int main(int argc, char** argv) {
  runner::run_suite(std::vector<std::string>(argv, argv + argc), {});
  return 0;
}
