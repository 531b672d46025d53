#include "lib/bridge_router.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "common/page_json.hpp"
#include "common/text.hpp"
#include "lib/bridge_rules.hpp"
#include "platform/window_shell.hpp"

namespace vrel {

using nlohmann::json;

namespace bridge {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> decoded_name(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string case_blind_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (is_ascii_alpha(c)) {
      pattern += '[';
      pattern += text::ascii_lower(c);
      pattern += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '?';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

platform::OpenDialogRequest open_dialog_request(const json& args) {
  platform::OpenDialogRequest request;
  if (args.contains("title") && args["title"].is_string()) request.title = args["title"].get<std::string>();
  if (!args.contains("filters") || !args["filters"].is_array()) return request;
  for (const json& filter : args["filters"]) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) continue;
    platform::OpenDialogFilter out;
    if (filter.contains("name") && filter["name"].is_string()) out.name = filter["name"].get<std::string>();
    for (const json& extension : filter["extensions"])
      if (extension.is_string()) out.patterns.push_back(case_blind_pattern(extension.get<std::string>()));
    request.filters.push_back(std::move(out));
  }
  return request;
}

}  // namespace bridge

namespace {

using namespace bridge;

// Texts here may carry a command's name from the page: never a reason to throw.
std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandReply error_text(const std::string& text) { return CommandReply::error(json_text(text)); }

std::string random_key() {
  std::uint8_t bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return text::to_hex_lower(bytes);
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

std::optional<std::string_view> as_view(const std::string* text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// An announced length already checked by announced_length_within.
std::size_t announced_size(const std::string* length) {
  if (!length) return 0;
  const std::string_view text = text::trim_white_space(*length);
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

AppBridgeRouter::AppBridgeRouter(BridgeRouterSetup setup) : setup_(std::move(setup)) {
  if (!setup_.log) setup_.log = [](const std::string& line) { std::fprintf(stderr, "vrel-office: %s\n", line.c_str()); };
  if (!setup_.now_us)
    setup_.now_us = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
}

Result<std::shared_ptr<AppBridgeRouter>, std::string> AppBridgeRouter::create(BridgeRouterSetup setup) {
  if (setup.key.empty()) setup.key = random_key();
  if (setup.key.empty()) return unexpected(std::string("no random key for the command bridge"));
  return std::make_shared<AppBridgeRouter>(std::move(setup));
}

std::string AppBridgeRouter::page_script() const {
  return "if (location.protocol === 'app:' && location.host === 'localhost') (function (key, byteReplies, handlerName) {\n" +
         std::string(kPageBridgeScript) + "\n})(" + json(setup_.key).dump() + ", " + json(setup_.byte_reply_commands).dump() +
         ", " + json(std::string(platform::kMessageHandlerName)).dump() + ");";
}

class AppBridgeRouter::DocumentLink final : public PageLink {
 public:
  explicit DocumentLink(std::shared_ptr<PageLink> view) : view_(std::move(view)) {}
  void evaluate(std::string script) override {
    if (current_.load()) view_->evaluate(std::move(script));
  }
  bool alive() const override { return current_.load() && view_->alive(); }
  std::string window_label() const override { return view_->window_label(); }
  void end() { current_.store(false); }

 private:
  const std::shared_ptr<PageLink> view_;
  std::atomic<bool> current_{true};
};

void AppBridgeRouter::attach(platform::WindowActions& window, std::shared_ptr<PageLink> page) {
  window_ = &window;
  page_ = std::move(page);
  new_document();
}

void AppBridgeRouter::new_document() {
  if (document_) document_->end();
  document_ = page_ ? std::make_shared<DocumentLink>(page_) : nullptr;
}

// Drops a call that is not the page's own; logs its name, never its content.
// The name comes from the page: escaped and cut, it can neither forge a log
// line nor flood the log.
void AppBridgeRouter::drop(platform::CallPort& port, const std::string& name, const char* why) {
  setup_.log("dropped a call to " + loggable_name(name) + " (" + why + ")");
  port.drop();
}

void AppBridgeRouter::route(const platform::BridgeRequest& request, std::shared_ptr<platform::CallPort> port) {
  const std::string name = decoded_name(request.encoded_name).value_or("");
  if (name.empty()) return drop(*port, "(no name)", "malformed name");
  if (!request.from_app_view || !window_ || !page_) return drop(*port, name, "not the application's web view");
  if (request.method != "POST") return drop(*port, name, "not a POST");
  const std::string* key = find_header(request.headers, kKeyHeader);
  if (!key || key->size() != setup_.key.size() || CRYPTO_memcmp(key->data(), setup_.key.data(), key->size()) != 0)
    return drop(*port, name, "without the page's key");
  const std::string* origin = find_header(request.headers, "origin");
  if (origin && *origin != platform::kAppOrigin) return drop(*port, name, "from another origin");

  Waiting waiting;
  waiting.reply = port->open_reply(error_text("command " + name + " was not answered"));
  waiting.port = std::move(port);
  waiting.call.name = name;
  // Decided from the headers alone, before the transport reads the body.
  const auto kind = body_kind(as_view(find_header(request.headers, "content-type")));
  waiting.limit = setup_.body_limit ? setup_.body_limit(name) : kDefaultBodyLimit;
  const std::string* length = find_header(request.headers, "content-length");
  if (!kind) {
    waiting.refusal =
        error_text("command " + name + " takes a body of type application/json or application/octet-stream");
  } else if (!announced_length_within(as_view(length), waiting.limit)) {
    waiting.call.json_body = *kind == BodyKind::json;
    body_past_limit(waiting);
  } else {
    waiting.expected_size = announced_size(length);
    waiting.call.json_body = *kind == BodyKind::json;
  }
  // The key is the bridge's business; commands never see it.
  waiting.call.headers = request.headers;
  std::erase_if(waiting.call.headers, [](const auto& h) { return h.first == kKeyHeader; });
  waiting.call.page = document_;
  waiting_.push_back(std::move(waiting));
  take_turns();
}

// One body is read at a time, the first waiting call's: a page cannot make
// the host hold more than that one body beside the call being run. A port
// may finish its read at once (a script message holds its body already);
// the loop, not recursion, then goes on with the next call.
void AppBridgeRouter::take_turns() {
  if (taking_turns_) return;
  taking_turns_ = true;
  while (!reading_ && !waiting_.empty()) {
    Waiting& first = waiting_.front();
    if (first.refusal || first.read) {
      Waiting turn = std::move(first);
      waiting_.pop_front();
      run_call(std::move(turn));
      continue;
    }
    reading_ = true;
    std::shared_ptr<platform::CallPort> port = first.port;
    port->read_body(first.expected_size, first.limit,
                    [weak = weak_from_this()](platform::BodyRead outcome, std::vector<std::uint8_t> body) {
                      if (auto self = weak.lock()) self->body_read(outcome, std::move(body));
                    });
  }
  taking_turns_ = false;
}

void AppBridgeRouter::body_read(platform::BodyRead outcome, std::vector<std::uint8_t> body) {
  if (!reading_ || waiting_.empty()) return;
  reading_ = false;
  Waiting& first = waiting_.front();
  const std::string& name = first.call.name;
  switch (outcome) {
    case platform::BodyRead::complete: first.call.body = std::move(body); break;
    case platform::BodyRead::failed: first.refusal = error_text("the body of " + name + " could not be read"); break;
    case platform::BodyRead::too_large: body_past_limit(first); break;
  }
  first.read = true;
  take_turns();
}

// A command with an error of its own for a body too large answers it, after
// its other checks; any other gets the bridge's text. Nothing of the body is
// kept either way.
void AppBridgeRouter::body_past_limit(Waiting& waiting) {
  const std::string& name = waiting.call.name;
  if (setup_.answers_oversized_body && setup_.answers_oversized_body(name)) {
    waiting.call.body.clear();
    waiting.call.body_over_limit = true;
    waiting.read = true;
    return;
  }
  waiting.refusal = error_text("the body of " + name + " is larger than the " + std::to_string(waiting.limit) +
                               " bytes the command accepts");
}

void AppBridgeRouter::run_call(Waiting waiting) {
  ReplyFn& reply = waiting.reply;
  if (waiting.refusal) {
    reply(std::move(*waiting.refusal));
    return;
  }
  CommandCall& call = waiting.call;
  const std::string name = call.name;
  if (name.find('|') == std::string::npos) {
    if (!setup_.dispatch || !setup_.dispatch(call, reply)) reply(error_text("command " + name + " not found"));
    return;
  }
  if (name == kPageStarted) {
    reply(CommandReply::value("null"));
    page_started();
    return;
  }
  if (!setup_.granted || !page_ || !setup_.granted(page_->window_label(), name)) {
    reply(error_text("command " + name + " is not allowed"));
    return;
  }
  json args = json::object();
  if (call.json_body && !call.body.empty()) {
    auto parsed = parse_page_json<json>(call.body);
    if (parsed) args = std::move(*parsed);
    if (!parsed || !args.is_object()) {
      reply(error_text("command " + name + " expects a JSON record of arguments"));
      return;
    }
  }
  run_window_command(name, args, std::move(reply));
}

// The window layer's commands that this shell carries out. Granted names not
// listed here are refused as unavailable.
void AppBridgeRouter::run_window_command(const std::string& name, const json& args, ReplyFn reply) {
  platform::WindowActions& window = *window_;
  auto done = [&] { reply(CommandReply::value("null")); };
  if (name == "window|minimize") {
    window.minimize();
    done();
  } else if (name == "window|toggle_maximize" || name == "window|internal_toggle_maximize") {
    window.toggle_maximize();
    done();
  } else if (name == "window|is_maximized") {
    reply(CommandReply::value(window.is_maximized() ? "true" : "false"));
  } else if (name == "window|close") {
    done();
    request_close(false);
  } else if (name == "window|destroy") {
    done();
    window.destroy_after_reply();
  } else if (name == "window|start_dragging") {
    window.start_dragging();
    done();
  } else if (name == "event|listen" || name == "event|unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) {
      reply(error_text("command " + name + " missing required key event"));
      return;
    }
    const std::string event = args["event"];
    if (name == "event|listen") {
      const std::uint64_t id = next_listener_++;
      listeners_[event].insert(id);
      reply(CommandReply::value(std::to_string(id)));
    } else {
      if (args.contains("id") && args["id"].is_number_unsigned()) listeners_[event].erase(args["id"].get<std::uint64_t>());
      done();
    }
  } else if (name == "dialog|open") {
    window.show_open_dialog(open_dialog_request(args), [reply = std::move(reply)](std::optional<std::string> path) {
      if (!path) return reply(CommandReply::value("null"));
      // The page names files by text: a path that is not UTF-8 (a name
      // written in another encoding) cannot reach it, or come back, intact.
      if (text::repair_utf8(*path) != *path) return reply(error_text(std::string(kUnnamablePathMessage)));
      reply(CommandReply::value(json(*path).dump()));
    });
  } else {
    reply(error_text("command " + name + " is not available"));
  }
}

// The window goes without the page's word only when there is no page to ask:
// nothing listens for close requests, or its web process has ended. A page
// that is alive but busy (a long load, a stopped process) keeps the window;
// a second close after it has let one go unanswered for a while asks the
// user whether to wait or to close anyway.
void AppBridgeRouter::request_close(bool from_window_manager) {
  if (!window_) return;
  const auto it = listeners_.find(kCloseRequested);
  const bool listened = it != listeners_.end() && !it->second.empty();
  if (!listened || web_process_gone_) {
    window_->destroy();
    return;
  }
  if (from_window_manager && close_unanswered_since_ != 0) {
    const std::int64_t waited = setup_.now_us() - close_unanswered_since_;
    if (waited > kPageAnswerTimeoutUs || !window_->web_process_responsive()) {
      window_->ask_whether_to_stop_waiting();
      return;
    }
  }
  if (close_unanswered_since_ == 0) close_unanswered_since_ = setup_.now_us();
  const std::string script = "!!(window.__VREL_IPC__ && window.__VREL_IPC__.__event(" +
                             json(std::string(kCloseRequested)).dump() + ", null));";
  window_->run_in_page(script, [weak = weak_from_this()](bool taken) {
    if (auto self = weak.lock()) self->close_request_run(taken);
  });
}

// Taken, the page decides now (its own dialog, when anything is unsaved):
// the question whether to stop waiting is moot. Run but not taken, no
// listener of the page answers it, whatever the host had counted: the user
// decides at once, as for a page that does not answer.
void AppBridgeRouter::close_request_run(bool taken) {
  if (!window_) return;
  if (!taken) {
    setup_.log("no listener of the page took the close request");
    window_->ask_whether_to_stop_waiting();
    return;
  }
  close_unanswered_since_ = 0;
  window_->dismiss_stop_waiting_question();
}

void AppBridgeRouter::stop_waiting_answered(bool force_close) {
  if (!window_) return;
  if (force_close) {
    setup_.log("closed without the page's answer at the user's request");
    window_->destroy();
    return;
  }
  // Waiting: the close request stays with the page; ask again only after
  // another full wait.
  if (close_unanswered_since_ != 0) close_unanswered_since_ = setup_.now_us();
}

void AppBridgeRouter::forget_page() {
  new_document();
  listeners_.clear();
  close_unanswered_since_ = 0;
  if (setup_.page_gone) setup_.page_gone();
}

void AppBridgeRouter::page_replaced() {
  forget_page();
  web_process_gone_ = false;
  start_expected_ = true;
}

void AppBridgeRouter::web_process_ended() {
  new_document();
  web_process_gone_ = true;
  start_expected_ = false;
  if (setup_.page_gone) setup_.page_gone();
}

// The page half runs in every new document of the top frame, also in one a
// script made without a load (document.open and write, a javascript:
// address): its start, unless a load of the host's made the document, means
// the application's page is gone. Its listeners went with it; the page that
// replaced it is not the application: load the application again.
void AppBridgeRouter::page_started() {
  if (start_expected_) {
    start_expected_ = false;
    return;
  }
  setup_.log("the page was replaced without a load; loading the application again");
  forget_page();
  if (window_) window_->load_page_again();
}

}  // namespace vrel
