// The transport half of the command bridge: the "app" scheme serves the
// page from the asset hooks and carries every page call (POST /ipc/<name>)
// to the bridge router, and the router's reply back. What becomes of a call
// is the router's decision; this file only translates WebKit's requests and
// replies.
#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform {
namespace linux_backend {

Shell* g_shell = nullptr;

void log_line(const std::string& text) { std::fprintf(stderr, "vrel-office: %s\n", text.c_str()); }

void log_callback_failure(const char* where, const char* what) noexcept {
  // No allocation: the failure may be the allocator's.
  if (what)
    std::fprintf(stderr, "vrel-office: %s failed: %s\n", where, what);
  else
    std::fprintf(stderr, "vrel-office: %s failed\n", where);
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

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const char* media_type, GBytes* bytes,
                       const std::string& content_security_policy = {}) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page sees Content-Type only when it is in the header set as well.
  soup_message_headers_append(headers, "Content-Type", media_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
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

// ---- script message replies (window thread) ----

// "v" or "e" and the JSON text; "b" and Base64 for bytes (a script message
// reply cannot carry binary data). The page half sends the commands that
// answer bytes by the scheme; this is for one that answers bytes all the same.
//
// The text goes back as the reply's error message, which the page half reads
// from the Error its promise is rejected with: the one reply that reaches the
// page as plain text, with no JavaScriptCore value made on this side. WebKit
// reads a reply value within the context it keeps for itself, which it drops
// after an idle spell and makes anew; a value made in any other context
// (one of our own, or a message's context since replaced) is read across two
// virtual machines and corrupts this process's JavaScript heap, until the
// program crashes.
void finish_message(WebKitScriptMessageReply* message, CommandReply reply) {
  std::string text;
  if (reply.kind == CommandReply::Kind::bytes) {
    text = "b" + take_string(g_base64_encode(reply.bytes.data(), reply.bytes.size()));
  } else {
    text = (reply.kind == CommandReply::Kind::error ? "e" : "v") + reply.json;
  }
  webkit_script_message_reply_return_error_message(message, text.c_str());
}

// ---- one call's reply, on either way in ----

// Where a call's reply goes: its scheme request or its script message.
// Referenced when made and released only on the window thread.
struct ReplyTarget {
  WebKitURISchemeRequest* request = nullptr;
  WebKitScriptMessageReply* message = nullptr;

  static ReplyTarget of(WebKitURISchemeRequest* r) { return {WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)), nullptr}; }
  static ReplyTarget of(WebKitScriptMessageReply* m) { return {nullptr, webkit_script_message_reply_ref(m)}; }
  ReplyTarget copy() const { return request ? of(request) : of(message); }

  void finish(CommandReply reply) const {
    if (request)
      finish_reply(request, std::move(reply));
    else
      finish_message(message, std::move(reply));
  }
  void release() const {
    if (request) g_object_unref(request);
    if (message) webkit_script_message_reply_unref(message);
  }
};

// Holds one page call until it is answered. An unanswered call is finished
// with the router's text when the last copy of its ReplyFn goes away, so the
// page never waits forever.
struct PendingCall {
  ReplyTarget target;
  std::shared_ptr<ViewLife> life;
  CommandReply if_unanswered;
  std::atomic<bool> answered{false};

  ~PendingCall() {
    post_to_window_thread(
        [target = target, life = life, if_unanswered = std::move(if_unanswered), answered = answered.load()] {
          if (!answered && life->alive) target.finish(if_unanswered);
          target.release();
        });
  }
};

