// The window shell on GTK 3 + WebKitGTK 4.1: one window with one web view,
// the "app" scheme that serves the page and carries the command bridge, and
// the window layer's own commands.
#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/window_shell.hpp"

namespace vrel::platform {
namespace linux_backend {
extern const std::string_view kPageBridgeScript;
}

namespace {

using nlohmann::json;

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kKeyHeader = "x-vrel-ipc-key";
constexpr std::string_view kCloseRequested = "close-requested";
// A close request the page has not taken within this time counts as
// unanswered: a second close from the window manager then closes anyway.
constexpr gint64 kPageAnswerTimeoutUs = 3 * G_USEC_PER_SEC;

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
  bool destroying = false;
};

Shell* g_shell = nullptr;

void log_line(const std::string& text) { std::fprintf(stderr, "vrel-office: %s\n", text.c_str()); }

std::string random_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string json_text(const std::string& text) { return json(text).dump(); }

class WebViewPageLink final : public PageLink {
 public:
  WebViewPageLink(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label)
      : life_(std::move(life)), view_(view), label_(std::move(label)) {}

  void evaluate(std::string script) override {
    post_to_window_thread([life = life_, view = view_, script = std::move(script)] {
      if (!life->alive) return;
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
  bool alive() const override { return life_->alive; }
  std::string window_label() const override { return label_; }

 private:
  std::shared_ptr<ViewLife> life_;
  WebKitWebView* view_;
  std::string label_;
};

// ---- scheme responses (window thread) ----

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const char* media_type, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page sees Content-Type only when it is in the header set as well.
  soup_message_headers_append(headers, "Content-Type", media_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_reply(WebKitURISchemeRequest* request, CommandReply reply) {
  GBytes* bytes;
  const char* type;
  int status = 200;
  if (reply.kind == CommandReply::Kind::bytes) {
    auto* data = new std::vector<std::uint8_t>(std::move(reply.bytes));
    bytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                       [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
    type = "application/octet-stream";
  } else {
    if (reply.kind == CommandReply::Kind::error) status = 400;
    auto* text = new std::string(std::move(reply.json));
    bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                       [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    type = "application/json";
  }
  finish_with_bytes(request, status, type, bytes);
  g_bytes_unref(bytes);
}

// Holds one page call until it is answered. The request is referenced and
// released only on the window thread; an unanswered call is finished with an
// error when the last copy of its ReplyFn goes away, so the page never waits
// forever.
struct PendingCall {
  WebKitURISchemeRequest* request;
  std::shared_ptr<ViewLife> life;
  std::string name;
  std::atomic<bool> answered{false};

  ~PendingCall() {
    post_to_window_thread([request = request, life = life, name = name, answered = answered.load()] {
      if (!answered && life->alive)
        finish_reply(request, CommandReply::error(json_text("command " + name + " was not answered")));
      g_object_unref(request);
    });
  }
};

ReplyFn make_reply(WebKitURISchemeRequest* request, std::shared_ptr<ViewLife> life, std::string name) {
  auto pending = std::make_shared<PendingCall>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->life = std::move(life);
  pending->name = std::move(name);
  return [pending](CommandReply reply) {
    if (pending->answered.exchange(true)) return;
    g_object_ref(pending->request);
    post_to_window_thread([request = pending->request, life = pending->life, reply = std::move(reply)]() mutable {
      // A reply for a web view that is gone is dropped.
      if (life->alive) finish_reply(request, std::move(reply));
      g_object_unref(request);
    });
  };
}

// ---- the window layer ----

void emit_event(Shell* shell, std::string_view name, const std::string& payload_json, bool track_answer);

void destroy_window(Shell* shell) {
  if (shell->destroying) return;
  shell->destroying = true;
  gtk_widget_destroy(shell->window);
}

// A close request, from the page ("window|close") or the window manager.
void request_close(Shell* shell, bool from_window_manager) {
  auto it = shell->listeners.find(kCloseRequested);
  bool listened = it != shell->listeners.end() && !it->second.empty();
  bool page_answers = !shell->web_process_gone && webkit_web_view_get_is_web_process_responsive(shell->view);
  if (!listened || !page_answers) {
    destroy_window(shell);
    return;
  }
  gint64 now = g_get_monotonic_time();
  if (from_window_manager && shell->close_unanswered_since != 0 &&
      now - shell->close_unanswered_since > kPageAnswerTimeoutUs) {
    log_line("the page did not take the close request; closing");
    destroy_window(shell);
    return;
  }
  emit_event(shell, kCloseRequested, "null", true);
}

void on_event_delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    g_error_free(error);
    return;
  }
  if (g_shell) g_shell->close_unanswered_since = 0;
}

void emit_event(Shell* shell, std::string_view name, const std::string& payload_json, bool track_answer) {
  std::string script = "window.__VREL_IPC__ && window.__VREL_IPC__.__event(" + json(std::string(name)).dump() + ", " +
                       payload_json + ");";
  if (track_answer && shell->close_unanswered_since == 0) shell->close_unanswered_since = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(shell->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, track_answer ? on_event_delivered : nullptr, nullptr);
}

void start_dragging(Shell* shell) {
  GdkDisplay* display = gtk_widget_get_display(shell->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  gtk_window_begin_move_drag(GTK_WINDOW(shell->window), 1, x, y, time ? time : GDK_CURRENT_TIME);
}

// "*.docx" also matches "*.DOCX": GTK 3 compares patterns case-sensitively.
std::string case_blind_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '?';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void show_open_dialog(Shell* shell, const json& args, ReplyFn reply) {
  std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(shell->window),
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL, "打开",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const json& filter : args["filters"]) {
      if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) continue;
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      if (filter.contains("name") && filter["name"].is_string())
        gtk_file_filter_set_name(gtk_filter, filter["name"].get<std::string>().c_str());
      for (const json& extension : filter["extensions"])
        if (extension.is_string()) gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
  }
  auto* held = new ReplyFn(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* reply = static_cast<ReplyFn*>(data);
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
          if (path) answer = json(std::string(path)).dump();
          g_free(path);
        }
        (*reply)(CommandReply::value(answer));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<ReplyFn*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

// The window layer's commands that this shell carries out. Granted names not
// listed here are refused as unavailable.
void run_window_command(Shell* shell, const std::string& name, const json& args, ReplyFn reply) {
  GtkWindow* window = GTK_WINDOW(shell->window);
  auto done = [&] { reply(CommandReply::value("null")); };
  if (name == "window|minimize") {
    gtk_window_iconify(window);
    done();
  } else if (name == "window|toggle_maximize" || name == "window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    done();
  } else if (name == "window|is_maximized") {
    reply(CommandReply::value(gtk_window_is_maximized(window) ? "true" : "false"));
  } else if (name == "window|close") {
    done();
    request_close(shell, false);
  } else if (name == "window|destroy") {
    done();
    // Let the reply go out before the window and the process end.
    g_idle_add(+[](gpointer) -> gboolean {
      if (g_shell) destroy_window(g_shell);
      return G_SOURCE_REMOVE;
    }, nullptr);
  } else if (name == "window|start_dragging") {
    start_dragging(shell);
    done();
  } else if (name == "event|listen" || name == "event|unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) {
      reply(CommandReply::error(json_text("command " + name + " missing required key event")));
      return;
    }
    std::string event = args["event"];
    if (name == "event|listen") {
      std::uint64_t id = shell->next_listener++;
      shell->listeners[event].insert(id);
      reply(CommandReply::value(std::to_string(id)));
    } else {
      if (args.contains("id") && args["id"].is_number_unsigned()) shell->listeners[event].erase(args["id"].get<std::uint64_t>());
      done();
    }
  } else if (name == "dialog|open") {
    show_open_dialog(shell, args, std::move(reply));
  } else {
    reply(CommandReply::error(json_text("command " + name + " is not available")));
  }
}

// ---- the scheme ----

struct IncomingCall {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::vector<std::pair<std::string, std::string>> read_headers(WebKitURISchemeRequest* request) {
  std::vector<std::pair<std::string, std::string>> headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      +[](const char* name, const char* value, gpointer data) {
        auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
        gchar* lower = g_ascii_strdown(name, -1);
        std::string key(lower);
        g_free(lower);
        for (const auto& [existing, _] : *out)
          if (existing == key) return;  // the first of repeated headers counts
        out->emplace_back(std::move(key), value ? value : "");
      },
      &headers);
  return headers;
}

bool read_body(WebKitURISchemeRequest* request, std::size_t expected_size, std::vector<std::uint8_t>& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return true;
  // Saves of large documents: one allocation instead of doubling.
  constexpr std::size_t kMaxReserve = std::size_t(1) << 30;
  body.reserve(std::min(expected_size, kMaxReserve));
  bool ok = true;
  std::uint8_t buffer[65536];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (got < 0) {
      if (error) g_error_free(error);
      ok = false;
      break;
    }
    if (got == 0) break;
    body.insert(body.end(), buffer, buffer + got);
  }
  g_object_unref(stream);
  return ok;
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

// Drops a call that is not the page's own; logs its name, never its content.
void drop_call(WebKitURISchemeRequest* request, const std::string& name, const char* why) {
  log_line("dropped a call to " + name + " (" + why + ")");
  finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused");
}

void handle_call(Shell* shell, WebKitURISchemeRequest* request, std::string_view path) {
  gchar* unescaped = g_uri_unescape_string(std::string(path.substr(kIpcPrefix.size())).c_str(), nullptr);
  std::string name = unescaped ? unescaped : "";
  g_free(unescaped);
  if (name.empty()) {
    drop_call(request, "(no name)", "malformed name");
    return;
  }
  if (webkit_uri_scheme_request_get_web_view(request) != shell->view || !shell->life->alive) {
    drop_call(request, name, "not the application's web view");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    drop_call(request, name, "not a POST");
    return;
  }
  auto headers = read_headers(request);
  const std::string* key = find_header(headers, kKeyHeader);
  if (!key || key->size() != shell->key.size() || CRYPTO_memcmp(key->data(), shell->key.data(), key->size()) != 0) {
    drop_call(request, name, "without the page's key");
    return;
  }
  const std::string* origin = find_header(headers, "origin");
  if (origin && *origin != kAppOrigin) {
    drop_call(request, name, "from another origin");
    return;
  }

  CommandCall call;
  call.name = name;
  std::size_t expected_size = 0;
  if (const std::string* length = find_header(headers, "content-length"))
    expected_size = static_cast<std::size_t>(g_ascii_strtoull(length->c_str(), nullptr, 10));
  if (!read_body(request, expected_size, call.body)) {
    finish_reply(request, CommandReply::error(json_text("the body of " + name + " could not be read")));
    return;
  }
  const std::string* type = find_header(headers, "content-type");
  call.json_body = !type ? true : std::string_view(*type).starts_with("application/json");
  // The key is the bridge's business; commands never see it.
  std::erase_if(headers, [](const auto& h) { return h.first == kKeyHeader; });
  call.headers = std::move(headers);
  call.page = shell->page;
  ReplyFn reply = make_reply(request, shell->life, name);

  if (name.find('|') == std::string::npos) {
    shell->hooks.dispatch(std::move(call), std::move(reply));
    return;
  }
  if (!shell->hooks.granted || !shell->hooks.granted(shell->spec.label, name)) {
    reply(CommandReply::error(json_text("command " + name + " is not allowed")));
    return;
  }
  json args = json::object();
  if (call.json_body && !call.body.empty()) {
    args = json::parse(call.body.begin(), call.body.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      reply(CommandReply::error(json_text("command " + name + " expects a JSON record of arguments")));
      return;
    }
  }
  run_window_command(shell, name, args, std::move(reply));
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  Shell* shell = g_shell;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (!shell || host != "localhost") {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + std::string(uri ? uri : ""));
    return;
  }
  if (std::string_view(path).starts_with(kIpcPrefix)) {
    handle_call(shell, request, path);
    return;
  }
  SchemeResponse response = shell->hooks.serve(path);
  if (response.status != 200) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, response.error_text);
    return;
  }
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  finish_with_bytes(request, 200, response.media_type.c_str(), bytes);
  g_bytes_unref(bytes);
}

// ---- web view policy ----

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // about:blank and about:srcdoc frames hold no outside content.
  return u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/") || u == "about:blank" || u == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_app_uri(uri)) return FALSE;
      log_line("refused a navigation away from the application");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  log_line("the web process ended");
  if (g_shell) g_shell->web_process_gone = true;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (!g_shell) return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old page's listeners are gone with it.
    g_shell->listeners.clear();
    g_shell->web_process_gone = false;
    g_shell->close_unanswered_since = 0;
  } else if (event == WEBKIT_LOAD_FINISHED && g_shell->spec.automation) {
    log_line("page loaded at " + std::to_string(g_get_real_time() / 1000) + " ms " +
             std::string(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : ""));
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (g_shell && !g_shell->destroying) request_close(g_shell, true);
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
  if (g_shell) destroy_window(g_shell);
}

