/*
 * Feeds hand-written frames to the frame parser and compares its verdict, its error text and the
 * exact JSON of the events it sends. The tables go through a helper that plays one run: one
 * accumulator and one sink last for all of its frames, so pieces of a tool call from separate
 * frames meet, and nothing is read after the frame that ends the run. The helper can also refuse
 * events after a set count, like a page that has gone.
 */
#include "cloud/ai/ai_stream_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vrel::ai::AiToolCallAccumulator;
using vrel::ai::FrameOutcome;
using vrel::ai::parse_ai_stream_frame;
using vrel::cloud::CloudError;
using Kind = FrameOutcome::Kind;

// `kind` is the verdict on the last frame read. `events` holds what the sink accepted; an event it
// refused is missing here.
struct Parsed {
  Kind kind;
  std::string error_message;
  std::vector<std::string> events;
};

// Feeds the frames in order, as one run does, stopping at the first that ends it.
Parsed run_frames(const std::vector<std::string>& frames, std::size_t deliverable = 1000) {
  Parsed out{Kind::proceed, {}, {}};
  AiToolCallAccumulator accumulator;
  std::size_t sent = 0;
  vrel::ai::AiEventSink send = [&](const std::string& event) {
    // Refused attempts count too, so the sink stays closed after its first refusal. With
    // `deliverable` 1 the first event sees 0 and passes, the second sees 1 and is refused.
    if (sent++ >= deliverable) return false;
    out.events.push_back(event);
    return true;
  };
  for (const auto& frame : frames) {
    auto outcome = parse_ai_stream_frame(frame, "run_1", send, accumulator);
    out.kind = outcome.kind;
    if (outcome.kind == Kind::failed) out.error_message = outcome.error.message;
    if (outcome.kind != Kind::proceed) break;
  }
  return out;
}

// The text is pasted in without JSON escaping, so it must hold no quote, backslash or control
// character.
std::string delta(const std::string& text) { return R"({"type":"delta","runId":"run_1","text":")" + text + R"("})"; }
// `usage` is null even in runs that reported usage: done_event gets only the run id, and the
// figures travel in their own event.
const std::string kDone = R"({"type":"done","runId":"run_1","usage":null})";

