// The positions of the golden suite's cases and checks: where the macro's
// name stands in the source, with every compiler.
//
// Where a compiler puts std::source_location::current() written inside a
// macro with parameters is its own choice: g++ puts it at the macro's name,
// clang at the closing parenthesis of the macro's call. Inside a macro
// without parameters, both put it at the macro's name. So each check is a
// macro without parameters that expands to GOLDEN_AT(<check>), a callable
// that takes the check's arguments and passes them on to <check> with the
// position last; GOLDEN_CASE takes its position the same way and leaves the
// case's name to GOLDEN_CASE_NAMED.

#pragma once

#include <source_location>
#include <utility>

#define GOLDEN_AT(check)                                                    \
  [where =                                                                  \
       std::source_location::current()](auto&&... args) -> decltype(auto) { \
    return check(std::forward<decltype(args)>(args)..., where);             \
  }

// The arguments of CHECK(<condition>): the condition's value and the
// message "assertion failed: <condition>".
#define GOLDEN_CONDITION(condition) \
  ((condition), "assertion failed: " #condition)

// GOLDEN_CASE(<name>) declares the case function <name> and announces it
// with register_case(<name as text>, <position>, <function>). The position
// is kept under the number of the line, where GOLDEN_CASE_NAMED finds it
// again: GOLDEN_CASE(<name>) stands on one line.
#define GOLDEN_CASE                                                        \
  constexpr std::source_location GOLDEN_PASTE(golden_case_at_, __LINE__) = \
      std::source_location::current();                                     \
  GOLDEN_CASE_NAMED
#define GOLDEN_CASE_NAMED(name)                                            \
  void name();                                                             \
  [[maybe_unused]] const bool name##_registered =                          \
      register_case(#name, GOLDEN_PASTE(golden_case_at_, __LINE__), name); \
  void name()
#define GOLDEN_PASTE(a, b) GOLDEN_PASTE_NOW(a, b)
#define GOLDEN_PASTE_NOW(a, b) a##b
