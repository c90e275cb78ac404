/*
 * Builds SystemError values and renders them as text. Each factory fixes an origin, and with it
 * the fields that are filled: a code and text for os, a text alone for text, nothing beyond the
 * kind for bare, and two renderings of an inner error for wrapped. debug and display switch on
 * that origin to decide which fields to read, so a new factory has to keep the two in step. The
 * platform halves supply errno_text and from_system_code.
 */
#include "runner/system_error.h"

#include <cerrno>
#include <cstdio>

namespace runner {

namespace {

// `name` appears in debug(), `description` in the display of a bare error. The views refer to
// string literals, so what kind_name and kind_description return stays valid throughout the
// process.
struct KindText {
  ErrorKind kind;
  std::string_view name;
  std::string_view description;
};

// clang-format off
constexpr KindText kKinds[] = {
    {ErrorKind::not_found,            "NotFound",           "entity not found"},
    {ErrorKind::permission_denied,    "PermissionDenied",   "permission denied"},
    {ErrorKind::already_exists,       "AlreadyExists",      "entity already exists"},
    {ErrorKind::would_block,          "WouldBlock",         "operation would block"},
    {ErrorKind::invalid_input,        "InvalidInput",       "invalid input parameter"},
    {ErrorKind::invalid_data,         "InvalidData",        "invalid data"},
    {ErrorKind::broken_pipe,          "BrokenPipe",         "broken pipe"},
    {ErrorKind::interrupted,          "Interrupted",        "operation interrupted"},
    {ErrorKind::unexpected_eof,       "UnexpectedEof",      "unexpected end of file"},
    {ErrorKind::write_zero,           "WriteZero",          "write zero"},
    {ErrorKind::out_of_memory,        "OutOfMemory",        "out of memory"},
    {ErrorKind::is_a_directory,       "IsADirectory",       "is a directory"},
    {ErrorKind::not_a_directory,      "NotADirectory",      "not a directory"},
    {ErrorKind::directory_not_empty,  "DirectoryNotEmpty",  "directory not empty"},
    {ErrorKind::read_only_filesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {ErrorKind::storage_full,         "StorageFull",        "no storage space"},
    {ErrorKind::resource_busy,        "ResourceBusy",       "resource busy"},
    {ErrorKind::unsupported,          "Unsupported",        "unsupported"},
    {ErrorKind::timed_out,            "TimedOut",           "timed out"},
    {ErrorKind::other,                "Other",              "other error"},
};
// clang-format on

const KindText& kind_text(ErrorKind kind) {
  for (const KindText& entry : kKinds) {
    if (entry.kind == kind) return entry;
  }
  // A kind without a row gets the last one, so `other` must stay at the end of the table; the
  // order of the rows before it does not matter.
  return kKinds[std::size(kKinds) - 1];
}

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kind_text(kind).name; }

std::string_view kind_description(ErrorKind kind) {
  return kind_text(kind).description;
}

// Compares by macro because the numbers differ between systems: ENOTEMPTY is 39 on Linux and 66 on
// macOS.
ErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission_denied;
    case EEXIST:
      return ErrorKind::already_exists;
    // EWOULDBLOCK has the same value on Linux, where a second case label for it would not compile.
    case EAGAIN:
      return ErrorKind::would_block;
    case EINVAL:
      return ErrorKind::invalid_input;
    case EPIPE:
      return ErrorKind::broken_pipe;
    case EINTR:
      return ErrorKind::interrupted;
    case ENOMEM:
      return ErrorKind::out_of_memory;
    case EISDIR:
      return ErrorKind::is_a_directory;
    case ENOTDIR:
      return ErrorKind::not_a_directory;
    case ENOTEMPTY:
      return ErrorKind::directory_not_empty;
    case EROFS:
      return ErrorKind::read_only_filesystem;
    case ENOSPC:
      return ErrorKind::storage_full;
    case EBUSY:
      return ErrorKind::resource_busy;
    case ENOSYS:
    case ENOTSUP:
      return ErrorKind::unsupported;
    default:
      return ErrorKind::other;
  }
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass the < 0x20 test
    // below; the unsigned value keeps it out of the control characters.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          (void)std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

SystemError SystemError::from_errno(int code) {
  SystemError error(Origin::os, kind_from_errno(code));
  error.os_code_ = code;
  error.text_ = errno_text(code);
  return error;
}

// For a code that is not an errno value: the caller has classified it and found its text, as
// from_system_code does on Windows. Nothing is looked up here.
SystemError SystemError::os_error(int code, ErrorKind kind, std::string text) {
  SystemError error(Origin::os, kind);
  error.os_code_ = code;
  error.text_ = std::move(text);
  return error;
}

// The category tells which set of numbers the value belongs to. On Windows, 5 is EIO in the
// generic category but ERROR_ACCESS_DENIED in the system one, so mixing them up would give the
// wrong kind and text.
SystemError SystemError::from_error_code(const std::error_code& error) {
  if (error.category() == std::generic_category()) {
    return from_errno(error.value());
  }
  if (error.category() == std::system_category()) {
    return from_system_code(error.value());
  }
  // Numbers of other categories have no meaning as system codes, so only the message is kept.
  return with_text(ErrorKind::other, error.message());
}

SystemError SystemError::with_text(ErrorKind kind, std::string text) {
  SystemError error(Origin::text, kind);
  error.text_ = std::move(text);
  return error;
}

SystemError SystemError::bare(ErrorKind kind) {
  return SystemError(Origin::bare, kind);
}

// Takes the inner error already rendered in both forms, because the object itself is not kept:
// debug() uses the first, display() the second.
SystemError SystemError::wrapping(ErrorKind kind, std::string inner_debug,
                                  std::string inner_display) {
  SystemError error(Origin::wrapped, kind);
  error.inner_debug_ = std::move(inner_debug);
  error.text_ = std::move(inner_display);
  return error;
}

// On Linux with glibc, from_errno(ENOENT) gives OsError { code: 2, kind: NotFound, text: "No such
// file or directory" }.
std::string SystemError::debug() const {
  const std::string kind(kind_name(kind_));
  switch (origin_) {
    case Origin::os:
      // os_code_ is set for every error of Origin::os.
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): see above.
      return "OsError { code: " + std::to_string(*os_code_) +
             ", kind: " + kind + ", text: " + debug_quote(text_) + " }";
    case Origin::text:
      return "Error { kind: " + kind + ", text: " + debug_quote(text_) + " }";
    case Origin::bare:
      return "Kind(" + kind + ")";
    case Origin::wrapped:
      // Inserted without debug_quote: the inner text is a debug form already, and quoting would
      // escape it twice.
      return "Error { kind: " + kind + ", error: " + inner_debug_ + " }";
  }
  return {};
}

// The kind shows only for a bare error, which has no text of its own; a wrapped error reads just
// like its inner one. The ENOENT example from debug() becomes: No such file or directory (os error
// 2).
std::string SystemError::display() const {
  switch (origin_) {
    case Origin::os:
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): as in debug().
      return text_ + " (os error " + std::to_string(*os_code_) + ")";
    case Origin::text:
    case Origin::wrapped:
      return text_;
    case Origin::bare:
      return std::string(kind_description(kind_));
  }
  return {};
}

}  // namespace runner
