// The system's error texts under a locale whose character set is not UTF-8:
// the failure reply still carries them, as UTF-8. The locale is made for the
// test (localedef into a temporary folder, found through LOCPATH), so the
// machine needs only the locale sources, not the locale itself. Each test
// runs in a process of its own (CTest), so the locale stays in it.
#include <errno.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/command/command_reply.hpp"
#include "common/text.hpp"
#include "file_session/file_session.hpp"
#include "file_session/io_error.hpp"
#include "file_session/session_store.hpp"
#include "testing/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace vrel::file_session {
namespace {

// Skips the test with the line naming what is missing, or fails it on CI.
#define REQUIRE_OR_SKIP(condition, missing)                                  \
  do {                                                                      \
    if (!(condition)) {                                                     \
      if (::vrel::testing::running_on_ci()) FAIL() << "missing: " << (missing); \
      GTEST_SKIP() << "missing: " << (missing);                             \
    }                                                                       \
  } while (0)

constexpr const char* kLocale = "zh_CN.GB18030";

bool exists(const char* path) { return std::filesystem::exists(path); }

TEST(IoErrorText, SystemTextsAreUtf8UnderAGb18030Locale) {
  REQUIRE_OR_SKIP(std::system("command -v localedef >/dev/null 2>&1") == 0, "localedef (package locales)");
  REQUIRE_OR_SKIP(exists("/usr/share/i18n/charmaps/GB18030.gz") && exists("/usr/share/i18n/locales/zh_CN"),
                  "the GB18030 character map or the zh_CN locale source (package locales)");
  REQUIRE_OR_SKIP(exists("/usr/share/locale/zh_CN/LC_MESSAGES/libc.mo"),
                  "the C library's Chinese texts (package libc-l10n)");

  testing::TempDir dir;
  const std::string made = dir.file(kLocale);
  const std::string command = "localedef -i zh_CN -f GB18030 '" + made + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());  // warnings give a non-zero status with a usable locale
  ASSERT_TRUE(exists((made + "/LC_CTYPE").c_str())) << "localedef made no locale: " << command;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(::setlocale(LC_ALL, kLocale), nullptr) << "the locale made by localedef does not load";

  // A file that is not there, as a user's open finds it.
  FileSessionStore store;
  auto opened = file_session_open(store, dir.file("不在这里.docx"));
  ASSERT_FALSE(opened);
  const CommandReply reply = error_reply(file_session_error_to_json(opened.error()));
  EXPECT_EQ(reply.json, R"json({"code":"io_error","message":"解析文件路径失败：没有那个文件或目录 (os error 2)"})json");

  // Every error number's text, each whole and readable.
  for (int number = 1; number < 134; ++number) {
    const std::string text = os_error_text(number);
    EXPECT_EQ(text::repair_utf8(text), text) << number;
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << number << ": " << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(number) + ")")) << text;
    const CommandReply each = error_reply(file_session_error_to_json(FileSessionError::io_error("写入 DOCX", text)));
    EXPECT_TRUE(each.json.starts_with(R"({"code":"io_error","message":"写入 DOCX失败：)")) << number << ": " << each.json;
  }
  ::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace vrel::file_session
