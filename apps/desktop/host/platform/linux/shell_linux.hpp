#pragma once
// What the Linux window shell's files share: the one window's state and the
// helpers that cross between the transport, the window layer's commands and
// the window itself. Window thread only, unless said otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "platform/window_shell.hpp"

namespace vrel::platform::linux_backend {

// The page half of the bridge (page_bridge.js), compiled in.
extern const std::string_view kPageBridgeScript;

inline constexpr std::string_view kIpcPrefix = "/ipc/";
inline constexpr std::string_view kKeyHeader = "x-vrel-ipc-key";
inline constexpr std::string_view kCloseRequested = "close-requested";
// A close request the page has not taken within this time counts as
// unanswered: a second close from the window manager then asks the user
// whether to keep waiting or to close anyway.
inline constexpr gint64 kPageAnswerTimeoutUs = 3 * G_USEC_PER_SEC;
// The largest body of a call when the application sets no limit of its own.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t(1) << 20;

// Shared by the window and everything that may outlive it (replies, links).
struct ViewLife {
  std::atomic<bool> alive{true};
};

struct Shell {
  WindowSpec spec;
  ShellHooks hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<ViewLife> life = std::make_shared<ViewLife>();
  std::shared_ptr<PageLink> page;
  std::string key;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  std::uint64_t next_listener = 1;
  bool web_process_gone = false;
  // When the oldest close request still unconfirmed by the page was sent.
  gint64 close_unanswered_since = 0;
  // The question whether to stop waiting for a page that does not answer,
  // while it is shown.
  GtkWidget* unresponsive_question = nullptr;
  bool destroying = false;
};

// The one window; lives until the process ends.
extern Shell* g_shell;

// Any thread.
void log_line(const std::string& text);
std::string json_text(const std::string& text);
std::string random_key();
std::shared_ptr<PageLink> make_page_link(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label);

// The transport (bridge_transport_linux.cpp).
void on_app_request(WebKitURISchemeRequest* request, gpointer);

// The window layer (window_commands_linux.cpp).
void run_window_command(Shell* shell, const std::string& name, const nlohmann::json& args, ReplyFn reply);
void request_close(Shell* shell, bool from_window_manager);
void destroy_window(Shell* shell);

// Leaving (app_exit_linux.cpp): after the event loop, ends the process as
// leave_application asked (status 0 when nothing asked).
[[noreturn]] void finish_after_event_loop();

}  // namespace vrel::platform::linux_backend
