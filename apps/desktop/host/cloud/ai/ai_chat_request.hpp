#pragma once
// The one request the page sends to start an assistant answer: its records,
// the reader of the page's JSON, the ordered checks that run before a run is
// registered, and the upstream chat body built from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_client.hpp"
#include "cloud/client/cloud_error.hpp"
#include "common/result.hpp"

namespace vrel::ai {

struct AiChatContentPart {
  enum class Kind { text, image_url };
  Kind kind = Kind::text;
  std::string text;  // Kind::text
  std::string url;   // Kind::image_url: the image's data URL
};

// A JSON string (text) or a JSON array of parts.
struct AiChatContent {
  bool is_text = true;
  std::string text;
  std::vector<AiChatContentPart> parts;
};

struct AiAssistantFunctionCall {
  std::string name;
  std::string arguments;
};

struct AiAssistantToolCall {
  std::string id;
  std::string type;
  AiAssistantFunctionCall function;
};

struct AiChatMessage {
  std::string role;
  std::optional<AiChatContent> content;
  std::vector<AiAssistantToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
};

struct AiFunctionDefinition {
  std::string name;
  std::string description;
  // Any JSON value as the page sent it, members in the page's order.
  nlohmann::ordered_json parameters;
};

struct AiToolDefinition {
  std::string type;
  AiFunctionDefinition function;
};

struct AiStreamChatRequest {
  std::string run_id;
  std::string conversation_id;
  std::string message_id;
  std::string model;
  std::vector<AiChatMessage> messages;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::vector<AiToolDefinition> tools;
  std::optional<std::string> tool_choice;
};

// Reads the page's `request` value. The error is the reader's message (the
// command layer wraps it in its argument refusal); it is never a CloudError.
Result<AiStreamChatRequest, std::string> read_ai_stream_chat_request(const nlohmann::ordered_json& value);

// The id rule; fails with "<label> 无效。".
Result<void, cloud::CloudError> validate_ai_id(std::string_view label, std::string_view value);

struct AiContentCounts {
  std::uint64_t text_characters = 0;
  std::uint64_t images = 0;
  std::uint64_t image_bytes = 0;
};
Result<AiContentCounts, cloud::CloudError> validate_ai_content(std::string_view role, const AiChatContent& content);
Result<void, cloud::CloudError> validate_ai_tools(const std::vector<AiToolDefinition>& tools,
                                                  const std::optional<std::string>& tool_choice);

// Every check, in order; the first failure is the command's error
// (cloud_protocol_error). Only reads the request.
Result<void, cloud::CloudError> check_ai_stream_chat_request(const AiStreamChatRequest& request);

// The upstream chat body as compact JSON text: model (trimmed), messages,
// temperature and max_tokens when set, stream, tools when any, tool_choice.
std::string chat_completion_body(const AiStreamChatRequest& request);
// The six call-metadata headers of the streaming call, in their order.
cloud::CallMetadata chat_call_metadata(const AiStreamChatRequest& request);

}  // namespace vrel::ai
