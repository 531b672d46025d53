/*
 * Turns the JSON the page sends for an assistant answer into an AiStreamChatRequest, checks it
 * against size, order and role rules, and writes the upstream chat body and call headers from it.
 * Reading settles types alone; limits and the pairing of tool calls with their results are left to
 * the check, so the expected order is read, check, then build. The check trims strings for its
 * tests but stores nothing back, so the builder works from the strings as sent and trims the model
 * itself. The functions share constants but no mutable state.
 */
#include "cloud/ai/ai_chat_request.hpp"

#include "common/base64.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "cloud/ai/utf8.hpp"
#include "common/text.hpp"

namespace vrel::ai {

using cloud::CloudError;
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Reading the page's JSON. Errors unwind to the one catch in the entry point
// as a message; nothing half-read ever leaves this file.

namespace {

// Not derived from std::exception, so a handler for that type would let it through; the helpers
// that throw it have to run inside the try of read_ai_stream_chat_request.
struct ReadError {
  std::string message;
};

constexpr const char* kUntaggedContent = "data did not match any variant of untagged enum AiChatContent";

std::string type_word(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void wrong_type(const Json& value, std::string_view expected) {
  throw ReadError{"invalid type: " + type_word(value) + ", expected " + std::string(expected)};
}

const Json& object_of(const Json& value, std::string_view what) {
  if (!value.is_object()) wrong_type(value, what);
  return value;
}

// A null result means the key is absent; a key holding JSON null gives a pointer to that null, and
// the caller decides whether it counts as absent. The pointer refers into the object, so it must
// not outlive it.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, std::string_view key) {
  if (const Json* found = member(object, key)) return *found;
  throw ReadError{"missing field `" + std::string(key) + "`"};
}

std::string string_of(const Json& value) {
  if (!value.is_string()) wrong_type(value, "a string");
  return value.get<std::string>();
}

std::string required_string(const Json& object, std::string_view key) { return string_of(required(object, key)); }

// A key the page may spell two ways; both at once is a duplicate field.
const Json* either(const Json& object, std::string_view snake, std::string_view camel) {
  // Presence is what counts, not the value: toolCalls null beside tool_calls [] is still a
  // duplicate. The error names the snake spelling.
  const Json* a = member(object, snake);
  const Json* b = member(object, camel);
  if (a != nullptr && b != nullptr) throw ReadError{"duplicate field `" + std::string(snake) + "`"};
  return a != nullptr ? a : b;
}

AiChatContentPart read_part(const Json& value) {
  if (!value.is_object()) throw ReadError{kUntaggedContent};
  const Json* type = member(value, "type");
  if (type == nullptr || !type->is_string()) throw ReadError{kUntaggedContent};
  AiChatContentPart part;
  // get_ref throws the library's own exception on a non-string, which the entry point does not
  // catch, so the is_string test has to come first.
  const auto& tag = type->get_ref<const std::string&>();
  if (tag == "text") {
    const Json* text = member(value, "text");
    if (text == nullptr || !text->is_string()) throw ReadError{kUntaggedContent};
    part.kind = AiChatContentPart::Kind::text;
    part.text = text->get<std::string>();
  } else if (tag == "image_url") {
    const Json* image = member(value, "image_url");
    if (image == nullptr || !image->is_object()) throw ReadError{kUntaggedContent};
    const Json* url = member(*image, "url");
    if (url == nullptr || !url->is_string()) throw ReadError{kUntaggedContent};
    part.kind = AiChatContentPart::Kind::image_url;
    part.url = url->get<std::string>();
  } else {
    throw ReadError{kUntaggedContent};
  }
  return part;
}

// Missing and null content both become nullopt; whether a message may go without content depends
// on its role and is decided in check_ai_stream_chat_request.
std::optional<AiChatContent> read_content(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  AiChatContent content;
  if (value->is_string()) {
    content.text = value->get<std::string>();
    return content;
  }
  if (!value->is_array()) throw ReadError{kUntaggedContent};
  content.is_text = false;
  for (const auto& element : *value) content.parts.push_back(read_part(element));
  return content;
}

AiAssistantToolCall read_tool_call(const Json& value) {
  object_of(value, "struct AiAssistantToolCall");
  AiAssistantToolCall call;
  call.id = required_string(value, "id");
  call.type = required_string(value, "type");
  const Json& function = object_of(required(value, "function"), "struct AiAssistantFunctionCall");
  call.function.name = required_string(function, "name");
  call.function.arguments = required_string(function, "arguments");
  return call;
}

AiChatMessage read_message(const Json& value) {
  object_of(value, "struct AiChatMessage");
  AiChatMessage message;
  message.role = required_string(value, "role");
  message.content = read_content(member(value, "content"));
  // An absent key and an empty array both leave tool_calls empty, but null is a type error, unlike
  // a null tool_call_id, which counts as absent.
  if (const Json* calls = either(value, "tool_calls", "toolCalls")) {
    if (!calls->is_array()) wrong_type(*calls, "a sequence");
    for (const auto& call : *calls) message.tool_calls.push_back(read_tool_call(call));
  }
  if (const Json* id = either(value, "tool_call_id", "toolCallId"); id != nullptr && !id->is_null()) {
    message.tool_call_id = string_of(*id);
  }
  return message;
}

AiToolDefinition read_tool(const Json& value) {
  object_of(value, "struct AiToolDefinition");
  AiToolDefinition tool;
  tool.type = required_string(value, "type");
  const Json& function = object_of(required(value, "function"), "struct AiFunctionDefinition");
  tool.function.name = required_string(function, "name");
  tool.function.description = required_string(function, "description");
  tool.function.parameters = required(function, "parameters");
  return tool;
}

}  // namespace

// Fields are read in the order written here, and the first one that fails supplies the message.
// Keys not asked for are ignored, so a top-level max_tokens has no effect; the spelling read is
// maxTokens.
Result<AiStreamChatRequest, std::string> read_ai_stream_chat_request(const Json& value) {
  try {
    object_of(value, "struct AiStreamChatRequest");
    AiStreamChatRequest request;
    request.run_id = required_string(value, "runId");
    request.conversation_id = required_string(value, "conversationId");
    request.message_id = required_string(value, "messageId");
    request.model = required_string(value, "model");
    const Json& messages = required(value, "messages");
    if (!messages.is_array()) wrong_type(messages, "a sequence");
    for (const auto& message : messages) request.messages.push_back(read_message(message));
    if (const Json* t = member(value, "temperature"); t != nullptr && !t->is_null()) {
      if (!t->is_number()) wrong_type(*t, "f64");
      request.temperature = t->get<double>();
    }
    if (const Json* m = member(value, "maxTokens"); m != nullptr && !m->is_null()) {
      // Only an integer written without fraction or exponent reads; the JSON
      // reader keeps those apart from floating-point numbers.
      if (!m->is_number_integer()) wrong_type(*m, "u32");  // unsigned integers count too
      // The unsigned test comes first because a value above the int64 range, such as
      // 18446744073709551615, would turn negative in the signed conversion. A real negative like
      // -1 then stops the next condition before its unsigned conversion.
      const bool negative = !m->is_number_unsigned() && m->get<std::int64_t>() < 0;
      if (negative || m->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw ReadError{"invalid value: integer `" + m->dump() + "`, expected u32"};
      }
      // No bits are lost, as the value is at most 4294967295 here. 0 and 100001 pass too and are
      // refused by the check.
      request.max_tokens = static_cast<std::uint32_t>(m->get<std::uint64_t>());
    }
    // Null is refused here as a wrong type, while a null temperature, maxTokens or toolChoice is
    // treated as absent.
    if (const Json* tools = member(value, "tools")) {
      if (!tools->is_array()) wrong_type(*tools, "a sequence");
      for (const auto& tool : *tools) request.tools.push_back(read_tool(tool));
    }
    if (const Json* choice = member(value, "toolChoice"); choice != nullptr && !choice->is_null()) {
      request.tool_choice = string_of(*choice);
    }
    return request;
  } catch (const ReadError& e) {
    return unexpected(e.message);
  }
}

// ---------------------------------------------------------------------------
// Checks.

namespace {

// Limits named Characters count Unicode scalar values and those named Bytes count bytes, so 200
// characters of three bytes each meet a limit of 200 although they take 600 bytes.
constexpr std::size_t kMaxIdCharacters = 200;
constexpr std::size_t kMaxModelCharacters = 200;
constexpr std::size_t kMaxMessages = 64;
constexpr std::size_t kMaxMessageCharacters = 80'000;
constexpr std::size_t kMaxParts = 8;
// An image of 20,971,520 bytes needs 6,990,507 groups of four, or 27,962,028 characters, which
// fits. The longest whole-group payload within the bound, 27,962,032, can decode to 20,971,524
// bytes, so the decoded size needs its own limit.
constexpr std::size_t kMaxBase64Bytes = 27'962'034;
constexpr std::size_t kMaxImageBytes = 20'971'520;
constexpr std::uint64_t kMaxTotalCharacters = 500'000;
constexpr std::uint64_t kMaxImages = 4;
constexpr std::uint64_t kMaxTotalImageBytes = 25'165'824;
constexpr std::size_t kMaxToolCallsPerMessage = 16;
constexpr std::size_t kMaxToolArgumentBytes = 1'048'576;
constexpr std::size_t kMaxTools = 16;
constexpr std::size_t kMaxToolNameBytes = 64;
constexpr std::size_t kMaxToolDescriptionCharacters = 2'000;
constexpr std::size_t kMaxParametersBytes = 131'072;
constexpr std::uint64_t kMaxTotalParametersBytes = 524'288;

CloudError refusal(const char* message) { return CloudError::protocol(message); }

// Compares against max - b, which cannot wrap, and stays at the maximum on overflow, so a huge sum
// cannot wrap round to a small one and pass a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void add_counts(AiContentCounts& total, const AiContentCounts& more) {
  total.text_characters = saturating_add(total.text_characters, more.text_characters);
  total.images = saturating_add(total.images, more.images);
  total.image_bytes = saturating_add(total.image_bytes, more.image_bytes);
}

bool is_control(std::uint32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

// One scalar value is White_Space exactly when trimming removes all of it.
bool is_white_space_character(std::uint32_t cp) {
  // The scalar is encoded as UTF-8 to be handed to the trimmer: U+00A0 becomes c2 a0, U+3000
  // becomes e3 80 80. At most three bytes are used, as larger values return early.
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xc0 | (cp >> 6));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xe0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    return false;  // no White_Space character lies beyond the first plane
  }
  return text::trim_white_space(std::string_view(bytes, n)).empty();
}