std::string data_dir(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace

void post_to_window_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void exit_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

Result<void, std::string> init_event_loop() {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "cannot open the display";
    if (error) g_error_free(error);
    return unexpected(message);
  }
  return {};
}

void run_event_loop(std::function<void()> on_ready) {
  auto* ready = new std::function<void()>(std::move(on_ready));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      ready, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  gtk_main();
  exit_process(0);
}

Result<void, std::string> create_window(const WindowSpec& spec, ShellHooks hooks) {
  if (g_shell) return unexpected(std::string("the window ") + spec.label + " exists already");
  auto shell = std::make_unique<Shell>();
  shell->spec = spec;
  shell->hooks = std::move(hooks);
  shell->key = random_key();
  if (shell->key.empty()) return unexpected(std::string("no random key for the command bridge"));

  std::string data = data_dir(g_get_user_data_dir(), spec.data_identifier);
  std::string cache = data_dir(g_get_user_cache_dir(), spec.data_identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  shell->context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (spec.automation) {
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  webkit_web_context_register_uri_scheme(shell->context, "app", on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> scripts;
  scripts.push_back("if (location.protocol === 'app:' && location.host === 'localhost') (function (key) {\n" +
                    std::string(linux_backend::kPageBridgeScript) + "\n})(" + json(shell->key).dump() + ");");
  for (const std::string& extra : spec.start_scripts)
    scripts.push_back("if (location.protocol === 'app:' && location.host === 'localhost') {\n" + extra + "\n}");
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context, "user-content-manager", content,
                              "is-controlled-by-automation", spec.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (!view_widget) return unexpected(std::string("the web view could not be created"));
  shell->view = WEBKIT_WEB_VIEW(view_widget);
  GdkRGBA background{spec.background.r / 255.0, spec.background.g / 255.0, spec.background.b / 255.0,
                     spec.background.a / 255.0};
  webkit_web_view_set_background_color(shell->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(shell->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(shell->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  if (spec.automation) g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", spec.background.r, spec.background.g,
                spec.background.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  if (spec.icon_size > 0 && spec.icon_rgba.size() == static_cast<std::size_t>(spec.icon_size * spec.icon_size * 4)) {
    GBytes* pixels = g_bytes_new_static(spec.icon_rgba.data(), spec.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size, spec.icon_size,
                                                spec.icon_size * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  shell->page = std::make_shared<WebViewPageLink>(shell->life, shell->view, spec.label);
  g_shell = shell.release();  // lives until the process ends
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view_widget);
  webkit_web_view_load_uri(g_shell->view, spec.url.c_str());
  if (spec.automation) log_line("window " + spec.label + " created");
  return {};
}

}  // namespace vrel::platform
