/*
 * Answers catalogue, knowledge-base and search requests with canned JSON and plays scripted event
 * streams on the chat route, refusing requests without a bearer token on all four. A script comes
 * from a caller's own push or from JSON posted to a control route, waits in one shared queue, and
 * is used up by the next authorised chat request. The handlers share ownership of that queue,
 * which does its own locking. The control handlers that list recorded requests hold a plain
 * reference to the cloud, so it must outlive them.
 */
#include "testing/fake_cloud/assistant_endpoints.hpp"

#include <ctime>

namespace vrel::fake_cloud {
namespace {

using namespace std::chrono_literals;

// Every assistant route is for a signed-in user.
bool has_bearer(const Request& request) {
  // The prefix is 7 characters long, so "Bearer " alone is refused and "Bearer x" passes. Only the
  // shape counts: the token is not looked up among issued ones, and the scheme is matched
  // case-sensitively.
  auto value = request.header("Authorization");
  return value && value->rfind("Bearer ", 0) == 0 && value->size() > 7;
}

Reply unauthorized() { return Reply::error(401, "unauthorized", "登录状态无效，请重新登录。", "unauthorized"); }

nlohmann::json sample_catalog() {
  return {
      {"revision", 3},
      {"updatedAt", "2026-07-01T08:00:00Z"},
      {"defaults", {{"chat", "vrel-chat"}}},
      {"models",
       {{{"id", "vrel-chat"},
         {"provider", "vrel"},
         {"displayName", "Vrel Chat"},
         {"capabilities", {"chat", "streaming", "tool_call", "vision"}},
         {"media",
          {{"nativeVision", true},
           {"acceptedMimeTypes", {"image/png", "image/jpeg", "image/webp"}},
           {"maxImages", 4},
           {"maxBytesPerImage", 20971520},
           {"maxPixels", 33177600},
           {"supportsAnimatedImages", false}}},
         {"contextWindow", 128000},
         {"defaultMaxTokens", 4096},
         {"hardMaxTokens", 16384},
         {"tier", "standard"},
         {"enabled", true},
         {"maintenance", false},
         {"recommended", true},
         {"fallbackModel", nullptr},
         {"rollout", 100}},
        {{"id", "vrel-lite"},
         {"provider", "vrel"},
         {"displayName", "Vrel Lite"},
         {"capabilities", {"chat", "streaming"}},
         {"tier", "free"},
         {"enabled", true},
         {"maintenance", false},
         {"recommended", false},
         {"rollout", 100}}}},
      {"account", {{"plan", "trial"}, {"credits", 100}}},
  };
}

nlohmann::json sample_bases() {
  return {{"items",
           {{{"id", "kb_manuals"},
             {"name", "产品手册"},
             {"description", "设备说明与维护手册"},
             {"status", "ready"},
             {"ownerType", "user"},
             {"ownerLabel", "我"},
             {"permissionRole", "owner"},
             {"revision", 7},
             {"documentCount", 12},
             {"chunkCount", 480},
             {"updatedAt", "2026-06-30T12:00:00Z"}},
            {{"id", "kb_drafts"},
             {"name", "草稿"},
             {"status", "indexing"},
             {"ownerType", "user"},
             {"permissionRole", "owner"},
             {"revision", 1},
             {"documentCount", 2},
             {"chunkCount", 0}}}},
          {"syncCursor", "c1"}};
}

Handler search_handler() {
  return [](Exchange& exchange) {
    const Request& request = exchange.request();
    if (!has_bearer(request)) return (void)exchange.send(unauthorized());
    auto body = request.json();
    // The order matters: the type and key are checked before body["query"] is read, since indexing
    // throws on a non-object and would insert a null for a missing key.
    if (body.is_discarded() || !body.is_object() || !body.contains("query") || !body["query"].is_string()) {
      return (void)exchange.send(Reply::error(400, "invalid_request", "搜索请求无效。"));
    }
    nlohmann::json results = nlohmann::json::array();
    // One fixed hit is made per requested id, echoed without checking that the base exists. Two
    // ids give two results; an absent list gives an empty one, still with status 200.
    for (const auto& id : body.value("knowledgeBaseIds", nlohmann::json::array())) {
      results.push_back({{"knowledgeBaseId", id},
                         {"knowledgeBaseName", "产品手册"},
                         {"documentId", "doc_1"},
                         {"documentName", "维护手册.docx"},
                         {"text", "设备每季度需要检查一次。"},
                         {"score", 0.82},
                         {"page", 3},
                         {"citationId", "c_1"}});
    }
    exchange.send(Reply::json(200, {{"query", body["query"]},
                                    {"requestId", "search_" + std::to_string(request.connection)},
                                    {"degraded", false},
                                    {"warnings", nlohmann::json::array()},
                                    {"results", results}}));
  };
}

StreamScript default_stream() {
  StreamScript script;
  script.writes = {chat_text_frame("你好，"), chat_text_frame("这是一段示例回答。"),
                   sse_frame(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":8}})"),
                   std::string(kDoneFrame)};
  return script;
}

std::uint64_t now_epoch_microseconds() {
  timespec now{};
  // The wall clock, not a monotonic one, lets a reader in another process subtract this from its
  // own time. 2 s and 500,000 ns give 2,000,500.
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

// The payload must be a single line, because only its start gets the "data: " prefix; an
// unindented dump() meets this by escaping line breaks in strings.
std::string sse_frame(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

std::string chat_text_frame(std::string_view text) {
  // The text "hi" gives {"choices":[{"delta":{"content":"hi"},"index":0}]}. dump() throws on text
  // that is not valid UTF-8.
  nlohmann::json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}}}}}};
  return sse_frame(chunk.dump());
}

