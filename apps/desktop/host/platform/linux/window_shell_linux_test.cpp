// What the log keeps of an address the page was refused: enough to tell where
// a script tried to send the page, nothing of what it carried there.
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/shell_linux.hpp"

namespace {

using vrel::platform::linux_backend::navigation_target_for_log;

// Web addresses keep scheme, host and path; data: addresses keep their media type; the remaining
// schemes keep only the scheme.
TEST(RefusedNavigationLog, NamesWhereNotWhat) {
  // Every payload carries this run of 120 letters, so a leak of even three of them is caught
  // below, wherever the cut was made.
  const std::string secret(120, 'S');
  struct Case {
    const char* what;
    std::string uri;
    std::string logged;
  };
  // A type is kept only when it stands before the first comma or semicolon and looks like one, so
  // the three odd data: forms all shrink to "data:". In the control-character row the existing %0A
  // stays as it is, while the raw byte 0x1b becomes %1B.
  const Case cases[] = {
      {"the application's page", "app://localhost/index.html", "app://localhost/index.html"},
      {"query and fragment", "app://localhost/other.html?secret=1#part", "app://localhost/other.html"},
      {"another host", "https://example.com/a/b?q=" + secret, "https://example.com/a/b"},
      {"a data: page", "data:text/html," + secret, "data:text/html"},
      {"a data: page in Base64 with parameters", "data:text/html;charset=utf-8;base64,PGI+" + secret,
       "data:text/html"},
      {"a data: address without a type", "data:," + secret, "data:"},
      {"a data: address whose payload comes where its type should", "data:" + secret + "," + secret, "data:"},
      {"a data: address with only parameters", "data:;base64,QUJD" + secret, "data:"},
      {"upper-case scheme", "DATA:image/svg+xml," + secret, "data:image/svg+xml"},
      {"javascript:", "javascript:'" + secret + "'", "javascript:"},
      {"blob:", "blob:app://localhost/0b1c2d3e-" + secret, "blob:"},
      {"about:", "about:blank", "about:"},
      {"a local file", "file:///home/user/" + secret + ".docx", "file:"},
      {"nothing at all", "", "an address that does not parse"},
      {"a control character in a path", "app://localhost/a%0Ab\x1b", "app://localhost/a%0Ab%1B"},
  };
  for (const Case& c : cases) {
    const std::string logged = navigation_target_for_log(c.uri.c_str());
    EXPECT_EQ(logged, c.logged) << c.what;
    // Independent of the table: an expected text that held the payload by mistake would still fail
    // here.
    EXPECT_EQ(logged.find("SSS"), std::string::npos) << c.what;
  }
  EXPECT_EQ(navigation_target_for_log(nullptr), "an address that does not parse");
  // A long path is still cut short.
  const std::string long_path = navigation_target_for_log(("app://localhost/" + std::string(400, 'p')).c_str());
  // The input is 16 + 400 = 416 characters; 160 are kept and three dots follow.
  EXPECT_EQ(long_path.size(), 160u + 3u);
  EXPECT_TRUE(long_path.ends_with("..."));
}

}  // namespace