TEST(StreamFrame, FramesGiveTheirEventsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    Kind kind;
    std::string error;
    std::vector<std::string> events;
  };
  // 129 levels are only 258 bytes, so depth alone decides. The 128 twin is a valid array without
  // choices: it yields no event and the run goes on to [DONE].
  const std::string nest129 = std::string(129, '[') + std::string(129, ']');
  const std::string nest128 = std::string(128, '[') + std::string(128, ']');
  // A frame's data lines are joined before they are judged. So a JSON value may be split over two
  // lines, a chunk and [DONE] in one frame make no valid value together, and two empty lines fail
  // where one is skipped, since joined they are no longer an empty payload. The oversized row
  // holds 1,048,576 letters plus 8 bytes of prefix and quotes. Where a chunk has both content and
  // `error`, no delta goes out.
  const Case cases[] = {
      {"comment and event name only", {": keep-alive\nevent: message\nid: 4"}, Kind::proceed, "", {}},
      {"one empty data line", {"data:"}, Kind::proceed, "", {}},
      {"two empty data lines", {"data:\ndata:"}, Kind::failed, "AI 流式响应结构无效。", {}},
      {"json split over two data lines",
       {"data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"ab\"}}]}"},
       Kind::proceed,
       "",
       {delta("ab")}},
      {"json chunk then done in one frame",
       {"data: {\"choices\":[]}\ndata: [DONE]"},
       Kind::failed,
       "AI 流式响应结构无效。",
       {}},
      {"spaces around the payload", {"data:    [DONE]   \r"}, Kind::finished, "", {kDone}},
      {"crlf line ends", {"event: x\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\r\n"}, Kind::proceed, "",
       {delta("c")}},
      {"Data: is not a data line", {"Data: [DONE]"}, Kind::proceed, "", {}},
      {"empty content gives nothing", {R"(data: {"choices":[{"delta":{"content":""}}],"usage":null})"},
       Kind::proceed, "", {}},
      {"usage before delta",
       {R"(data: {"choices":[{"delta":{"content":"x"}}],"usage":{"z":1,"a":2}})"},
       Kind::proceed,
       "",
       {R"({"type":"usage","runId":"run_1","usage":{"z":1,"a":2}})", delta("x")}},
      {"several choices in order",
       {R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":"no"},{"delta":{"content":"b"}}]})"},
       Kind::proceed,
       "",
       {delta("a"), delta("b")}},
      {"not json", {"data: {\"choices\":"}, Kind::failed, "AI 流式响应结构无效。", {}},
      {"trailing bytes after the value", {"data: {} {}"}, Kind::failed, "AI 流式响应结构无效。", {}},
      {"nesting 129 refused before parsing", {"data: " + nest129}, Kind::failed, "AI 流式响应结构无效。", {}},
      {"nesting 128 reads", {"data: " + nest128, "data: [DONE]"}, Kind::finished, "", {kDone}},
      {"invalid utf-8", {"data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}"}, Kind::failed,
       "AI 流式响应包含无效文本。", {}},
      {"cut utf-8 sequence", {"data: \"\xe4\xb8\""}, Kind::failed, "AI 流式响应包含无效文本。", {}},
      {"frame over 1 MiB", {"data: \"" + std::string(1'048'576, 'a') + "\""}, Kind::failed,
       "AI 流式响应帧超过安全大小限制。", {}},
      {"error frame ends the frame", {R"(data: {"choices":[{"delta":{"content":"x"}}],"error":{"message":"m"}})"},
       Kind::failed, "m", {}},
      {"cjk and emoji text", {"data: {\"choices\":[{\"delta\":{\"content\":\"中文😀\"}}]}"}, Kind::proceed, "",
       {delta("中文😀")}},
  };
  for (const auto& c : cases) {
    auto parsed = run_frames(c.frames);
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
    EXPECT_EQ(parsed.error_message, c.error) << c.name;
    EXPECT_EQ(parsed.events, c.events) << c.name;
  }
}