namespace script {

Handler event_stream(StreamScript s) {
  // The handler keeps its own copy of the script, so it can be played for many requests, but all
  // copies share one `finished` flag through its pointer.
  return [s](Exchange& exchange) {
    struct Finish {
      const StreamScript& s;
      // A destructor sets the flag so that each return below, early or not, reports the end.
      ~Finish() { s.finished->store(true); }
    } finish{s};
    if (s.head_delay.count() > 0 && !exchange.wait(s.head_delay)) return;
    // A status outside 200 to 299 ends here with a plain JSON answer, after the head delay. Any
    // status inside the range streams under 200.
    if (s.status < 200 || s.status > 299) return (void)exchange.send(Reply::json(s.status, s.error_body));
    if (!exchange.send_head(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                            std::nullopt)) {
      return;
    }
    auto write = [&](std::string_view bytes) {
      if (!s.byte_by_byte) return exchange.write_chunk(bytes);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!exchange.write_chunk(bytes.substr(i, 1))) return false;
      }
      return true;
    };
    bool first = true;
    for (const auto& bytes : s.writes) {
      // The gap falls between writes only: three writes with a 100 ms gap wait 200 ms in all.
      if (!first && s.gap.count() > 0 && !exchange.wait(s.gap)) return;
      first = false;
      if (!write(bytes)) return;
    }
    for (std::size_t i = 0; i < s.paced_count; ++i) {
      if (i > 0 && !exchange.wait(s.paced_interval)) return;
      // The clock is read just before the write, after the wait, so the text excludes the pause.
      if (!write(chat_text_frame(std::to_string(now_epoch_microseconds())))) return;
    }
    // Only paced frames get this closing frame; a script made of plain writes must list its own.
    if (s.paced_count > 0 && !write(kDoneFrame)) return;
    switch (s.ending) {
      case StreamScript::Ending::clean:
        exchange.end_chunks();
        break;
      case StreamScript::Ending::reset:
        // No terminating chunk is sent first, so the client sees a body cut short.
        exchange.close();
        break;
      case StreamScript::Ending::hold:
        while (exchange.wait(50ms)) {
        }
        break;
    }
  };
}

}  // namespace script

std::optional<StreamScript> stream_script_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  StreamScript s;
  // An absent key takes its default, while a value of the wrong type, such as "gapMs": "50",
  // throws and makes the whole script unfit. Unknown keys are ignored.
  try {
    for (const auto& write : value.value("writes", nlohmann::json::array())) s.writes.push_back(write.get<std::string>());
    s.byte_by_byte = value.value("byteByByte", false);
    s.gap = std::chrono::milliseconds(value.value("gapMs", 0));
    s.head_delay = std::chrono::milliseconds(value.value("headDelayMs", 0));
    const std::string ending = value.value("ending", "clean");
    if (ending == "reset") {
      s.ending = StreamScript::Ending::reset;
    } else if (ending == "hold") {
      s.ending = StreamScript::Ending::hold;
    } else if (ending != "clean") {
      return std::nullopt;
    }
    s.status = value.value("status", 200);
    s.error_body = value.value("errorBody", nlohmann::json::object());
    s.paced_count = value.value("pacedCount", std::size_t{0});
    s.paced_interval = std::chrono::milliseconds(value.value("pacedIntervalMs", 0));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return s;
}

