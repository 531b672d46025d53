#include "cloud/ai/ai_commands.hpp"

#include <array>

#include "cloud/ai/ai_stream_task.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"
#include "common/command/task_runtime.hpp"

namespace vrel::ai {

CommandReply ai_stream_chat(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  // The record's shape first, then the channel, then the record's members,
  // so each refusal names the first argument that cannot be read.
  VREL_READ(record, args.record("request"));
  VREL_READ(on_event, args.channel("onEvent"));
  VREL_READ(request, args.decoded("request", read_ai_stream_chat_request));
  VREL_READ(registry, args.state<AiRunRegistry>(app.states, "registry"));
  if (auto checked = check_ai_stream_chat_request(*request); !checked) {
    return error_reply(cloud_error_to_json(std::move(checked.error())));
  }

  AiStreamServices services;
  services.registry = *registry;
  if (auto manager = app.states.get<cloud::AuthManager>()) {
    services.client = manager->client();
    services.tokens = manager->token_source();
  } else {
    services.tokens = [](bool) -> Result<std::string, cloud::CloudError> {
      return unexpected(cloud::CloudError::login_required());
    };
  }
  if (!app.tasks) app.tasks = TaskRuntime::create();
  services.spawn = [tasks = app.tasks](std::function<void()> job) { return tasks->spawn(std::move(job)); };
  ChannelSender channel = std::move(*on_event);
  auto started = start_ai_stream(services, std::move(*request),
                                 [channel](const std::string& event) { return channel.send_json(event); });
  if (!started) return error_reply(cloud_error_to_json(std::move(started.error())));
  return value_reply(nlohmann::ordered_json{{"runId", *started}});
}

CommandReply ai_cancel_run(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(registry, args.state<AiRunRegistry>(app.states, "registry"));
  VREL_READ(run_id, args.value<std::string>("runId"));
  return value_reply(to_json(ai::ai_cancel_run(**registry, *run_id)));
}

namespace {

constexpr std::array<Command, 2> kCommands{{
    // Up to four images of 24 MiB in all travel as base64 (32 MiB), beside
    // 500,000 characters of text that JSON may write as six- or twelve-byte
    // escapes, tools and the messages' own members.
    {"ai_stream_chat", Runs::window_thread, ai_stream_chat, std::size_t(64) << 20},
    {"ai_cancel_run", Runs::window_thread, ai_cancel_run},
}};

}  // namespace

std::span<const Command> ai_commands() { return kCommands; }

}  // namespace vrel::ai
