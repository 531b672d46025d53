// What GTK takes from the desktop around it, settled as it starts: where its
// settings go when there is no session bus, and the language of its own texts
// (the file chooser's) beside the program's Chinese.
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform::linux_backend {

void keep_settings_in_memory_without_a_session_bus() {
  if (g_getenv("GSETTINGS_BACKEND")) return;  // the user's own choice stands
  // GTK writes settings (the file chooser's, as it closes) through dconf,
  // which needs the session bus: without one, GLib tries to start a bus with
  // dbus-launch, and every write ends in a warning on the terminal. Nothing
  // could be kept there anyway, so the settings live in memory instead.
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  GErrorPtr owned(error);
  if (bus) return;
  // Before GTK starts; the task runtime's workers are idle until the first
  // command, so no other thread reads the environment meanwhile.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
}

namespace {

// GTK 3's gettext domain.
constexpr const char* kGtkDomain = "gtk30";

bool usable_locale_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The names gettext tries for a lookup: the LANGUAGE list when set (and the
// messages locale is not C), else the messages locale's own name.
std::vector<std::string> names_gettext_tries(const std::string& messages_locale) {
  std::vector<std::string> names{messages_locale};
  if (const char* language = g_getenv("LANGUAGE")) {
    GStrv items = g_strsplit(language, ":", -1);
    for (GStrv item = items; *item; ++item) names.emplace_back(*item);
    g_strfreev(items);
  }
  std::erase_if(names, [](const std::string& name) { return !usable_locale_name(name); });
  return names;
}

}  // namespace

bool use_chinese_gtk_texts() {
  const char* current = setlocale(LC_MESSAGES, nullptr);
  if (!current) return false;
  const std::string messages_locale = current;
  if (messages_locale.starts_with("zh_CN")) return true;  // GTK speaks Chinese already
  const char* gtk_dir = bindtextdomain(kGtkDomain, nullptr);
  if (!gtk_dir) return false;
  const std::string gtk_locale_dir = gtk_dir;
  GCharPtr catalogue(g_build_filename(gtk_locale_dir.c_str(), "zh_CN", "LC_MESSAGES", "gtk30.mo", nullptr));
  if (!g_file_test(catalogue.get(), G_FILE_TEST_IS_REGULAR)) return false;

  // gettext translates nothing under the C locale. C.UTF-8 has the same
  // messages category and no catalogue of any domain, so after the switch
  // only GTK's, bound below, finds one; the system's error texts stay as
  // they were. With LANGUAGE set, the switch would let that list reach every
  // domain: then GTK keeps the locale's texts. (Still start-up: no other
  // thread looks up a text or the locale yet.)
  const bool c_locale = messages_locale == "C" || messages_locale == "POSIX";
  if (c_locale) {
    const char* language = g_getenv("LANGUAGE");
    if (language && *language) return false;
    if (!setlocale(LC_MESSAGES, "C.UTF-8")) return false;
  }
  const std::vector<std::string> names = names_gettext_tries(setlocale(LC_MESSAGES, nullptr));

  // gettext reads <folder>/<name>/LC_MESSAGES/gtk30.mo for the first name
  // it finds: a private folder where every name it tries is GTK's zh_CN
  // catalogue. GTK's domain alone is bound to it, so no other library's or
  // program's texts change, and neither do number or date formats. The
  // catalogue is read on the first lookup and kept for the process's life,
  // so the folder goes again at once.
  bool bound = false;
  if (GCharPtr folder{g_dir_make_tmp("vrel-office-gtk-texts-XXXXXX", nullptr)}) {
    auto entry = [&](const std::string& name) {
      return take_string(g_build_filename(folder.get(), name.c_str(), "LC_MESSAGES", nullptr));
    };
    bool made = false;
    for (const std::string& name : names) {
      const std::string dir = entry(name);
      if (g_mkdir_with_parents(dir.c_str(), 0700) == 0 && symlink(catalogue.get(), (dir + "/gtk30.mo").c_str()) == 0)
        made = true;
    }
    if (made && bindtextdomain(kGtkDomain, folder.get())) {
      static constexpr const char* kProbe = "Other Locations";
      bound = std::strcmp(dgettext(kGtkDomain, kProbe), kProbe) != 0;
      if (!bound) bindtextdomain(kGtkDomain, gtk_locale_dir.c_str());
    }
    for (const std::string& name : names) {
      const std::string dir = entry(name);
      unlink((dir + "/gtk30.mo").c_str());
      rmdir(dir.c_str());
      rmdir(take_string(g_path_get_dirname(dir.c_str())).c_str());
    }
    rmdir(folder.get());
  }
  if (!bound && c_locale) setlocale(LC_MESSAGES, messages_locale.c_str());
  return bound;
}

}  // namespace vrel::platform::linux_backend
