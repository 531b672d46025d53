// The window shell on GTK 3 + WebKitGTK 4.1: the event loop, the one window
// with its web view, and what the web view may do (navigation, new windows,
// dropped files, automation).
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform {

using namespace linux_backend;

namespace {

// ---- web view policy ----

bool is_app_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/");
}

// The application is one page and never navigates. A script that reloads
// the page, sends it to any address (the application's own included),
// submits a form to it, refreshes it by a meta tag or opens an address in
// its place would drop every open document with its unsaved work, and
// WebKit gives the page no event it could refuse for most of these. So the
// host decides: every navigation is refused except a load the host starts
// itself (the page's first load, and its load again after the web process
// ended), which only the host can mark. Frames inside the page are not told
// apart from the page's own here; the application makes none, so they load
// nothing either.
std::optional<std::string> g_host_load;

}  // namespace

void linux_backend::start_host_load(WebKitWebView* view, const std::string& uri) {
  g_host_load = uri;
  webkit_web_view_load_uri(view, uri.c_str());
}


// Where a refused navigation was sent, for the log: scheme, host and path
// only (a query or fragment may carry what the page holds); of an address
// without a host (data:, javascript:, blob:, about:, file:///), whose path is
// all payload, only the scheme, and for data: its media type. Control and
// non-ASCII bytes are escaped and the whole cut short.
std::string linux_backend::navigation_target_for_log(const char* uri) {
  constexpr std::size_t kLogged = 160;
  GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr);
  std::string target;
  if (!parsed) {
    target = "an address that does not parse";
  } else {
    const std::string scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    if (host && *host) {
      target = scheme + "://" + host + g_uri_get_path(parsed.get());
    } else {
      target = scheme + ":";
      if (g_ascii_strcasecmp(scheme.c_str(), "data") == 0) {
        // data:[<type>/<subtype>][;parameters][;base64],<payload>: the type
        // when it has that form, nothing of the rest.
        const std::string_view path = g_uri_get_path(parsed.get());
        const auto is_name_char = [](char c) {
          return g_ascii_isalnum(c) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
        };
        std::size_t slash = 0;
        while (slash < path.size() && is_name_char(path[slash])) ++slash;
        std::size_t end = slash + 1;
        while (end < path.size() && is_name_char(path[end])) ++end;
        const bool media_type = slash > 0 && slash < path.size() && path[slash] == '/' && end > slash + 1 &&
                                (end == path.size() || path[end] == ';' || path[end] == ',');
        if (media_type) target.append(path.substr(0, end));
      }
    }
  }
  std::string out;
  for (const char c : target) {
    if (out.size() >= kLogged) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (g_host_load && uri && *g_host_load == uri) {
        g_host_load.reset();
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      // Decided already: a failure to log must not decide it twice.
      keep_exceptions_in("logging a refused navigation",
                         [uri] { log_line("refused a navigation of the page to " + navigation_target_for_log(uri)); });
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  const std::optional<gboolean> decided = keep_exceptions_in(
      "a navigation's decision", std::optional<gboolean>(),
      [&] { return std::optional<gboolean>(decide_policy(decision, type)); });
  if (decided) return *decided;
  // Left undecided by a failure: refused, never let through.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The web engine's own context menu (Back, Forward, Stop, Reload; in a field
// its editing items and input methods) is never shown: the application draws
// its own where it offers one. The page half refuses the page's contextmenu
// events after the page's listeners, so WebKit asks here only when a page
// script kept that refusal from running; refused here, the press's release
// does not reach the page, which beats a menu that reloads the page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Files dragged in from outside are refused; drags inside the page go on.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context)) return FALSE;
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void page_answering_changed();

// A web process that ended took the page with it. The host loads the
// application again rather than leave a window without page or title bar,
// and the page that comes back opens every document again from its session
// (with the confirmed changes the host kept for it). A page whose process
// ends again soon after is not started over and over: the window gets its
// frame back, since the dead page's title bar answers nothing, and the user
// is asked whether to close or to load the page once more. Soon is while the
// page loaded again is still loading (on a busy machine that alone may take
// longer than the wait), and this long after its load finished.
constexpr gint64 kLoadAgainAfterUs = 30 * G_USEC_PER_SEC;
gint64 g_loaded_again_at_us = 0;
bool g_loading_again = false;

enum PageEndedAnswer { kClose = 1, kLoadAgain = 2 };

void load_application_again(WebKitWebView* view) {
  g_loaded_again_at_us = g_get_monotonic_time();
  g_loading_again = true;
  log_line("loading the application's page again");
  start_host_load(view, g_shell->spec.url);
}

void on_page_ended_answer(GtkDialog* dialog, gint response, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!g_shell || g_shell->destroying) return;
  keep_exceptions_in("the answer to the page's ends", [response] {
    if (response == kLoadAgain) {
      log_line("loading the page again at the user's request");
      load_application_again(g_shell->view);
    } else {
      log_line("closing after the page's ends at the user's request");
      destroy_window(g_shell);
    }
  });
}

void tell_page_ended_again() {
  g_shell->page_ended = true;
  page_answering_changed();
  static constexpr const char* kTitle = "Vrel Office 页面意外结束";
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_shell->window),
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", "页面连续意外结束，已停止重新加载。");
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "“重新加载”会再次打开应用页面和所有文档；“关闭”会退出 Vrel Office，尚未保存的更改将丢失。");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", kClose);
  GtkWidget* again = gtk_dialog_add_button(GTK_DIALOG(dialog), "重新加载", kLoadAgain);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kLoadAgain);
  g_signal_connect(dialog, "response", G_CALLBACK(on_page_ended_answer), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(again);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  keep_exceptions_in("the web process's end", [view, reason] {
    log_line("the web process ended");
    if (!g_shell) return;
    g_shell->hooks.router->web_process_ended();
    if (g_shell->destroying || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const gint64 now = g_get_monotonic_time();
    if (g_loading_again || (g_loaded_again_at_us != 0 && now - g_loaded_again_at_us < kLoadAgainAfterUs)) {
      g_loading_again = false;
      log_line("the web process ended again soon after the page was loaded again; leaving it ended");
      tell_page_ended_again();
      return;
    }
    load_application_again(view);
  });
}

// A page that stops answering (a document whose load holds the page thread)
// leaves the page's own title bar dead. Until it answers again the window
// manager's frame stands in for it, so the window can still be moved,
// minimised, maximised and closed; a close goes to the page as always. After
// a while the host asks, as it does for an unanswered close: waiting keeps
// every document's unsaved work (the page ends a load that held it that long
// once it runs again); closing anyway loses it, and the question says so.
constexpr guint kUnresponsiveAskAfterSeconds = 15;
guint g_unresponsive_timer = 0;

// WebKit times the page's answers to keys, not to pointer presses, and a
// press on the dead title bar is what a user tries first: each press that
// finds no probe under way sends the page an empty script, and an answer
// later than this counts as the page not answering.
constexpr guint kPressAnswerSeconds = 3;
struct PressProbe {
  bool pending = false;
  guint timer = 0;
};
PressProbe g_press_probe;

// Whether the page answers changed, by WebKit's word or by a press.
void page_answering_changed() {
  const bool answering = g_shell->web_process_responsive();
  if (!g_shell->spec.decorated && !g_shell->destroying)
    gtk_window_set_decorated(GTK_WINDOW(g_shell->window), answering && !g_shell->page_ended ? FALSE : TRUE);
  if (answering) {
    if (g_unresponsive_timer != 0) g_source_remove(g_unresponsive_timer);
    g_unresponsive_timer = 0;
    g_shell->dismiss_stop_waiting_question();
    return;
  }
  if (g_unresponsive_timer != 0) return;  // already waiting to ask
  g_unresponsive_timer = g_timeout_add_seconds(kUnresponsiveAskAfterSeconds, +[](gpointer) -> gboolean {
    g_unresponsive_timer = 0;
    keep_exceptions_in("asking whether to wait", [] {
      if (g_shell && !g_shell->destroying && !g_shell->web_process_responsive()) g_shell->ask_whether_to_stop_waiting();
    });
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (!g_shell) return;
  keep_exceptions_in("a change of the page's answering", [view] {
    log_line(webkit_web_view_get_is_web_process_responsive(view) ? "the page answers again"
                                                                  : "the page stopped answering");
    page_answering_changed();
  });
}

void on_press_answered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;  // a page replaced or gone answers too
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
  GErrorPtr owned(error);
  g_press_probe.pending = false;
  if (g_press_probe.timer != 0) g_source_remove(g_press_probe.timer);
  g_press_probe.timer = 0;
  if (!g_shell || !g_shell->press_unanswered) return;
  g_shell->press_unanswered = false;
  keep_exceptions_in("the page's answer to a press", [] {
    log_line("the page answers a press again");
    page_answering_changed();
  });
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton*, gpointer) {
  if (!g_shell || g_press_probe.pending) return FALSE;
  g_press_probe.pending = true;
  g_press_probe.timer = g_timeout_add_seconds(kPressAnswerSeconds, +[](gpointer) -> gboolean {
    g_press_probe.timer = 0;
    if (g_shell) {
      g_shell->press_unanswered = true;
      keep_exceptions_in("a press left unanswered", [] {
        log_line("the page did not answer a press");
        page_answering_changed();
      });
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
  // The view outlives every call here: it goes only with the process.
  webkit_web_view_evaluate_javascript(g_shell->view, "0", 1, nullptr, nullptr, nullptr, on_press_answered, nullptr);
  return FALSE;  // the press goes on to the page
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event) {
  if (!g_shell) return;
  if (event == WEBKIT_LOAD_COMMITTED && !is_app_page_uri(webkit_web_view_get_uri(view))) {
    // Should anything but the application still take the page's frame, the
    // application comes back rather than leaving an empty window.
    log_line("the application's page was replaced; loading it again");
    start_host_load(view, g_shell->spec.url);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old page's listeners are gone with it.
    g_shell->hooks.router->page_replaced();
    if (g_shell->page_ended) {
      g_shell->page_ended = false;
      page_answering_changed();
    }
  } else if (event == WEBKIT_LOAD_FINISHED && g_loading_again) {
    g_loading_again = false;
    g_loaded_again_at_us = g_get_monotonic_time();
  }
  if (event == WEBKIT_LOAD_FINISHED && g_shell->spec.automation) {
    log_line("page loaded at " + std::to_string(g_get_real_time() / 1000) + " ms " +
             std::string(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : ""));
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  keep_exceptions_in("a change of the page's load", [&] { load_changed(view, event); });
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  keep_exceptions_in("a close from the window manager", [] {
    if (g_shell && !g_shell->destroying) g_shell->hooks.router->request_close_from_window_manager();
  });
  return TRUE;  // the window goes only through destroy_window
}

void on_window_destroy(GtkWidget*, gpointer) {
  if (!g_shell) return;
  g_shell->life->alive = false;
  g_shell->destroying = true;
  gtk_main_quit();
}

// Automation: WebKitWebDriver drives the one existing view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_shell ? g_shell->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

void on_view_close(WebKitWebView*, gpointer) {
  keep_exceptions_in("the view's close", [] {
    if (g_shell) destroy_window(g_shell);
  });
}

std::string data_dir(const char* base, const std::string& identifier) {
  return take_string(g_build_filename(base, identifier.c_str(), nullptr));
}

}  // namespace

void exit_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

Result<void, std::string> init_event_loop() {
  keep_settings_in_memory_without_a_session_bus();
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    GErrorPtr owned(error);
    return unexpected(std::string(owned ? owned->message : "cannot open the display"));
  }
  use_chinese_gtk_texts();
  return {};
}

void run_event_loop(std::function<void()> on_ready) {
  auto* ready = new std::function<void()>(std::move(on_ready));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer p) -> gboolean {
        // Start-up that fails here leaves no usable program: it ends, saying why.
        const bool started = keep_exceptions_in("starting Vrel Office", false, [p] {
          (*static_cast<std::function<void()>*>(p))();
          return true;
        });
        if (!started) {
          std::fprintf(stderr, "failed to run Vrel Office\n");
          exit_process(1);
        }
        return G_SOURCE_REMOVE;
      },
      ready, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  gtk_main();
  finish_after_event_loop();
}

namespace {

// The web context: the per-user data folders, the page's own scheme and,
// with --automation, WebDriver's way in.
WebKitWebContext* make_context(const WindowSpec& spec) {
  std::string data = data_dir(g_get_user_data_dir(), spec.data_identifier);
  std::string cache = data_dir(g_get_user_cache_dir(), spec.data_identifier);
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  const std::uint64_t physical = physical_memory_bytes();
  if (physical > 0) {
    const WebMemoryPressure chosen = web_memory_pressure(physical);
    webkit_memory_pressure_settings_set_memory_limit(pressure, chosen.limit_mib);
    // Strict first: WebKit refuses a conservative threshold above the strict one.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, chosen.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, chosen.conservative);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, chosen.kill);
    webkit_memory_pressure_settings_set_poll_interval(pressure, chosen.poll_seconds);
    if (spec.automation)
      log_line("web process memory limit " + std::to_string(chosen.limit_mib) + " MiB, conservative from " +
               std::to_string(chosen.conservative) + ", strict from " + std::to_string(chosen.strict));
  }
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  if (spec.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  return context;
}

// The scripts every document of the top frame starts with: the bridge's page
// half first, then the application's, each only on the application's origin.
GObjectPtr<WebKitUserContentManager> make_scripts(const WindowSpec& spec, const BridgeRouter& router) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  listen_for_script_messages(content.get());
  std::vector<std::string> scripts{router.page_script()};
  for (const std::string& extra : spec.start_scripts)
    scripts.push_back("if (location.protocol === 'app:' && location.host === 'localhost') {\n" + extra + "\n}");
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  return content;
}

// The web view and what it may do: navigation, new windows, dropped files.
WebKitWebView* make_view(const WindowSpec& spec, WebKitWebContext* context, WebKitUserContentManager* content) {
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                              "is-controlled-by-automation", spec.automation ? TRUE : FALSE, nullptr));
  if (!widget) return nullptr;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  GdkRGBA background{spec.background.r / 255.0, spec.background.g / 255.0, spec.background.b / 255.0,
                     spec.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Driven by WebDriver, the page's console goes to the program's output: a
  // page that came back after its web process ended is no longer WebDriver's
  // (its session ends with the process), and tells what it did there only.
  if (spec.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (spec.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  return view;
}

// The program's own GTK parts (the file chooser, the native question, the
// stand-in frame) follow the window's theme, not the desktop's: a desktop
// that prefers dark, or names a dark variant as its theme ("Adwaita-dark"),
// still gets a light dialog from a light window. GTK_THEME, set by hand, is
// left to win.
void apply_theme(const std::string& theme) {
  if (theme != "light" && theme != "dark") return;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const bool dark = theme == "dark";
  if (!dark) {
    gchar* current = nullptr;
    g_object_get(settings, "gtk-theme-name", &current, nullptr);
    std::string name = take_string(current);
    constexpr std::string_view kDarkSuffix = "-dark";
    if (name.size() > kDarkSuffix.size() && name.ends_with(kDarkSuffix)) {
      name.resize(name.size() - kDarkSuffix.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
    }
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// What the window manager may do with the window (its frame's buttons, while
// it shows one): everything but what the settings leave out.
void allow_window_functions(GtkWidget* window, const WindowSpec& spec) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native) return;
  int left_out = 0;
  if (!spec.resizable) left_out |= GDK_FUNC_RESIZE;
  if (!spec.minimizable) left_out |= GDK_FUNC_MINIMIZE;
  if (!spec.maximizable) left_out |= GDK_FUNC_MAXIMIZE;
  if (!spec.closable) left_out |= GDK_FUNC_CLOSE;
  // Everything allowed is the window manager's default: no hint is set, so
  // the window's hints say only that it has no decorations. GDK_FUNC_ALL
  // with other bits means all but those.
  if (left_out != 0) gdk_window_set_functions(native, GdkWMFunction(GDK_FUNC_ALL | left_out));
}

// The top-level window around the view: title, size, background, icon.
GtkWidget* make_window(const WindowSpec& spec, WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), spec.closable ? TRUE : FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", spec.background.r, spec.background.g,
                spec.background.b);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (spec.icon_size > 0 && spec.icon_rgba.size() == static_cast<std::size_t>(spec.icon_size * spec.icon_size * 4)) {
    GBytesPtr pixels(g_bytes_new_static(spec.icon_rgba.data(), spec.icon_rgba.size()));
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size,
                                                         spec.icon_size, spec.icon_size * 4));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return window;
}

}  // namespace

Result<void, std::string> create_window(const WindowSpec& spec, ShellHooks hooks) {
  if (g_shell) return unexpected(std::string("the window ") + spec.label + " exists already");
  if (!hooks.router) return unexpected(std::string("no bridge router for the window ") + spec.label);
  auto shell = std::make_unique<Shell>();
  shell->spec = spec;
  shell->hooks = std::move(hooks);
  apply_theme(spec.theme);
  shell->context = make_context(spec);
  GObjectPtr<WebKitUserContentManager> content = make_scripts(spec, *shell->hooks.router);
  shell->view = make_view(spec, shell->context, content.get());
  if (!shell->view) return unexpected(std::string("the web view could not be created"));
  shell->window = make_window(spec, shell->view);
  shell->page = make_page_link(shell->life, shell->view, spec.label);
  shell->hooks.router->attach(*shell, shell->page);

  g_shell = shell.release();  // lives until the process ends
  gtk_widget_show_all(g_shell->window);
  allow_window_functions(g_shell->window, spec);
  gtk_widget_grab_focus(GTK_WIDGET(g_shell->view));
  start_host_load(g_shell->view, spec.url);
  if (spec.automation) log_line("window " + spec.label + " created");
  return {};
}

}  // namespace vrel::platform