ReplyFn make_reply(ReplyTarget target, std::shared_ptr<ViewLife> life, CommandReply if_unanswered) {
  auto pending = std::make_shared<PendingCall>();
  pending->target = target;
  pending->life = std::move(life);
  pending->if_unanswered = std::move(if_unanswered);
  return [pending](CommandReply reply) {
    if (pending->answered.exchange(true)) return;
    post_to_window_thread([target = pending->target.copy(), life = pending->life, reply = std::move(reply)]() mutable {
      // A reply for a web view that is gone is dropped.
      if (life->alive) target.finish(std::move(reply));
      target.release();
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
        keep_exceptions_in("reading a call's headers", [&] {
          auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
          std::string key = take_string(g_ascii_strdown(name, -1));
          for (const auto& [existing, _] : *out)
            if (existing == key) return;  // the first of repeated headers counts
          out->emplace_back(std::move(key), value ? value : "");
        });
      },
      &headers);
  return headers;
}

// Bodies come in this much at a time; each piece is one turn of the event
// loop, taken only when the window has nothing more urgent to do (input,
// drawing, the web process's messages), so the window stays live however
// large the body.
constexpr std::size_t kBodyChunk = std::size_t(1) << 20;
constexpr int kBodyReadPriority = G_PRIORITY_DEFAULT_IDLE;

// One body being read; owns itself until the read ends.
struct BodyReading {
  GObjectPtr<GInputStream> stream;
  std::vector<std::uint8_t> body;
  std::unique_ptr<std::uint8_t[]> chunk = std::make_unique<std::uint8_t[]>(kBodyChunk);
  std::size_t limit = 0;
  BodyDone done;

  void next() {
    g_input_stream_read_async(stream.get(), chunk.get(), kBodyChunk, kBodyReadPriority, nullptr, &BodyReading::on_read,
                              this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reading = static_cast<BodyReading*>(data);
    GError* error = nullptr;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    GErrorPtr owned_error(error);
    if (got < 0) return reading->end(BodyRead::failed);
    if (got == 0) return reading->end(BodyRead::complete);
    if (static_cast<std::size_t>(got) > reading->limit - reading->body.size()) return reading->end(BodyRead::too_large);
    // Memory for a large body can run out: the call fails, nothing else does.
    const bool kept = keep_exceptions_in("keeping a call's body", false, [&] {
      reading->body.insert(reading->body.end(), reading->chunk.get(), reading->chunk.get() + got);
      return true;
    });
    if (!kept) return reading->end(BodyRead::failed);
    reading->next();
  }

  // Ends the read and hands the outcome on; whatever the router does with it
  // stays here, and the reading is freed either way.
  void end(BodyRead outcome) {
    std::unique_ptr<BodyReading> self(this);
    keep_exceptions_in("answering a call's body", [&] {
      std::vector<std::uint8_t> whole = outcome == BodyRead::complete ? std::move(body) : std::vector<std::uint8_t>{};
      done(outcome, std::move(whole));
    });
  }
};

// One call of the page's origin, as the router sees its transport.
class SchemeCallPort final : public CallPort {
 public:
  SchemeCallPort(WebKitURISchemeRequest* request, std::shared_ptr<ViewLife> life)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), life_(std::move(life)) {}
  // A call the router let go of without an answer or a refusal (a failure
  // on its way in) still fails, so the page never waits for it.
  ~SchemeCallPort() override {
    if (!settled_) finish_with_error(request_, G_IO_ERROR_FAILED, "failed");
    g_object_unref(request_);
  }

  // Reads at most `limit` bytes: a body that goes on past it is refused, the
  // rest never read, so no page can fill memory with a body no command
  // accepts. Asked only once the router has seen a content type whose body
  // WebKit hands over safely.
  void read_body(std::size_t expected_size, std::size_t limit, BodyDone done) override {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_);
    if (!stream) return done(BodyRead::complete, {});
    auto* reading = new BodyReading;
    reading->stream.reset(stream);
    reading->limit = limit;
    reading->done = std::move(done);
    // Saves of large documents: one allocation instead of doubling.
    reading->body.reserve(std::min(expected_size, limit));
    reading->next();
  }

  void drop() override {
    settled_ = true;
    finish_with_error(request_, G_IO_ERROR_PERMISSION_DENIED, "refused");
  }

  ReplyFn open_reply(CommandReply if_unanswered) override {
    settled_ = true;
    return make_reply(ReplyTarget::of(request_), life_, std::move(if_unanswered));
  }

 private:
  WebKitURISchemeRequest* request_;
  std::shared_ptr<ViewLife> life_;
  bool settled_ = false;
};

// `handed_on` is set once the call has its port: from then on the port
// answers it, or fails it, whatever happens.
void handle_call(Shell* shell, WebKitURISchemeRequest* request, std::string_view path, bool& handed_on) {
  BridgeRequest call;
  call.encoded_name = std::string(path.substr(kIpcPrefix.size()));
  call.from_app_view = webkit_uri_scheme_request_get_web_view(request) == shell->view && shell->life->alive;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) call.method = method;
  call.headers = read_headers(request);
  auto port = std::make_shared<SchemeCallPort>(request, shell->life);
  handed_on = true;
  shell->hooks.router->route(call, std::move(port));
}

// ---- script messages ----

// A script message holds its whole body already.
class MessageCallPort final : public CallPort {
 public:
  MessageCallPort(WebKitScriptMessageReply* reply, std::shared_ptr<ViewLife> life, std::vector<std::uint8_t> body)
      : reply_(webkit_script_message_reply_ref(reply)), life_(std::move(life)), body_(std::move(body)) {}
  ~MessageCallPort() override { webkit_script_message_reply_unref(reply_); }

