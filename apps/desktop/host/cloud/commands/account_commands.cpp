#include "cloud/commands/account_commands.hpp"

#include <array>

#include "cloud/auth/auth_manager.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"

namespace vrel::cloud {

namespace {

// While sign-in is not in this build every account command but
// auth_get_state fails with this, in the account commands' error shape.
CloudError account_feature_unavailable() {
  return {"feature_unavailable", "账号功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

// The account state while no sign-in is possible: signed out, nothing known.
// {status, user, device, membership, quota, accountSyncError}
nlohmann::ordered_json signed_out_auth_snapshot() {
  return {{"status", "loggedOut"}, {"user", nullptr},  {"device", nullptr},
          {"membership", nullptr}, {"quota", nullptr}, {"accountSyncError", nullptr}};
}

CommandReply manager_only_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  return error_reply(cloud_error_to_json(account_feature_unavailable()));
}

CommandReply with_request_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.record("request"));
  return error_reply(cloud_error_to_json(account_feature_unavailable()));
}

CommandReply get_state_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  return value_reply(signed_out_auth_snapshot());
}

constexpr std::array<Command, 8> kCommands{{
    {"auth_initialize", Runs::task, manager_only_command},
    {"auth_get_state", Runs::task, get_state_command},
    {"auth_login_password", Runs::task, with_request_command},
    {"auth_send_sms_code", Runs::task, with_request_command},
    {"auth_login_sms", Runs::task, with_request_command},
    {"auth_complete_sms_registration", Runs::task, with_request_command},
    {"auth_refresh_account", Runs::task, manager_only_command},
    {"auth_logout", Runs::task, manager_only_command},
}};

}  // namespace

std::span<const Command> account_commands() { return kCommands; }

}  // namespace vrel::cloud
