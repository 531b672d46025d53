#include "cloud/commands/ai_cloud_commands.hpp"
#include "cloud/commands/model_catalog.hpp"
#include "cloud/commands/token_source.hpp"
#include "lib/command_args.hpp"
#include "lib/error_values.hpp"

namespace vrel::cloud {

CommandReply ai_get_model_catalog(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  auto manager = args.state<AuthManager>(app.states, "manager");
  if (!manager) return text_error_reply(manager.error().text);
  auto catalog = fetch_model_catalog(*(*manager)->client(), token_source(**manager));
  if (!catalog) return error_reply(cloud_error_to_json(std::move(catalog.error())));
  return value_reply(to_page_json(*catalog));
}

}  // namespace vrel::cloud
