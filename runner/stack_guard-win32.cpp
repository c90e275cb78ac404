#ifdef _WIN32

#include "runner/stack_guard.h"

namespace runner {

// Windows raises its own exception for an overflow; no guard here yet.
StackOverflowGuard::StackOverflowGuard() = default;
StackOverflowGuard::~StackOverflowGuard() = default;

}  // namespace runner

#endif  // _WIN32
