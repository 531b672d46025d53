#pragma once
// What the Linux window shell's files share: the one window's state and the
// helpers that cross between the transport, the window layer's effects and
// the window itself. The bridge's rules are not here: the router handed in
// through ShellHooks decides every call. Window thread only, unless said
// otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bridge_router.hpp"
#include "platform/window_shell.hpp"

namespace vrel::platform::linux_backend {

// Shared by the window and everything that may outlive it (replies, links).
struct ViewLife {
  std::atomic<bool> alive{true};
};

struct Shell final : WindowActions {
  WindowSpec spec;
  ShellHooks hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<ViewLife> life = std::make_shared<ViewLife>();
  std::shared_ptr<PageLink> page;
  // The question whether to stop waiting for a page that does not answer,
  // while it is shown.
  GtkWidget* unresponsive_question = nullptr;
  // A press the page has not answered for a few seconds: the page counts as
  // not answering, as when WebKit says so (window_shell_linux.cpp).
  bool press_unanswered = false;
  // The web process ended twice in a short while and the page was left
  // ended: the window keeps the window manager's frame until a page loads.
  bool page_ended = false;
  bool destroying = false;

  // The window layer's effects (window_commands_linux.cpp).
  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void start_dragging() override;
  void destroy() override;
  void destroy_after_reply() override;
  void show_open_dialog(OpenDialogRequest request, std::function<void(std::optional<std::string>)> chosen) override;
  void run_in_page(std::string script, std::function<void(bool value)> on_run) override;
  void load_page_again() override;
  bool web_process_responsive() const override;
  void ask_whether_to_stop_waiting() override;
  void dismiss_stop_waiting_question() override;
};

// The one window; lives until the process ends.
extern Shell* g_shell;

// Any thread.
void log_line(const std::string& text);

// Every GTK, GLib and WebKit callback runs its C++ inside one of these. An
// exception must never unwind into their C frames: that ends the process,
// and with it every open document's unsaved changes. A failure is logged
// (where it happened and the exception's own text, never page content) and
// the callback returns `fallback`; the program goes on. Any thread.
void log_callback_failure(const char* where, const char* what) noexcept;

template <class Body>
void keep_exceptions_in(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    log_callback_failure(where, e.what());
  } catch (...) {
    log_callback_failure(where, nullptr);
  }
}

template <class Value, class Body>
Value keep_exceptions_in(const char* where, Value fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    log_callback_failure(where, e.what());
  } catch (...) {
    log_callback_failure(where, nullptr);
  }
  return fallback;
}
std::shared_ptr<PageLink> make_page_link(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label);

// The transport (bridge_transport_linux.cpp).
void on_app_request(WebKitURISchemeRequest* request, gpointer);
// Takes the page half's script messages; before the view is made.
void listen_for_script_messages(WebKitUserContentManager* content);

// What GTK takes from the desktop (gtk_environment_linux.cpp). Before GTK
// starts, on the one thread that reads the environment: with no session bus
// to reach, GTK's settings are kept in memory (GSETTINGS_BACKEND, unless the
// user set it) instead of failing to reach dconf on every write.
void keep_settings_in_memory_without_a_session_bus();
// Once GTK has started: GTK's own texts (the file chooser's) in Chinese from
// its zh_CN catalogue, leaving every other domain, category and the
// environment as they were. False where that cannot be done (no catalogue,
// or the C locale with LANGUAGE set); GTK then speaks the locale's language.
bool use_chinese_gtk_texts();

// A refused navigation's address as the log names it (window_shell_linux.cpp):
// scheme, host and path of an address with a host; of one without (data:,
// javascript:, about:, blob:), only the scheme, and a data: address's media
// type. Escaped and cut to a short line. Any thread.
std::string navigation_target_for_log(const char* uri);

// The memory pressure settings of the web process (web_memory_linux.cpp):
// WebKit's limit in MiB and its thresholds as fractions of it.
struct WebMemoryPressure {
  unsigned limit_mib = 0;
  double conservative = 0;
  double strict = 0;
  double kill = 0;  // 0: never ended for its size
  double poll_seconds = 0;
};
WebMemoryPressure web_memory_pressure(std::uint64_t physical_bytes);
// The machine's memory; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// Ends the window, and with it the event loop; once (window_commands_linux.cpp).
void destroy_window(Shell* shell);

// Loads `uri` as the host's own load, the one kind of navigation the web
// view lets through (window_shell_linux.cpp).
void start_host_load(WebKitWebView* view, const std::string& uri);

// Leaving (app_exit_linux.cpp): after the event loop, ends the process as
// leave_application asked (status 0 when nothing asked).
[[noreturn]] void finish_after_event_loop();

}  // namespace vrel::platform::linux_backend
