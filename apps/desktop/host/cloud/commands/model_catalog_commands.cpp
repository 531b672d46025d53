/*
 * Answers a command with the model catalogue: it takes the AuthManager from the app's state,
 * fetches through its client and token source, and replies with the page's JSON or the error that
 * stopped it.
 */
#include "cloud/commands/ai_cloud_commands.hpp"
#include "cloud/commands/model_catalog.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"

namespace vrel::cloud {

CommandReply ai_get_model_catalog(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  auto manager = args.state<AuthManager>(app.states, "manager");
  if (!manager) return text_error_reply(manager.error().text);
  auto catalog = fetch_model_catalog(*(*manager)->client(), (*manager)->token_source());
  if (!catalog) return error_reply(cloud_error_to_json(std::move(catalog.error())));
  return value_reply(to_page_json(*catalog));
}

}  // namespace vrel::cloud
