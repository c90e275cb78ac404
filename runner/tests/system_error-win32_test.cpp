// Windows error codes as run control renders them: the kind that the code
// stands for, and the system's text in UTF-8, laid out as errno errors are.
#include <gtest/gtest.h>

#include <string>

#include "runner/system_error.h"

namespace runner {
namespace {

TEST(WindowsSystemError, CodesGetTheirKinds) {
  const struct {
    int code;
    ErrorKind kind;
  } rows[] = {
      {2, ErrorKind::not_found},          // ERROR_FILE_NOT_FOUND
      {3, ErrorKind::not_found},          // ERROR_PATH_NOT_FOUND
      {5, ErrorKind::permission_denied},  // ERROR_ACCESS_DENIED
      {80, ErrorKind::already_exists},    // ERROR_FILE_EXISTS
      {183, ErrorKind::already_exists},   // ERROR_ALREADY_EXISTS
      {109, ErrorKind::broken_pipe},      // ERROR_BROKEN_PIPE
      {232, ErrorKind::broken_pipe},      // ERROR_NO_DATA
      {233, ErrorKind::broken_pipe},      // ERROR_PIPE_NOT_CONNECTED
      {8, ErrorKind::out_of_memory},      // ERROR_NOT_ENOUGH_MEMORY
      {145, ErrorKind::directory_not_empty},
      {112, ErrorKind::storage_full},  // ERROR_DISK_FULL
      {87, ErrorKind::invalid_input},  // ERROR_INVALID_PARAMETER
      {6, ErrorKind::other},           // ERROR_INVALID_HANDLE
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SystemError::from_system_code(row.code).kind(), row.kind)
        << row.code;
  }
}

TEST(WindowsSystemError, RendersLikeErrnoErrors) {
  const SystemError error = SystemError::from_system_code(5);
  ASSERT_TRUE(error.os_code().has_value());
  EXPECT_EQ(*error.os_code(), 5);
  const std::string display = error.display();
  const std::string suffix = " (os error 5)";
  ASSERT_GT(display.size(), suffix.size());
  EXPECT_EQ(display.substr(display.size() - suffix.size()), suffix);
  // The system's message without the line break that ends it.
  const std::string text = display.substr(0, display.size() - suffix.size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ');
  EXPECT_EQ(error.debug(), "OsError { code: 5, kind: PermissionDenied, text: " +
                               debug_quote(text) + " }");
}

TEST(WindowsSystemError, CodeWithoutAMessageStillHasText) {
  const SystemError error = SystemError::from_system_code(0x2345678);
  EXPECT_EQ(error.kind(), ErrorKind::other);
  EXPECT_EQ(error.display(), "Unknown error 36984440 (os error 36984440)");
}

}  // namespace
}  // namespace runner
