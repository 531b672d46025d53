// What the program settles in GTK's surroundings as it starts: the settings
// backend when no session bus answers, and GTK's own texts in Chinese with
// everything else of the locale as it was. Each test runs in a process of
// its own (CTest), so locale and environment changes stay in it.
#include <gtk/gtk.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/shell_linux.hpp"

namespace {

using vrel::platform::linux_backend::keep_settings_in_memory_without_a_session_bus;
using vrel::platform::linux_backend::use_chinese_gtk_texts;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

struct SessionBus {
  std::string address;
  int pid = 0;
  SessionBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid = std::atoi(line);
    ::pclose(out);
  }
  ~SessionBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

TEST(GtkSettingsBackend, InMemoryOnlyWhenNoSessionBusAnswersAndTheUserChoseNone) {
  SessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  struct Case {
    const char* what;
    std::optional<std::string> bus_address;
    std::optional<std::string> backend_before;
    std::optional<std::string> backend_after;
  };
  const Case cases[] = {
      {"no bus address", std::nullopt, std::nullopt, "memory"},
      {"an address where no bus listens", "unix:path=/nonexistent/vrel-bus", std::nullopt, "memory"},
      {"a bus that answers", bus.address, std::nullopt, std::nullopt},
      {"the user's own backend, no bus", std::nullopt, "keyfile", "keyfile"},
  };
  // No bus beside the home of the test: GLib also looks for one there.
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent/vrel-runtime", 1);
  for (const Case& c : cases) {
    set_env("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
    set_env("GSETTINGS_BACKEND", c.backend_before);
    keep_settings_in_memory_without_a_session_bus();
    EXPECT_EQ(env("GSETTINGS_BACKEND"), c.backend_after) << c.what;
  }
}

// GTK's own set-up of its domain, as gtk_init leaves it.
void bind_gtk_domain_as_gtk_does() {
  ::bindtextdomain("gtk30", "/usr/share/locale");
  ::bind_textdomain_codeset("gtk30", "UTF-8");
}

struct LocaleSnapshot {
  std::string numeric, ctype, time, collate, monetary;
  std::string decimal_point;
  std::string system_error;  // the text the file commands show
  std::optional<std::string> language;
  bool operator==(const LocaleSnapshot&) const = default;
};

LocaleSnapshot snapshot() {
  return {::setlocale(LC_NUMERIC, nullptr), ::setlocale(LC_CTYPE, nullptr),   ::setlocale(LC_TIME, nullptr),
          ::setlocale(LC_COLLATE, nullptr), ::setlocale(LC_MONETARY, nullptr), ::localeconv()->decimal_point,
          std::strerror(ENOENT),            env("LANGUAGE")};
}

TEST(ChineseGtkTexts, OnlyGtkTextsChangeWhateverTheLocale) {
  if (!g_file_test("/usr/share/locale/zh_CN/LC_MESSAGES/gtk30.mo", G_FILE_TEST_IS_REGULAR))
    GTEST_SKIP() << "GTK's zh_CN translations are not installed (libgtk-3-common)";
  struct Case {
    const char* locale;
    std::optional<std::string> language;
    bool chinese;
  };
  const Case cases[] = {
      {"C", std::nullopt, true},
      {"POSIX", std::nullopt, true},
      {"C.UTF-8", std::nullopt, true},
      {"C.UTF-8", "de:fr", true},
      // LANGUAGE would reach every domain once the messages locale is not C.
      {"C", "de:fr", false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.locale) + " LANGUAGE=" + c.language.value_or("(unset)");
    set_env("LANGUAGE", c.language);
    ASSERT_NE(::setlocale(LC_ALL, c.locale), nullptr) << what;
    bind_gtk_domain_as_gtk_does();
    const LocaleSnapshot before = snapshot();
    const std::string messages_before = ::setlocale(LC_MESSAGES, nullptr);

    EXPECT_EQ(use_chinese_gtk_texts(), c.chinese) << what;

    EXPECT_STREQ(::dgettext("gtk30", "Other Locations"), c.chinese ? "其他位置" : "Other Locations") << what;
    EXPECT_STREQ(::dgettext("gtk30", "Home"), c.chinese ? "主目录" : "Home") << what;
    EXPECT_TRUE(snapshot() == before) << what << ": another category, the system's texts or LANGUAGE changed";
    if (!c.chinese) {
      EXPECT_EQ(::setlocale(LC_MESSAGES, nullptr), messages_before) << what;
    }
  }
}

}  // namespace
