// The transport half of the command bridge: the "app" scheme serves the
// page from the asset hooks and carries every page call (POST /ipc/<name>)
// to the bridge router, and the router's reply back. What becomes of a call
// is the router's decision; this file only translates WebKit's requests and
// replies.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform {
namespace linux_backend {

Shell* g_shell = nullptr;

void log_line(const std::string& text) { std::fprintf(stderr, "vrel-office: %s\n", text.c_str()); }

namespace {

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
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page sees Content-Type only when it is in the header set as well.
  soup_message_headers_append(headers, "Content-Type", media_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_reply(WebKitURISchemeRequest* request, CommandReply reply) {
  if (reply.kind == CommandReply::Kind::bytes) {
    finish_with_bytes(request, 200, "application/octet-stream", bytes_owning(std::move(reply.bytes)).get());
    return;
  }
  const int status = reply.kind == CommandReply::Kind::error ? 400 : 200;
  finish_with_bytes(request, status, "application/json", bytes_owning(std::move(reply.json)).get());
}

// Holds one page call until it is answered. The request is referenced and
// released only on the window thread; an unanswered call is finished with
// the router's text when the last copy of its ReplyFn goes away, so the page
// never waits forever.
struct PendingCall {
  WebKitURISchemeRequest* request;
  std::shared_ptr<ViewLife> life;
  CommandReply if_unanswered;
  std::atomic<bool> answered{false};

  ~PendingCall() {
    post_to_window_thread(
        [request = request, life = life, if_unanswered = std::move(if_unanswered), answered = answered.load()] {
          if (!answered && life->alive) finish_reply(request, if_unanswered);
          g_object_unref(request);
        });
  }
};

ReplyFn make_reply(WebKitURISchemeRequest* request, std::shared_ptr<ViewLife> life, CommandReply if_unanswered) {
  auto pending = std::make_shared<PendingCall>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->life = std::move(life);
  pending->if_unanswered = std::move(if_unanswered);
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

// ---- the scheme ----

std::vector<std::pair<std::string, std::string>> read_headers(WebKitURISchemeRequest* request) {
  std::vector<std::pair<std::string, std::string>> headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      +[](const char* name, const char* value, gpointer data) {
        auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
        std::string key = take_string(g_ascii_strdown(name, -1));
        for (const auto& [existing, _] : *out)
          if (existing == key) return;  // the first of repeated headers counts
        out->emplace_back(std::move(key), value ? value : "");
      },
      &headers);
  return headers;
}

// One call of the page's origin, as the router sees its transport.
class SchemeCallPort final : public CallPort {
 public:
  SchemeCallPort(WebKitURISchemeRequest* request, std::shared_ptr<ViewLife> life)
      : request_(request), life_(std::move(life)) {}

  // Reads at most `limit` bytes: a body that goes on past it is refused, the
  // rest never read, so no page can hold the window thread or fill memory
  // with a body no command accepts. Asked only once the router has seen a
  // content type whose body WebKit hands over safely.
  BodyRead read_body(std::size_t expected_size, std::size_t limit, std::vector<std::uint8_t>& body) override {
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request_));
    if (!stream) return BodyRead::complete;
    // Saves of large documents: one allocation instead of doubling.
    body.reserve(std::min(expected_size, limit));
    BodyRead result = BodyRead::complete;
    std::uint8_t buffer[65536];
    for (;;) {
      GError* error = nullptr;
      const gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &error);
      GErrorPtr owned_error(error);
      if (got < 0) {
        result = BodyRead::failed;
        break;
      }
      if (got == 0) break;
      if (static_cast<std::size_t>(got) > limit - body.size()) {
        result = BodyRead::too_large;
        break;
      }
      body.insert(body.end(), buffer, buffer + got);
    }
    if (result != BodyRead::complete) body = {};
    return result;
  }

  void drop() override { finish_with_error(request_, G_IO_ERROR_PERMISSION_DENIED, "refused"); }

  ReplyFn open_reply(CommandReply if_unanswered) override {
    return make_reply(request_, life_, std::move(if_unanswered));
  }

 private:
  WebKitURISchemeRequest* request_;
  std::shared_ptr<ViewLife> life_;
};

void handle_call(Shell* shell, WebKitURISchemeRequest* request, std::string_view path) {
  BridgeRequest call;
  call.encoded_name = std::string(path.substr(kIpcPrefix.size()));
  call.from_app_view = webkit_uri_scheme_request_get_web_view(request) == shell->view && shell->life->alive;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) call.method = method;
  call.headers = read_headers(request);
  SchemeCallPort port(request, shell->life);
  shell->hooks.router->route(call, port);
}

}  // namespace

std::shared_ptr<PageLink> make_page_link(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label) {
  return std::make_shared<WebViewPageLink>(std::move(life), view, std::move(label));
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  Shell* shell = g_shell;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr);
  const std::string host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  const std::string path = parsed ? g_uri_get_path(parsed.get()) : "";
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
  finish_with_bytes(request, 200, response.media_type.c_str(), bytes_owning(std::move(response.body)).get());
}

}  // namespace linux_backend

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

}  // namespace vrel::platform