// Expects a name already trimmed, since a space fails. Bytes of non-ASCII characters fall outside
// the allowed ranges, so the byte length of an accepted name is also its character count.
bool is_function_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxToolNameBytes) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The role is tested before the data, so an image in a system or assistant message gets the role
// error whatever its URL holds. The result counts one image and its decoded size, and no text.
Result<AiContentCounts, CloudError> image_counts(std::string_view role, std::string_view url) {
  if (role != "user") return unexpected(refusal("图片只能放在用户消息中。"));
  const std::string_view trimmed = text::trim_white_space(url);
  static constexpr std::string_view kPrefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                   "data:image/webp;base64,"};
  std::string_view payload;
  // A flag of its own because a bare prefix matches with an empty payload; testing the payload
  // instead would report it as an unsupported type, not as a size error.
  bool matched = false;
  for (auto prefix : kPrefixes) {
    if (trimmed.starts_with(prefix)) {
      payload = trimmed.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return unexpected(refusal("AI 图片必须是受支持的内嵌数据。"));
  if (payload.empty() || payload.size() > kMaxBase64Bytes) return unexpected(refusal("AI 图片超过安全大小限制。"));
  auto size = strict_base64_size(payload);
  if (!size) return unexpected(refusal("AI 图片数据无效。"));
  if (*size == 0 || *size > kMaxImageBytes) return unexpected(refusal("AI 图片超过安全大小限制。"));
  return AiContentCounts{0, 1, *size};
}

}  // namespace

