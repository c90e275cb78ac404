// File: runner/system_error.h
//
// Errors as values for run control: `SystemError` describes a failed
// operating-system or I/O operation, `Status` is success or a `SystemError`,
// `Result<T>` is a value or a `SystemError`, and `Result<T, ProcessStop>` a
// value or the stop of the process that a malformed setting causes.
//
// A `SystemError` renders itself two ways: `debug()`, a record naming its
// origin (used inside failure messages and "error: " lines), and `display()`,
// the short human text (used where a path or file error is shown to a user).
//
// Example:
//   Result<int> fd = open_file(path);
//   if (!fd.ok()) return fd.error();
#pragma once

#include <cassert>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace runner {

// The kinds of error that run control and the suite tell apart.
enum class ErrorKind {
  not_found,
  permission_denied,
  already_exists,
  would_block,
  invalid_input,
  invalid_data,
  broken_pipe,
  interrupted,
  unexpected_eof,
  write_zero,
  out_of_memory,
  is_a_directory,
  not_a_directory,
  directory_not_empty,
  read_only_filesystem,
  storage_full,
  resource_busy,
  unsupported,
  timed_out,
  other,
};

// "NotFound", "PermissionDenied", ...: the kind's name in debug renderings.
std::string_view kind_name(ErrorKind kind);
// "entity not found", ...: the display text of an error of a bare kind.
std::string_view kind_description(ErrorKind kind);
// The kind that an errno value stands for (`other` when none fits).
ErrorKind kind_from_errno(int code);
// The C library's text for errno value `code`.
std::string errno_text(int code);

// Text in double quotes, with backslashes, double quotes and control
// characters escaped by a backslash: how texts appear inside debug renderings.
std::string debug_quote(std::string_view text);

class SystemError {
 public:
  // An error reported by the C library or POSIX: errno `code`.
  static SystemError from_errno(int code);
  // An error reported by the operating system in its own numbering, as
  // std::system_category() holds it: errno on POSIX, a GetLastError code on
  // Windows, with the system's text for it.
  static SystemError from_system_code(int code);
  // The calling thread's last operating-system error (errno on POSIX,
  // GetLastError on Windows), as from_system_code gives it.
  static SystemError last_os_error();
  // The error that a standard library call reported: errno values of the
  // generic category, the system's own codes of the system category, and
  // any other category's message as a fixed text of kind `other`.
  static SystemError from_error_code(const std::error_code& error);
  // An operating-system error whose kind and text the platform layer has
  // already worked out; rendered as from_errno's are.
  static SystemError os_error(int code, ErrorKind kind, std::string text);
  // An error with a fixed text of our own.
  static SystemError with_text(ErrorKind kind, std::string text);
  // An error that is only a kind.
  static SystemError bare(ErrorKind kind);
  // An error of `kind` that wraps another error, given by its two renderings.
  static SystemError wrapping(ErrorKind kind, std::string inner_debug,
                              std::string inner_display);

  ErrorKind kind() const { return kind_; }
  // The code when the operating system reported the error.
  std::optional<int> os_code() const { return os_code_; }

  // OsError { code: 2, kind: NotFound, text: "No such file or directory" }
  // Error { kind: InvalidData, text: "stack is empty" }
  // Kind(NotFound)
  // Error { kind: AlreadyExists, error: <inner debug> }
  std::string debug() const;
  // "No such file or directory (os error 2)", the fixed text, the kind's
  // description, or the inner error's display text.
  std::string display() const;

 private:
  enum class Origin { os, text, bare, wrapped };
  SystemError(Origin origin, ErrorKind kind) : origin_(origin), kind_(kind) {}

  Origin origin_;
  ErrorKind kind_;
  std::optional<int> os_code_;
  std::string text_;         // fixed text, or the inner display text
  std::string inner_debug_;  // wrapped errors only
};

// Success or a `SystemError`. Check `ok()` before reading `error()`.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(SystemError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  const SystemError& error() const {
    assert(error_);
    return *error_;
  }
  // Drops a status on purpose.
  void ignore_error() const {}

 private:
  std::optional<SystemError> error_;
};

// A value or an error: a `SystemError` unless `E` names another error type
// (a `ProcessStop`, say). Check `ok()` before reading `value()` or
// `error()`.
template <class T, class E = SystemError>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error)                                            // NOLINT
      : state_(std::in_place_index<1>, std::move(error)) {}
  Result(const Status& status)  // NOLINT: a failed status only
      requires std::same_as<E, SystemError>
      : state_(std::in_place_index<1>, status.error()) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }
  Status status() const requires std::same_as<E, SystemError> {
    return ok() ? Status() : Status(error());
  }

 private:
  std::variant<T, E> state_;
};

// A setting that stops the process where it is read: a malformed
// environment variable of run control. The caller raises an internal
// failure with `message` (thread "main", status 101).
struct ProcessStop {
  std::string message;
};

}  // namespace runner