void ChatStreamQueue::push(StreamScript script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

StreamScript ChatStreamQueue::next() {
  std::lock_guard lock(mutex_);
  if (scripts_.empty()) return default_stream();
  StreamScript script = std::move(scripts_.front());
  scripts_.pop_front();
  return script;
}

std::size_t ChatStreamQueue::size() const {
  std::lock_guard lock(mutex_);
  return scripts_.size();
}

std::shared_ptr<ChatStreamQueue> install_assistant_endpoints(FakeCloud& cloud) {
  auto queue = std::make_shared<ChatStreamQueue>();
  cloud.on("GET", "/models/catalog", [](Exchange& exchange) {
    exchange.send(has_bearer(exchange.request()) ? Reply::json(200, sample_catalog()) : unauthorized());
  });
  cloud.on("GET", "/knowledge/v1/bases", [](Exchange& exchange) {
    exchange.send(has_bearer(exchange.request()) ? Reply::json(200, sample_bases()) : unauthorized());
  });
  cloud.on("POST", "/knowledge/v1/search", search_handler());
  cloud.on("POST", "/openai/v1/chat/completions", [queue](Exchange& exchange) {
    if (!has_bearer(exchange.request())) return (void)exchange.send(unauthorized());
    // The script is taken only after the token check, so a refused request leaves the queue as it
    // was. next() has released the lock before the stream plays, so a long or held stream does not
    // block pushes.
    script::event_stream(queue->next())(exchange);
  });
  return queue;
}

void install_chat_stream_control(FakeCloud& cloud, std::shared_ptr<ChatStreamQueue> queue) {
  cloud.on_outside_api("POST", kChatStreamControlPath, [queue](Exchange& exchange) {
    auto body = exchange.request().json();
    std::vector<StreamScript> scripts;
    // A body that is not an object, unparsable ones included, is wrapped as a single script and
    // refused by the parser below.
    const bool many = body.is_object() && body.contains("scripts");
    for (const auto& item : many ? body["scripts"] : nlohmann::json::array({body})) {
      auto script = stream_script_from_json(item);
      if (!script) return (void)exchange.send(Reply::error(400, "invalid_script", "脚本无效。"));
      scripts.push_back(std::move(*script));
    }
    // Pushing starts only once every item has parsed, so one bad script in a batch of three leaves
    // the queue unchanged. The count returned is the queue's length, so adding two to one still
    // waiting gives 3.
    for (auto& script : scripts) queue->push(std::move(script));
    exchange.send(Reply::json(200, {{"queued", queue->size()}}));
  });
  // If a chat request takes the last script between size() and next(), next() merely builds a
  // default stream that is dropped.
  cloud.on_outside_api("DELETE", kChatStreamControlPath, [queue](Exchange& exchange) {
    while (queue->size() > 0) queue->next();
    exchange.send(Reply::json(200, {{"queued", 0}}));
  });
  // What the model was sent, for a test that must show what a repair round carried.
  cloud.on_outside_api("GET", kChatRequestsControlPath, [&cloud](Exchange& exchange) {
    auto bodies = nlohmann::json::array();
    for (const auto& request : cloud.requests()) {
      if (request.method != "POST" || request.path != "/openai/v1/chat/completions") continue;
      // Without exceptions a bad body parses to a discarded value, which is then replaced by the
      // raw text.
      auto body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
      bodies.push_back(body.is_discarded() ? nlohmann::json(request.body) : std::move(body));
    }
    exchange.send(Reply::json(200, {{"requests", std::move(bodies)}}));
  });
  // What the cloud has seen, for a test that must show a request never came
  // or a stream's connection was closed by the client.
  cloud.on_outside_api("GET", kSeenControlPath, [&cloud](Exchange& exchange) {
    auto seen = nlohmann::json::array();
    for (const auto& request : cloud.requests()) seen.push_back({{"method", request.method}, {"target", request.target}});
    exchange.send(Reply::json(200, {{"requests", std::move(seen)},
                                    {"connectionsAccepted", cloud.connections_accepted()},
                                    {"connectionsClosed", cloud.connections_closed()}}));
  });
}

}  // namespace vrel::fake_cloud