// Calls are held back until [DONE] because the arguments may be JSON only once the last piece has
// come. Joined text that still isn't JSON, such as x, is handed on as a string.
TEST(StreamFrame, ToolCallsAccumulateAndArriveAtTheEndInIndexOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    Kind kind;
    std::string error;
    std::vector<std::string> events;
  };
  // `arguments` and `raw` are pasted as JSON text, so the caller supplies a string's quotes: 12
  // stands bare in the first and quoted in the second.
  auto call = [](std::string id, std::string name, std::string arguments, std::string raw) {
    return R"({"type":"tool_call","runId":"run_1","id":")" + id + R"(","name":")" + name + R"(","arguments":)" +
           arguments + R"(,"rawArguments":)" + raw + "}";
  };
  // An entry without an id gets one made from its index, and an empty id in a later piece changes
  // nothing. 2.0 and -1 do not count as an index, so those pieces take positions 1 and 2. In the
  // row where ids start new calls, a lands at 0 and "2" joins it; b meets a at position 0, so the
  // offset becomes 1 and b gets entry 1; c, at position 1, gets 1 + 1 = 2; the last piece, b at
  // position 0, finds entry 1 again and makes 34.
  const Case cases[] = {
      {"pieces form json only together",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c1","function":{"name":"read","arguments":"{\"b\":"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"","function":{"arguments":"2,\"a\":1}"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"first","arguments":"x"}}]}}]})",
        "data: [DONE]"},
       Kind::finished,
       "",
       {call("vrel_tool_call_0", "first", R"("x")", R"("x")"),
        call("c1", "read", R"({"b":2,"a":1})", R"("{\"b\":2,\"a\":1}")"), kDone}},
      {"no index takes the position",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"a"}},{"index":2.0,"function":{"name":"b"}},{"index":-1,"id":"x3","function":{"name":"c"}}]}}]})",
        "data: [DONE]"},
       Kind::finished,
       "",
       {call("vrel_tool_call_0", "a", R"("")", R"("")"), call("vrel_tool_call_1", "b", R"("")", R"("")"),
        call("x3", "c", R"("")", R"("")"), kDone}},
      {"object arguments appended as compact text",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"name":"t","arguments":{"k": [1, 2]}}}]}}]})",
        "data: [DONE]"},
       Kind::finished,
       "",
       {call("vrel_tool_call_3", "t", R"({"k":[1,2]})", R"("{\"k\":[1,2]}")"), kDone}},
      {"arguments nested 129 stay text",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"d","function":{"name":"t","arguments":")" +
            std::string(129, '[') + std::string(129, ']') + R"("}}]}}]})",
        "data: [DONE]"},
       Kind::finished,
       "",
       {call("d", "t", "\"" + std::string(129, '[') + std::string(129, ']') + "\"",
             "\"" + std::string(129, '[') + std::string(129, ']') + "\""),
        kDone}},
      {"a call without a name fails at the end",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"n","function":{"arguments":"{}"}}]}}]})",
        "data: [DONE]"},
       Kind::failed,
       "AI 工具调用缺少名称。",
       {}},
      {"changing id",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"t"}},{"index":0,"id":"b"}]}}]})"},
       Kind::failed,
       "AI 工具调用 ID 在流式响应中发生变化。",
       {}},
      {"changing name",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"t"}},{"index":0,"function":{"name":"u"}}]}}]})"},
       Kind::failed,
       "AI 工具调用名称在流式响应中发生变化。",
       {}},
      {"without index a new id starts the next call",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"s","arguments":"1"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"2"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"b","function":{"name":"t","arguments":"3"}},{"id":"c","function":{"name":"u"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"b","function":{"arguments":"4"}}]}}]})",
        "data: [DONE]"},
       Kind::finished,
       "",
       {call("a", "s", "12", R"("12")"), call("b", "t", "34", R"("34")"), call("c", "u", R"("")", R"("")"), kDone}},
      {"with an index a new id still fails",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"s"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"t"}}]}}]})"},
       Kind::failed,
       "AI 工具调用 ID 在流式响应中发生变化。",
       {}},
      {"legacy function call merges with index 0",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\":"}}]}}]})",
        R"(data: {"choices":[{"delta":{"function_call":{"name":"legacy","arguments":"1}"}}}]})", "data: [DONE]"},
       Kind::finished,
       "",
       {call("legacy_function_call", "legacy", R"({"a":1})", R"("{\"a\":1}")"), kDone}},
      {"legacy after another id",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"real","function":{"name":"t"}}]}}]})",
        R"(data: {"choices":[{"delta":{"function_call":{"name":"t"}}}]})"},
       Kind::failed,
       "AI 工具调用 ID 在流式响应中发生变化。",
       {}},
  };
  for (const auto& c : cases) {
    auto parsed = run_frames(c.frames);
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
    EXPECT_EQ(parsed.error_message, c.error) << c.name;
    EXPECT_EQ(parsed.events, c.events) << c.name;
  }
}

TEST(StreamFrame, ToolCallLimits) {
  std::string seventeen = R"(data: {"choices":[{"delta":{"tool_calls":[)";
  // Without index or id each piece lands at its own position, 0 to 16, which makes seventeen
  // separate calls out of one frame.
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"function":{"name":"f"}})";
  seventeen += "]}}]}";
  EXPECT_EQ(run_frames({seventeen}).error_message, "AI 返回了过多工具调用。");

  // Two halves make 1,048,576 bytes. They come in separate frames because a frame may not exceed 1
  // MiB itself, wrapping included.
  const std::string half(524'288, 'a');
  auto piece = [&](const std::string& arguments) {
    return R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f","arguments":")" +
           arguments + R"("}}]}}]})";
  };
  EXPECT_EQ(run_frames({piece(half), piece(half)}).kind, Kind::proceed);  // exactly 1 MiB
  EXPECT_EQ(run_frames({piece(half), piece(half), piece("b")}).error_message, "AI 工具调用参数超过安全大小限制。");
}

