// File: fuzz/source_location_shim.h
//
// Forced into every translation unit of the fuzz build. clang 14 with
// libstdc++ 12 lacks the compiler support behind std::source_location, so
// <source_location> declares nothing; this fills the gap with clang's
// location builtins, which the project's failure reports only need for
// their positions. A toolchain that has the real one keeps it.
#pragma once

#include <cstdint>
#include <source_location>
#include <version>

#ifndef __cpp_lib_source_location
namespace std {

struct source_location {
  // The default arguments are read where current() is called, or, when
  // current() is itself a default argument, where that function is called.
  static constexpr source_location current(
      const char* file = __builtin_FILE(),
      const char* function = __builtin_FUNCTION(),
      std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }

  constexpr source_location() noexcept = default;
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace std
#endif
