/*
 * Registers the three update commands and answers them while updates are switched off. Each
 * handler first reads its call's arguments, then replies with the same fixed `feature_unavailable`
 * error, so none of them reaches the feed or an installer.
 */
#include "updater/update_commands.hpp"

#include <array>

#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"
#include "updater/app_update_state.hpp"
#include "updater/update_command_error.hpp"

namespace vrel::updater {

namespace {

// While updates are not in this build each update command fails with this,
// in the update commands' error shape.
CommandReply update_unavailable() {
  return error_reply(update_error_to_json({"feature_unavailable", "应用更新功能尚未开放。", false}));
}

CommandReply get_state_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  return update_unavailable();
}

CommandReply check_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  return update_unavailable();
}

CommandReply install_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  VREL_READ(on_event, args.channel("onEvent"));
  return update_unavailable();
}

// The array size is part of the type: a fourth entry needs the 3 raised, and a removed one needs
// it lowered, or an empty `Command` stays in the table.
constexpr std::array<Command, 3> kCommands{{
    {"app_update_get_state", Runs::window_thread, get_state_command},
    {"app_update_check", Runs::task, check_command},
    {"app_update_install", Runs::task, install_command},
}};

}  // namespace

// The span points into a constant with static storage, so callers may keep it.
std::span<const Command> update_commands() { return kCommands; }

}  // namespace vrel::updater