// White space around the id is ignored, and the rest must be 1 to 200 scalars without controls or
// white space. The caller's string is untouched: " run_1 " passes and is later used with its
// spaces.
Result<void, CloudError> validate_ai_id(std::string_view label, std::string_view value) {
  const std::string_view trimmed = text::trim_white_space(value);
  bool ok = !trimmed.empty() && utf8::count_scalars(trimmed) <= kMaxIdCharacters;
  // Both tests are needed: U+0080 is a control but not white space, U+00A0 is white space but not
  // a control.
  ok = ok && utf8::each_scalar(trimmed, [](std::uint32_t cp) { return !is_control(cp) && !is_white_space_character(cp); });
  if (!ok) return unexpected(CloudError::protocol(std::string(label) + " 无效。"));
  return {};
}

Result<AiContentCounts, CloudError> validate_ai_content(std::string_view role, const AiChatContent& content) {
  if (content.is_text) {
    const std::size_t characters = utf8::count_scalars(content.text);
    // Emptiness is tested without trimming, so a message of three spaces passes with a count of 3.
    if (content.text.empty() || characters > kMaxMessageCharacters) {
      return unexpected(refusal("AI 对话消息结构无效。"));
    }
    return AiContentCounts{characters, 0, 0};
  }
  if (content.parts.empty() || content.parts.size() > kMaxParts) return unexpected(refusal("AI 多模态消息结构无效。"));
  AiContentCounts counts;
  for (const auto& part : content.parts) {
    if (part.kind == AiChatContentPart::Kind::text) {
      if (part.text.empty()) return unexpected(refusal("AI 多模态文本不能为空。"));
      counts.text_characters = saturating_add(counts.text_characters, utf8::count_scalars(part.text));
    } else {
      auto image = image_counts(role, part.url);
      if (!image) return unexpected(std::move(image.error()));
      add_counts(counts, *image);
    }
  }
  // The limit covers the text parts together. Images add no characters, so a message of images
  // alone ends at 0 and is refused.
  if (counts.text_characters == 0 || counts.text_characters > kMaxMessageCharacters) {
    return unexpected(refusal("AI 多模态消息缺少有效文本。"));
  }
  return counts;
}