  void read_body(std::size_t, std::size_t limit, BodyDone done) override {
    if (body_.size() > limit) return done(BodyRead::too_large, {});
    done(BodyRead::complete, std::move(body_));
  }
  // Rejects the page's promise with a text that is no reply ("v", "e" or
  // "b" first), as a dropped scheme call fails its fetch.
  void drop() override { webkit_script_message_reply_return_error_message(reply_, "refused"); }
  ReplyFn open_reply(CommandReply if_unanswered) override {
    return make_reply(ReplyTarget::of(reply_), life_, std::move(if_unanswered));
  }

 private:
  WebKitScriptMessageReply* reply_;
  std::shared_ptr<ViewLife> life_;
  std::vector<std::uint8_t> body_;
};

// The origin of the document in the view's top frame ("app://localhost"),
// or nothing. Script messages carry no origin of their own; every frame of
// the view can only hold the application's origin (navigation elsewhere is
// refused), and the key lives only in the top frame's page half.
std::string top_frame_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The application's own pages, i.e. nearly every call: no parse needed. A
  // "/" straight after the host leaves no room for a port or user part.
  const std::string_view address = uri ? uri : "";
  if (address.starts_with(kAppOrigin) && address.substr(kAppOrigin.size()).starts_with('/'))
    return std::string(kAppOrigin);
  GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr);
  if (!parsed || !g_uri_get_scheme(parsed.get()) || !g_uri_get_host(parsed.get())) return "";
  std::string origin = std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
  if (g_uri_get_port(parsed.get()) >= 0) origin += ":" + std::to_string(g_uri_get_port(parsed.get()));
  return origin;
}

void take_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply) {
  Shell* shell = g_shell;
  auto port_life = shell ? shell->life : std::make_shared<ViewLife>();
  // "<key>\n<encoded name>\n<body>"; anything else is not the page half's.
  std::string text;
  if (jsc_value_is_string(value)) {
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (data) text.assign(data, size);
  }
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  BridgeRequest call;
  call.method = "POST";
  if (second != std::string::npos) {
    call.encoded_name = text.substr(first + 1, second - first - 1);
    call.headers.emplace_back("x-vrel-ipc-key", text.substr(0, first));
  } else {
    call.encoded_name = "";
  }
  std::vector<std::uint8_t> body;
  if (second != std::string::npos) body.assign(text.begin() + static_cast<std::ptrdiff_t>(second) + 1, text.end());
  call.from_app_view = shell && shell->life->alive && webkit_web_view_get_user_content_manager(shell->view) == manager;
  if (shell && shell->view) call.headers.emplace_back("origin", top_frame_origin(shell->view));
  call.headers.emplace_back("content-type", "application/json");
  call.headers.emplace_back("content-length", std::to_string(body.size()));
  if (!shell) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  shell->hooks.router->route(call, std::make_shared<MessageCallPort>(reply, port_life, std::move(body)));
}

// A call that fails here unanswered is answered all the same: by the router's
// unanswered reply once its port is gone, or by WebKit's own empty reply,
// which the page half takes as a failed call.
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  keep_exceptions_in("a script message", [&] { take_script_message(manager, value, reply); });
  return TRUE;
}

}  // namespace

std::shared_ptr<PageLink> make_page_link(std::shared_ptr<ViewLife> life, WebKitWebView* view, std::string label) {
  return std::make_shared<WebViewPageLink>(std::move(life), view, std::move(label));
}

void listen_for_script_messages(WebKitUserContentManager* content) {
  const std::string name(kMessageHandlerName);
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(on_script_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
}

namespace {

void serve_app_request(WebKitURISchemeRequest* request, bool& handed_on) {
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
    handle_call(shell, request, path, handed_on);
    return;
  }
  SchemeResponse response = shell->hooks.serve(path);
  if (response.status != 200) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, response.error_text);
    return;
  }
  finish_with_bytes(request, 200, response.media_type.c_str(), bytes_owning(std::move(response.body)).get(),
                    response.content_security_policy);
}

}  // namespace

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  // A request that fails before it has a port is failed here, so the page
  // never waits for it.
  bool handed_on = false;
  const bool served = keep_exceptions_in("a request of the page's origin", false, [&] {
    serve_app_request(request, handed_on);
    return true;
  });
  if (!served && !handed_on) keep_exceptions_in("failing a request", [&] {
    finish_with_error(request, G_IO_ERROR_FAILED, "failed");
  });
}

}  // namespace linux_backend

void post_to_window_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        linux_backend::keep_exceptions_in("a task on the window thread", [p] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace vrel::platform
