#include "file_session/io_error.hpp"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <string.h>

#include <array>
#include <string_view>

#include "common/text.hpp"

namespace vrel::file_session {

namespace {

// The C library hands its messages over in the locale's character set
// (GB18030 under zh_CN.GB18030, say); every text the page gets is UTF-8, and
// the JSON writer refuses anything else. What the character set cannot read
// becomes U+FFFD, one per byte.
std::string locale_text_to_utf8(std::string_view text) {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || text::equals_ascii_case_insensitive(codeset, "UTF-8") ||
      text::equals_ascii_case_insensitive(codeset, "UTF8"))
    return text::repair_utf8(text);
  iconv_t converter = iconv_open("UTF-8", codeset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return text::repair_utf8(text);
  std::string out;
  char* in = const_cast<char*>(text.data());  // iconv does not write through it
  std::size_t in_left = text.size();
  std::array<char, 256> buffer{};
  for (;;) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    // A null input at the end flushes a shift state.
    const std::size_t done = in_left > 0 ? iconv(converter, &in, &in_left, &to, &to_left)
                                         : iconv(converter, nullptr, nullptr, &to, &to_left);
    const int why = errno;
    out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0 && to == buffer.data()) break;
      continue;
    }
    if (why == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end: one byte lost.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return text::repair_utf8(out);
}

}  // namespace

std::string os_error_text(int error_number) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = strerror_r(error_number, buffer.data(), buffer.size());
  std::string text = locale_text_to_utf8(message != nullptr ? message : "");
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + std::to_string(error_number) + ")";
}

std::string IoError::text() const { return os_error != 0 ? os_error_text(os_error) : own_text; }

}  // namespace vrel::file_session