Result<void, CloudError> validate_ai_tools(const std::vector<AiToolDefinition>& tools,
                                           const std::optional<std::string>& tool_choice) {
  if (tools.size() > kMaxTools) return unexpected(refusal("AI 工具数量超过安全限制。"));
  if (tool_choice && *tool_choice != "none" && *tool_choice != "auto") {
    return unexpected(refusal("AI 工具选择模式无效。"));
  }
  // An absent choice becomes "auto" with tools and "none" without, the same default
  // chat_completion_body writes; the two must change together. The test below can therefore fail
  // only on an explicit "auto".
  const std::string effective = tool_choice.value_or(tools.empty() ? "none" : "auto");
  if (effective == "auto" && tools.empty()) return unexpected(refusal("AI 工具自动选择缺少工具定义。"));
  std::set<std::string, std::less<>> names;
  std::uint64_t total = 0;
  for (const auto& tool : tools) {
    if (tool.type != "function") return unexpected(refusal("AI 仅支持函数工具。"));
    const std::string_view name = text::trim_white_space(tool.function.name);
    // The set holds trimmed names, so "a" and " a " collide.
    if (!is_function_name(name) || !names.emplace(name).second) {
      return unexpected(refusal("AI 工具名称无效或重复。"));
    }
    const std::size_t description = utf8::count_scalars(tool.function.description);
    if (description == 0 || description > kMaxToolDescriptionCharacters) {
      return unexpected(refusal("AI 工具说明无效。"));
    }
    if (!tool.function.parameters.is_object()) return unexpected(refusal("AI 工具参数必须是 JSON Schema 对象。"));
    std::string written;
    // dump() with its default handler throws on strings that are not valid UTF-8. The compact form
    // is measured, so the page's spacing does not count toward the limit.
    try {
      written = tool.function.parameters.dump();
    } catch (const nlohmann::json::exception&) {
      return unexpected(refusal("AI 工具参数结构无法序列化。"));
    }
    if (written.empty() || written.size() > kMaxParametersBytes) {
      return unexpected(refusal("AI 工具参数结构超过安全限制。"));
    }
    total = saturating_add(total, written.size());
  }
  if (total > kMaxTotalParametersBytes) return unexpected(refusal("AI 工具参数总量超过安全限制。"));
  return {};
}

