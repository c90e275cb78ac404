// File: runner/test_descriptor.h
//
// `TestDescriptor`: one registered case, as a suite announces it to run
// control. Descriptors are plain values; a run refers to the registry's own
// (see runner/selection.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace runner {

// The kind of test; it selects the execution-time thresholds.
enum class TestKind { unit, integration, doc, unspecified };

// Whether a case passes by failing.
struct ExpectedFailure {
  enum class Mode { none, any, with_message };
  Mode mode = Mode::none;
  std::string message;  // with_message: text the failure message must contain
};

// A case body. It fails by raising a failure (see runner/failure.h) or by
// returning a failure message; returning std::nullopt is success.
using CaseBody = std::function<std::optional<std::string>()>;

struct TestDescriptor {
  std::string name;  // unique in the registry
  bool ignore = false;
  std::optional<std::string> ignore_message;
  std::string source_path;       // relative to the project, backslash separated
  std::uint64_t start_line = 0;  // line of the case's name, from 1
  std::uint64_t start_col = 0;   // column of the name's first character
  std::uint64_t end_line = 0;    // equal to start_line
  std::uint64_t end_col = 0;     // start_col plus the length of the name
  ExpectedFailure expected_failure;
  TestKind kind = TestKind::unspecified;
  CaseBody body;
};

}  // namespace runner
