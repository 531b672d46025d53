#include "cloud/commands/knowledge_commands.hpp"

#include <array>

#include "cloud/ai/ai_commands.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"

namespace vrel::cloud {

namespace {

CommandReply manager_only_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  return error_reply(cloud_error_to_json(ai::assistant_feature_unavailable()));
}

CommandReply search_knowledge_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.record("request"));
  return error_reply(cloud_error_to_json(ai::assistant_feature_unavailable()));
}

constexpr std::array<Command, 3> kCommands{{
    {"ai_get_model_catalog", Runs::task, manager_only_command},
    {"ai_list_knowledge_bases", Runs::task, manager_only_command},
    {"ai_search_knowledge", Runs::task, search_knowledge_command},
}};

}  // namespace

std::span<const Command> knowledge_commands() { return kCommands; }

}  // namespace vrel::cloud
