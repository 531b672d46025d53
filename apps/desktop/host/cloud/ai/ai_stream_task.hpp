#pragma once
// One assistant answer from registration to its last event: the run is
// registered under its id, one task posts the chat to the cloud's streaming
// endpoint, cuts the body into frames and reports events until the stream
// ends, fails or is cancelled, and the run leaves the registry whatever the
// ending.
#include <functional>
#include <memory>
#include <string>

#include "cloud/ai/ai_chat_request.hpp"
#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/ai/ai_stream_events.hpp"
#include "cloud/auth/authorized_call.hpp"
#include "cloud/client/cloud_client.hpp"

namespace vrel::ai {

inline constexpr const char* kChatCompletionsPath = "/openai/v1/chat/completions";

struct AiStreamServices {
  std::shared_ptr<AiRunRegistry> registry;
  // Null only while no account state exists; the token source then refuses.
  std::shared_ptr<const cloud::CloudClient> client;
  cloud::AccessTokenSource tokens;
  // Starts a detached task; false when it cannot start (the task is dropped).
  std::function<bool(std::function<void()>)> spawn;
};

// Registers the checked `request` and starts its stream task. The answer is
// the run id as sent; a run already registered under that id is refused
// with "相同的 AI 请求正在运行。" and nothing starts. Any thread (the command
// runs it on the window thread); never blocks on the network.
Result<std::string, cloud::CloudError> start_ai_stream(const AiStreamServices& services, AiStreamChatRequest request,
                                                       AiEventSink send);

}  // namespace vrel::ai
