#include "cloud/ai/ai_commands.hpp"

#include "cloud/ai/ai_stream_task.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "cloud/commands/token_source.hpp"
#include "lib/command_args.hpp"
#include "lib/error_values.hpp"
#include "lib/task_runtime.hpp"

namespace vrel::ai {

#define VREL_READ(var, expr)                                     \
  auto var = (expr);                                             \
  if (!var) return text_error_reply(var.error().text)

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
    services.tokens = cloud::token_source(*manager);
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

#undef VREL_READ

}  // namespace vrel::ai
