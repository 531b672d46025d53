#include "file_session/io_error.hpp"

#include <string.h>

#include <array>

namespace vrel::file_session {

std::string os_error_text(int error_number) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = strerror_r(error_number, buffer.data(), buffer.size());
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + std::to_string(error_number) + ")";
}

std::string IoError::text() const { return os_error != 0 ? os_error_text(os_error) : own_text; }

}  // namespace vrel::file_session