// The messages are walked once with a set of unanswered call ids: assistant calls open ids, tool
// results close them, and the other roles need the set empty. Totals are tested after the walk and
// tools last, so an error in one message is reported before an oversized request.
Result<void, CloudError> check_ai_stream_chat_request(const AiStreamChatRequest& request) {
  if (auto ok = validate_ai_id("runId", request.run_id); !ok) return ok;
  if (auto ok = validate_ai_id("conversationId", request.conversation_id); !ok) return ok;
  if (auto ok = validate_ai_id("messageId", request.message_id); !ok) return ok;
  // Emptiness is judged on the trimmed model but length on the string as sent: 200 characters with
  // a space each side count as 202 and are refused.
  if (text::trim_white_space(request.model).empty() || utf8::count_scalars(request.model) > kMaxModelCharacters) {
    return unexpected(refusal("请选择有效的 AI 模型。"));
  }
  if (request.messages.empty() || request.messages.size() > kMaxMessages) {
    return unexpected(refusal("AI 对话消息数量无效。"));
  }

  std::unordered_set<std::string> pending;
  AiContentCounts total;
  for (const auto& message : request.messages) {
    const std::string& role = message.role;
    if (role == "system" || role == "user") {
      if (!pending.empty() || !message.tool_calls.empty() || message.tool_call_id) {
        return unexpected(refusal("AI 对话消息结构无效。"));
      }
      if (!message.content) return unexpected(refusal("AI 对话消息缺少内容。"));
      auto counts = validate_ai_content(role, *message.content);
      if (!counts) return unexpected(std::move(counts.error()));
      add_counts(total, *counts);
    } else if (role == "tool") {
      if (!message.tool_calls.empty()) return unexpected(refusal("工具结果消息结构无效。"));
      if (!message.tool_call_id) return unexpected(refusal("工具结果缺少 tool_call_id。"));
      // erase returns 0 for an id that was not called or is already answered. Ids are compared as
      // sent, so " a " does not answer "a".
      if (pending.erase(*message.tool_call_id) == 0) return unexpected(refusal("工具结果没有对应的工具调用。"));
      if (!message.content) return unexpected(refusal("工具结果缺少内容。"));
      if (!message.content->is_text) return unexpected(refusal("工具结果必须是纯文本 JSON。"));
      auto counts = validate_ai_content(role, *message.content);
      if (!counts) return unexpected(std::move(counts.error()));
      add_counts(total, *counts);
    } else if (role == "assistant") {
      if (message.tool_call_id || !pending.empty()) return unexpected(refusal("AI 助手工具调用顺序无效。"));
      AiContentCounts counts;
      // Absent content is allowed when there are tool calls; an empty string is not, because
      // validate_ai_content refuses it even then.
      if (!message.content) {
        if (message.tool_calls.empty()) return unexpected(refusal("AI 助手消息缺少内容。"));
      } else {
        auto content = validate_ai_content(role, *message.content);
        if (!content) return unexpected(std::move(content.error()));
        counts = *content;
      }
      if (message.tool_calls.size() > kMaxToolCallsPerMessage) return unexpected(refusal("AI 助手工具调用过多。"));
      for (const auto& call : message.tool_calls) {
        if (auto ok = validate_ai_id("toolCallId", call.id); !ok) return ok;
        if (call.type != "function") return unexpected(refusal("AI 助手仅支持函数工具调用。"));
        if (!is_function_name(text::trim_white_space(call.function.name))) {
          return unexpected(refusal("AI 助手工具调用名称无效。"));
        }
        if (call.function.arguments.empty() || call.function.arguments.size() > kMaxToolArgumentBytes) {
          return unexpected(refusal("AI 助手工具参数文本无效。"));
        }
        // The set was empty when this message began, so a clash means two calls in the same
        // message. An id may return in a later round once its result has removed it.
        if (!pending.insert(call.id).second) return unexpected(refusal("AI 工具调用 ID 重复。"));
        // Arguments count toward the request's total of 500,000 but not toward the message's own
        // 80,000, which was tested above.
        counts.text_characters = saturating_add(counts.text_characters, utf8::count_scalars(call.function.arguments));
      }
      add_counts(total, counts);
    } else {
      return unexpected(refusal("AI 对话消息结构无效。"));
    }
  }
  if (!pending.empty()) return unexpected(refusal("AI 工具调用历史缺少对应的工具结果。"));
  if (total.text_characters > kMaxTotalCharacters) return unexpected(refusal("AI 对话上下文超过安全大小限制。"));
  if (total.images > kMaxImages || total.image_bytes > kMaxTotalImageBytes) {
    return unexpected(refusal("AI 图片上下文超过安全大小限制。"));
  }
  // Both comparisons are false for NaN, so without isfinite it would pass. 0.0 and 2.0 are
  // allowed.
  if (request.temperature &&
      (!std::isfinite(*request.temperature) || *request.temperature < 0.0 || *request.temperature > 2.0)) {
    return unexpected(refusal("AI 温度参数无效。"));
  }
  if (request.max_tokens && (*request.max_tokens < 1 || *request.max_tokens > 100'000)) {
    return unexpected(refusal("AI 输出长度参数无效。"));
  }
  return validate_ai_tools(request.tools, request.tool_choice);
}

// ---------------------------------------------------------------------------
// Upstream form.

namespace {

Json content_json(const std::optional<AiChatContent>& content) {
  // nullptr becomes JSON null, so an assistant message with calls alone still has a content key.
  if (!content) return nullptr;
  if (content->is_text) return content->text;
  Json parts = Json::array();
  for (const auto& part : content->parts) {
    if (part.kind == AiChatContentPart::Kind::text) {
      parts.push_back(Json{{"type", "text"}, {"text", part.text}});
    } else {
      parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", part.url}}}});
    }
  }
  return parts;
}

// Writes the snake spelling whichever the page used, and leaves tool_calls and tool_call_id out
// when there is nothing to put in them.
Json message_json(const AiChatMessage& message) {
  Json out = Json::object();
  out["role"] = message.role;
  out["content"] = content_json(message.content);
  if (!message.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : message.tool_calls) {
      calls.push_back(Json{{"id", call.id},
                           {"type", call.type},
                           {"function", Json{{"name", call.function.name}, {"arguments", call.function.arguments}}}});
    }
    out["tool_calls"] = std::move(calls);
  }
  if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
  return out;
}

}  // namespace

