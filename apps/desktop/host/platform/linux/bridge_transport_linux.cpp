// The transport half of the command bridge: the "app" scheme serves the
// page from the asset hooks and carries every page call (POST /ipc/<name>)
// to the window layer or the application's dispatcher, and its reply back.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/page_json.hpp"
#include "platform/linux/bridge_rules.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform {
namespace linux_backend {

using nlohmann::json;

Shell* g_shell = nullptr;

void log_line(const std::string& text) { std::fprintf(stderr, "vrel-office: %s\n", text.c_str()); }

std::string json_text(const std::string& text) { return json(text).dump(); }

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

// ---- the scheme ----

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

enum class BodyRead { complete, failed, too_large };

// Reads at most `limit` bytes: a body that goes on past it is refused, the
// rest never read, so no page can hold the window thread or fill memory with
// a body no command accepts.
BodyRead read_body(WebKitURISchemeRequest* request, std::size_t expected_size, std::size_t limit,
                   std::vector<std::uint8_t>& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return BodyRead::complete;
  // Saves of large documents: one allocation instead of doubling.
  body.reserve(std::min(expected_size, limit));
  BodyRead result = BodyRead::complete;
  std::uint8_t buffer[65536];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (got < 0) {
      if (error) g_error_free(error);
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
  g_object_unref(stream);
  if (result != BodyRead::complete) body = {};
  return result;
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

// Drops a call that is not the page's own; logs its name, never its content.
// The name comes from the page: escaped and cut, it can neither forge a log
// line nor flood the log.
void drop_call(WebKitURISchemeRequest* request, const std::string& name, const char* why) {
  log_line("dropped a call to " + loggable_name(name) + " (" + why + ")");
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

  // Decided from the headers alone, before WebKit is asked for the body.
  const std::string* type = find_header(headers, "content-type");
  const auto kind = body_kind(type ? std::optional<std::string_view>(*type) : std::nullopt);
  if (!kind) {
    finish_reply(request, CommandReply::error(json_text(
                              "command " + name + " takes a body of type application/json or application/octet-stream")));
    return;
  }
  const std::size_t limit = shell->hooks.body_limit ? shell->hooks.body_limit(name) : kDefaultBodyLimit;
  const std::string too_large = "the body of " + name + " is larger than the " + std::to_string(limit) +
                                " bytes the command accepts";
  const std::string* length = find_header(headers, "content-length");
  if (!announced_length_within(length ? std::optional<std::string_view>(*length) : std::nullopt, limit)) {
    finish_reply(request, CommandReply::error(json_text(too_large)));
    return;
  }

  CommandCall call;
  call.name = name;
  std::size_t expected_size = 0;
  if (length) expected_size = static_cast<std::size_t>(g_ascii_strtoull(length->c_str(), nullptr, 10));
  switch (read_body(request, expected_size, limit, call.body)) {
    case BodyRead::complete: break;
    case BodyRead::failed:
      finish_reply(request, CommandReply::error(json_text("the body of " + name + " could not be read")));
      return;
    case BodyRead::too_large: finish_reply(request, CommandReply::error(json_text(too_large))); return;
  }
  call.json_body = *kind == BodyKind::json;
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
    auto parsed = parse_page_json<json>(call.body);
    if (parsed) args = std::move(*parsed);
    if (!parsed || !args.is_object()) {
      reply(CommandReply::error(json_text("command " + name + " expects a JSON record of arguments")));
      return;
    }
  }
  run_window_command(shell, name, args, std::move(reply));
}

}  // namespace

std::shared_ptr<PageLink> make_page_link(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label) {
  return std::make_shared<WebViewPageLink>(std::move(life), view, std::move(label));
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
