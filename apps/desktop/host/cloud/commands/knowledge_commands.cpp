/*
 * Answers the page's knowledge base commands and lists them in a table for registration. Each
 * handler takes the AuthManager from the app's state, uses its client and token source for the
 * blocking call, and turns the result into a reply. Argument and state failures become text
 * replies, while cloud failures become JSON error replies.
 */
#include "cloud/commands/knowledge_commands.hpp"

#include <array>

#include "cloud/commands/ai_cloud_commands.hpp"
#include "cloud/commands/knowledge.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"

namespace vrel::cloud {

CommandReply ai_list_knowledge_bases(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  auto manager = args.state<AuthManager>(app.states, "manager");
  if (!manager) return text_error_reply(manager.error().text);
  auto list = fetch_knowledge_bases(*(*manager)->client(), (*manager)->token_source());
  if (!list) return error_reply(cloud_error_to_json(std::move(list.error())));
  return value_reply(to_page_json(*list));
}

CommandReply ai_search_knowledge(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  auto manager = args.state<AuthManager>(app.states, "manager");
  if (!manager) return text_error_reply(manager.error().text);
  // The record itself is dropped; this step only gives its own error before decoding starts.
  if (auto record = args.record("request"); !record) return text_error_reply(record.error().text);
  auto request = args.decoded("request", read_knowledge_search_request);
  if (!request) return text_error_reply(request.error().text);
  auto response = search_knowledge(*(*manager)->client(), (*manager)->token_source(), *request);
  if (!response) return error_reply(cloud_error_to_json(std::move(response.error())));
  return value_reply(to_page_json(*response));
}

}  // namespace vrel::cloud

namespace vrel::cloud {

namespace {

// Both knowledge handlers block on the network, hence Runs::task. Keep the array size equal to the
// rows: a larger size would add empty commands.
constexpr std::array<Command, 3> kCommands{{
    {"ai_get_model_catalog", Runs::task, ai_get_model_catalog},
    {"ai_list_knowledge_bases", Runs::task, ai_list_knowledge_bases},
    {"ai_search_knowledge", Runs::task, ai_search_knowledge},
}};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const Command> knowledge_commands() { return kCommands; }

}  // namespace vrel::cloud