// Does no checking of its own, so it expects a request that passed check_ai_stream_chat_request.
// ordered_json writes keys in insertion order, which makes the order of the assignments below the
// order of the output.
std::string chat_completion_body(const AiStreamChatRequest& request) {
  Json body = Json::object();
  body["model"] = std::string(text::trim_white_space(request.model));
  Json messages = Json::array();
  for (const auto& message : request.messages) messages.push_back(message_json(message));
  body["messages"] = std::move(messages);
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  body["stream"] = true;
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      tools.push_back(Json{{"type", tool.type},
                           {"function", Json{{"name", tool.function.name},
                                             {"description", tool.function.description},
                                             {"parameters", tool.function.parameters}}}});
    }
    body["tools"] = std::move(tools);
  }
  body["tool_choice"] = request.tool_choice.value_or(request.tools.empty() ? "none" : "auto");
  // No indent, non-ASCII text left as UTF-8, and invalid UTF-8 replaced by U+FFFD where the
  // default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The run id fills both run headers, while purpose and role are fixed strings.
cloud::CallMetadata chat_call_metadata(const AiStreamChatRequest& request) {
  return {
      {"x-vrel-run-id", request.run_id},
      {"x-vrel-root-run-id", request.run_id},
      {"x-vrel-conversation-id", request.conversation_id},
      {"x-vrel-message-id", request.message_id},
      {"x-vrel-call-purpose", "document_ai"},
      {"x-vrel-call-role", "primary"},
  };
}

}  // namespace vrel::ai
