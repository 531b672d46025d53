/*
 * Turns the frames of a model's SSE reply into JSON events for one run. parse_ai_stream_frame
 * joins a frame's data lines and sends usage and text at once, while pieces of tool calls gather
 * in an AiToolCallAccumulator and go out when [DONE] arrives. One accumulator must therefore serve
 * all frames of a run. A bad frame comes back as a failed outcome holding the error, with no error
 * event sent here; a sink that returns false ends the run as finished.
 */
#include "cloud/ai/ai_stream_events.hpp"

#include <limits>

#include "cloud/ai/utf8.hpp"
#include "cloud/client/response_json.hpp"
#include "common/text.hpp"

namespace vrel::ai {

using cloud::CloudError;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxFrameBytes = 1'048'576;
constexpr std::size_t kMaxToolCalls = 16;
// Applies to each tool call's joined arguments, not to all calls together.
constexpr std::size_t kMaxToolArgumentBytes = 1'048'576;

// Invalid UTF-8 is written as the replacement character; the default handler would throw instead.
std::string write(const Json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

Json head(std::string_view type, std::string_view run_id) {
  Json event = Json::object();
  event["type"] = type;
  event["runId"] = run_id;
  return event;
}

// The value's JSON when its nesting stays within the cloud client's bound;
// deeper input is refused before the recursive reader ever sees it.
std::optional<Json> parse_bounded(std::string_view text) {
  if (!cloud::detail::json_nesting_within_limit(text)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // an empty result.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer written without fraction or exponent, not negative.
std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  // The parser stores non-negative integers as unsigned; the signed branch covers values built in
  // code. 3 is accepted, while 3.0 and -3 are not.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Reads one tool_calls element. Without a usable index the element's place in its array stands in,
// and indexed stays false so that merge() knows the number is only a guess.
AiToolCallAccumulator::Piece piece_of(const Json& element, std::uint64_t position) {
  AiToolCallAccumulator::Piece piece;
  const Json* index = member(element, "index");
  const std::optional<std::uint64_t> given = index != nullptr ? unsigned_integer(*index) : std::nullopt;
  piece.index = given.value_or(position);
  piece.indexed = given.has_value();
  piece.id = string_member(element, "id");
  // Static because fields may refer to it; an element without a function then simply yields no
  // name and no arguments.
  static const Json kNoKeys = Json::object();
  const Json* function = member(element, "function");
  const Json& fields = function != nullptr ? *function : kNoKeys;
  piece.name = string_member(fields, "name");
  if (const Json* arguments = member(fields, "arguments")) piece.arguments = ai_tool_arguments_text(*arguments);
  return piece;
}

}  // namespace

std::string started_event(std::string_view run_id) { return write(head("started", run_id)); }

std::string delta_event(std::string_view run_id, std::string_view text) {
  Json event = head("delta", run_id);
  event["text"] = text;
  return write(event);
}

std::string usage_event(std::string_view run_id, const Json& usage) {
  Json event = head("usage", run_id);
  event["usage"] = usage;
  return write(event);
}

std::string tool_call_event(std::string_view run_id, std::string_view id, std::string_view name, const Json& arguments,
                            std::string_view raw_arguments) {
  Json event = head("tool_call", run_id);
  event["id"] = id;
  event["name"] = name;
  event["arguments"] = arguments;
  event["rawArguments"] = raw_arguments;
  return write(event);
}

std::string done_event(std::string_view run_id) {
  Json event = head("done", run_id);
  event["usage"] = nullptr;
  return write(event);
}

std::string cancelled_event(std::string_view run_id) { return write(head("cancelled", run_id)); }

std::string error_event(std::string_view run_id, const CloudError& error) {
  Json event = head("error", run_id);
  // Parsed back from text so that the error is nested as an object, not as a quoted string.
  event["error"] = Json::parse(error.to_json_text());
  return write(event);
}

// ---------------------------------------------------------------------------

Result<void, CloudError> AiToolCallAccumulator::merge(Piece piece) {
  // Without an index, a new id is the only sign of a new call. Say entry 0 holds id "a", the
  // offset is 0 and a piece at position 0 brings id "b": next is 1, the offset becomes 1 and the
  // piece opens entry 1. A later piece at position 0 without an id then maps to 0 + 1 and
  // continues "b".
  if (!piece.indexed) {
    piece.index = unindexed_offset_ + piece.index;
    auto open = entries_.find(piece.index);
    const bool new_id = piece.id && !piece.id->empty();
    if (open != entries_.end() && new_id && !open->second.id.empty() && open->second.id != *piece.id) {
      // The next call: the first index after every entry so far.
      const std::uint64_t next = entries_.rbegin()->first + 1;
      unindexed_offset_ += next - piece.index;
      piece.index = next;
    }
  }
  auto it = entries_.find(piece.index);
  if (it == entries_.end()) {
    // Only a new entry counts against the limit; with 16 calls open, pieces for those calls are
    // still merged.
    if (entries_.size() >= kMaxToolCalls) return unexpected(CloudError::protocol("AI 返回了过多工具调用。"));
    it = entries_.emplace(piece.index, Entry{}).first;
  }
  Entry& entry = it->second;
  // The first non-empty id is kept, and later pieces may omit it or repeat it. A piece with its
  // own index that brings another id is refused, as mixing two calls would corrupt the arguments.
  if (piece.id && !piece.id->empty()) {
    if (entry.id.empty()) {
      entry.id = *piece.id;
    } else if (entry.id != *piece.id) {
      return unexpected(CloudError::protocol("AI 工具调用 ID 在流式响应中发生变化。"));
    }
  }
  if (piece.name && !piece.name->empty()) {
    if (entry.name.empty()) {
      entry.name = *piece.name;
    } else if (entry.name != *piece.name) {
      return unexpected(CloudError::protocol("AI 工具调用名称在流式响应中发生变化。"));
    }
  }
  // Compares with the room left, so the sizes are never added and the subtraction cannot wrap.
  // With 1,048,570 bytes held, a piece of 6 bytes fits and one of 7 is refused.
  if (piece.arguments.size() > kMaxToolArgumentBytes - std::min(entry.arguments.size(), kMaxToolArgumentBytes)) {
    return unexpected(CloudError::protocol("AI 工具调用参数超过安全大小限制。"));
  }
  entry.arguments += piece.arguments;
  return {};
}

Result<std::vector<AiToolCallAccumulator::Finished>, CloudError> AiToolCallAccumulator::finish() {
  // Takes the entries out first, so they are gone even when a nameless call makes this fail, and a
  // second finish() cannot return them again.
  auto entries = std::move(entries_);
  entries_.clear();
  std::vector<Finished> calls;
  for (auto& [index, entry] : entries) {
    if (entry.name.empty()) return unexpected(CloudError::protocol("AI 工具调用缺少名称。"));
    Finished call;
    // The index makes the substitute id unique among substitutes: a call at index 2 without an id
    // becomes "vrel_tool_call_2".
    call.id = entry.id.empty() ? "vrel_tool_call_" + std::to_string(index) : entry.id;
    call.name = entry.name;
    // Arguments that do not read as JSON (deep nesting included) go to the
    // page as the text they are.
    call.arguments = parse_bounded(entry.arguments).value_or(Json(entry.arguments));
    // Moved only after the parse and its fallback copy above have read the text.
    call.raw_arguments = std::move(entry.arguments);
    calls.push_back(std::move(call));
  }
  return calls;
}

// ---------------------------------------------------------------------------

std::vector<std::string_view> collect_sse_data_lines(std::string_view frame) {
  std::vector<std::string_view> payloads;
  std::size_t at = 0;
  while (at <= frame.size()) {
    std::size_t end = frame.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = frame.size();
    std::string_view line = frame.substr(at, end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) payloads.push_back(text::trim_white_space(line.substr(5)));
    if (last) break;
    at = end + 1;
  }
  return payloads;
}

std::string ai_tool_arguments_text(const Json& value) {
  // A string is passed on without quotes because it may be a fragment: {"a" and :1} must join to
  // {"a":1}. Other values are serialized whole.
  if (value.is_string()) return value.get<std::string>();
  return write(value);
}

CloudError ai_stream_error_from_frame(const Json& error) {
  CloudError out;
  const auto code = string_member(error, "code");
  const auto kind = string_member(error, "kind");
  // Falls back from code to kind to a fixed code. An error that is not an object has no members,
  // so it gets the defaults throughout.
  out.code = code ? *code : kind ? *kind : "cloud_model_error";
  out.message = string_member(error, "message").value_or("Vrel Cloud 无法完成本次 AI 请求。");
  out.kind = kind;
  if (const Json* status = member(error, "status")) {
    // A status above 65,535 would be cut to a wrong number by the cast, so it is left unset, as
    // are negative and fractional ones.
    if (auto n = unsigned_integer(*status); n && *n <= std::numeric_limits<std::uint16_t>::max()) {
      out.status = static_cast<std::uint16_t>(*n);
    }
  }
  const Json* retryable = member(error, "retryable");
  out.retryable = retryable != nullptr && retryable->is_boolean() && retryable->get<bool>();
  out.request_id = string_member(error, "requestId");
  if (!out.request_id) {
    if (const Json* details = member(error, "details")) out.request_id = string_member(*details, "requestId");
  }
  return out;
}

FrameOutcome parse_ai_stream_frame(std::string_view frame, std::string_view run_id, const AiEventSink& send,
                                   AiToolCallAccumulator& accumulator) {
  using Kind = FrameOutcome::Kind;
  auto failed = [](CloudError error) { return FrameOutcome{Kind::failed, std::move(error)}; };
  if (frame.size() > kMaxFrameBytes) return failed(CloudError::protocol("AI 流式响应帧超过安全大小限制。"));
  if (!utf8::is_valid(frame)) return failed(CloudError::protocol("AI 流式响应包含无效文本。"));

  const auto lines = collect_sse_data_lines(frame);
  std::string payload;
  // Joining with a newline lets one JSON value span several data lines: {"a": and 1} become valid
  // JSON again.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) payload += '\n';
    payload += lines[i];
  }
  if (payload.empty()) return {};

  if (payload == "[DONE]") {
    // Calls are complete only now. finish() checks all of them before the first is sent, so a
    // nameless call means that none reaches the page.
    auto calls = accumulator.finish();
    if (!calls) return failed(std::move(calls.error()));
    for (const auto& call : *calls) {
      if (!send(tool_call_event(run_id, call.id, call.name, call.arguments, call.raw_arguments))) {
        return {Kind::finished, {}};
      }
    }
    send(done_event(run_id));  // the run is over either way
    return {Kind::finished, {}};
  }

  auto value = parse_bounded(payload);
  if (!value) return failed(CloudError::protocol("AI 流式响应结构无效。"));
  // Checked before usage and choices, so a frame that carries an error sends nothing else.
  if (const Json* error = member(*value, "error")) return failed(ai_stream_error_from_frame(*error));

  if (const Json* usage = member(*value, "usage"); usage != nullptr && !usage->is_null()) {
    if (!send(usage_event(run_id, *usage))) return {Kind::finished, {}};
  }
  const Json* choices = member(*value, "choices");
  if (choices == nullptr || !choices->is_array()) return {};
  for (const auto& choice : *choices) {
    const Json* delta = member(choice, "delta");
    if (delta == nullptr || !delta->is_object()) continue;
    if (const Json* content = member(*delta, "content"); content != nullptr && content->is_string()) {
      const auto& text = content->get_ref<const std::string&>();
      if (!text.empty() && !send(delta_event(run_id, text))) return {Kind::finished, {}};
    }
    if (const Json* calls = member(*delta, "tool_calls"); calls != nullptr && calls->is_array()) {
      // Restarts for each array, so two calls without an index in one array are told apart as 0
      // and 1.
      std::uint64_t position = 0;
      for (const auto& element : *calls) {
        if (auto merged = accumulator.merge(piece_of(element, position++)); !merged) {
          return failed(std::move(merged.error()));
        }
      }
    }
    if (const Json* legacy = member(*delta, "function_call"); legacy != nullptr && legacy->is_object()) {
      AiToolCallAccumulator::Piece piece;
      piece.index = 0;
      // No id is read from this form, so a fixed one is given. Each fragment repeats it and thus
      // matches the id already held, letting the arguments build up in one call.
      piece.id = "legacy_function_call";
      piece.name = string_member(*legacy, "name");
      if (const Json* arguments = member(*legacy, "arguments")) piece.arguments = ai_tool_arguments_text(*arguments);
      if (auto merged = accumulator.merge(std::move(piece)); !merged) return failed(std::move(merged.error()));
    }
  }
  return {};
}

}  // namespace vrel::ai
