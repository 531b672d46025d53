#pragma once
// The error of one failed file-system call, and its text as users see it
// after "…失败：": the system's message followed by " (os error N)", or a
// text of our own for failures that are not system errors.
#include <string>

namespace vrel::file_session {

struct IoError {
  int os_error = 0;  // errno, 0 when the failure is not a system error
  std::string own_text;

  static IoError from_errno(int error_number) { return {error_number, {}}; }
  static IoError with_text(std::string text) { return {0, std::move(text)}; }

  std::string text() const;
};

// strerror_r's message for `error_number` in the current locale, as UTF-8
// whatever the locale's character set, trailing white space removed,
// followed by " (os error N)".
std::string os_error_text(int error_number);

}  // namespace vrel::file_session