TEST(StreamFrame, AnUndeliverableEventEndsTheRunQuietly) {
  // Both deltas sit in one frame, so the refusal of b falls in the middle of it; the second copy
  // must then stay unread.
  const std::string chunk = R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})";
  auto parsed = run_frames({chunk, chunk}, 1);
  // Not `failed`: an error event would have no page left to receive it.
  EXPECT_EQ(parsed.kind, Kind::finished);
  EXPECT_EQ(parsed.events, std::vector<std::string>{delta("a")});

  // This frame sends nothing itself. Both calls come out at [DONE], so the refusal is met while
  // the finished calls are being sent.
  const std::string calls =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"a"}},{"function":{"name":"b"}}]}}]})";
  auto ended = run_frames({calls, "data: [DONE]"}, 1);
  EXPECT_EQ(ended.kind, Kind::finished);
  ASSERT_EQ(ended.events.size(), 1u);  // the first call; neither the second nor done
}

TEST(StreamFrame, ErrorFramesMapToCloudErrors) {
  struct Case {
    const char* error;
    CloudError expected;
  };
  // Values stand in the order code, message, status, kind, retryable, request id. A missing code
  // falls back to the kind, then to cloud_model_error. An empty message is kept; a missing or
  // non-text one gets the default. Status 65535 is kept, but 65536, 429.0 and -1 become none. The
  // request id may also sit inside `details`.
  const Case cases[] = {
      {"null", {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, std::nullopt, false, std::nullopt}},
      {R"("text")", {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, std::nullopt, false, std::nullopt}},
      {R"({"kind":"quota_exceeded"})",
       {"quota_exceeded", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, "quota_exceeded", false, std::nullopt}},
      {R"({"code":"c","kind":"k","message":"","status":429,"retryable":true,"requestId":"r1"})",
       {"c", "", 429, "k", true, "r1"}},
      {R"({"code":1,"message":2,"status":65536,"retryable":"yes","details":{"requestId":"r2"}})",
       {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, std::nullopt, false, "r2"}},
      {R"({"status":429.0,"details":{"requestId":5}})",
       {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, std::nullopt, false, std::nullopt}},
      {R"({"status":-1})", {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", std::nullopt, std::nullopt, false, std::nullopt}},
      {R"({"status":65535})", {"cloud_model_error", "Vrel Cloud 无法完成本次 AI 请求。", 65535, std::nullopt, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vrel::ai::ai_stream_error_from_frame(nlohmann::ordered_json::parse(c.error)), c.expected) << c.error;
    AiToolCallAccumulator accumulator;
    // The same value wrapped in a chunk must give the same error. Even `null` under the `error`
    // key fails the run, so the key's presence decides, not its value.
    auto outcome = parse_ai_stream_frame(std::string("data: {\"error\":") + c.error + "}", "run_1",
                                         [](const std::string&) { return true; }, accumulator);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.error, c.expected) << c.error;
  }
}

TEST(StreamEvents, EventsAreWrittenByteForByte) {
  // Key order, unescaped non-ASCII text and explicit nulls all count in the comparison, and the
  // run id keeps its leading space.
  CloudError error{"c", "消息", 401, "unauthorized", false, std::nullopt};
  EXPECT_EQ(vrel::ai::error_event(" run 1", error),
            R"({"type":"error","runId":" run 1","error":{"code":"c","message":"消息","status":401,"kind":"unauthorized","retryable":false,"requestId":null}})");
  EXPECT_EQ(vrel::ai::started_event("r"), R"({"type":"started","runId":"r"})");
  EXPECT_EQ(vrel::ai::cancelled_event("r"), R"({"type":"cancelled","runId":"r"})");
  EXPECT_EQ(vrel::ai::done_event("r"), R"({"type":"done","runId":"r","usage":null})");
}

}  // namespace
