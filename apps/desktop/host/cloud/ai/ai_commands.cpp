#include "cloud/ai/ai_commands.hpp"

#include <array>
#include <string>

#include "cloud/ai/ai_run_registry.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"

namespace vrel::ai {

namespace {

CommandReply stream_chat_command(AppHandle&, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(request, args.record("request"));
  VREL_READ(on_event, args.channel("onEvent"));
  return error_reply(cloud_error_to_json(assistant_feature_unavailable()));
}

CommandReply cancel_run_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(registry, args.state<AiRunRegistry>(app.states, "registry"));
  VREL_READ(run_id, args.value<std::string>("runId"));
  return value_reply(to_json(ai_cancel_run(**registry, *run_id)));
}

constexpr std::array<Command, 2> kCommands{{
    // Up to four images of 24 MiB in all travel as base64 (32 MiB), beside
    // 500,000 characters of text that JSON may write as six- or twelve-byte
    // escapes, tools and the messages' own members.
    {"ai_stream_chat", Runs::window_thread, stream_chat_command, std::size_t(64) << 20},
    {"ai_cancel_run", Runs::window_thread, cancel_run_command},
}};

}  // namespace

std::span<const Command> ai_commands() { return kCommands; }

cloud::CloudError assistant_feature_unavailable() {
  return {"feature_unavailable", "文档助手的云端功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

}  // namespace vrel::ai
