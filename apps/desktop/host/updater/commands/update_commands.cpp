/*
 * Turns the page's update calls into updater operations and their results into replies. Each
 * handler reads its arguments and the managed state from the call, hands the work to the updater
 * and answers with a JSON value or the update error. The install waits inside its own call until
 * the page's word arrives through the confirm command, so the two meet in the shared
 * AppUpdateState. After a successful install the application is told to exit or restart before the
 * handler returns.
 */
#include "updater/commands/update_commands.hpp"

#include <array>

#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"
#include "platform/installer_start.hpp"
#include "updater/update_channel.hpp"

namespace vrel::updater {
namespace {

std::string running_version(const AppHandle& app) { return app.version; }

// Above the 36 characters of a confirmation, which has the form of a UUID.
constexpr std::size_t kMaxConfirmationBytes = 64;

CommandReply failed(UpdateCommandError error) { return error_reply(update_error_to_json(std::move(error))); }

}  // namespace

CommandReply app_update_get_state(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  VREL_READ(facility, args.state<UpdaterFacility>(app.states, "app"));
  auto overview = build_app_update_overview(**state, (*facility)->settings, running_version(app));
  if (!overview) return failed(std::move(overview.error()));
  return value_reply(*overview);
}

CommandReply app_update_check(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  VREL_READ(facility, args.state<UpdaterFacility>(app.states, "app"));
  auto overview = check_for_update(**state, **facility, running_version(app));
  if (!overview) return failed(std::move(overview.error()));
  return value_reply(*overview);
}

CommandReply app_update_install(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  VREL_READ(on_event, args.channel("onEvent"));
  VREL_READ(facility, args.state<UpdaterFacility>(app.states, "app"));
  const ChannelSender channel = *on_event;
  auto send = [&channel](const nlohmann::ordered_json& event) {
    // The page may be gone; the install goes on regardless.
    try {
      channel.send(event);
    } catch (...) {
    }
  };
  auto installed = install_update(**state, **facility, send);
  // A failed or refused install returns here, ahead of the exit and restart below, so the
  // application stays open.
  if (!installed) return failed(std::move(installed.error()));
  // The installer runs: leave as a closed window leaves, so the page's
  // storage is written out. The answer is dropped with the window.
  if ((*facility)->install_ends_process) {
    // Both callbacks may be unset; then nothing is ended and the page just gets null.
    if (app.exit) app.exit(0);
  } else if (app.restart) {
    app.restart();
  }
  return value_reply(nlohmann::ordered_json(nullptr));
}

CommandReply app_update_confirm_install(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  VREL_READ(proceed, args.value<bool>("proceed"));
  VREL_READ(confirmation, args.value<std::string>("confirmation"));
  // Compared whole with the install's own; a longer text can only be wrong.
  if (confirmation->size() > kMaxConfirmationBytes || !(*state)->give_word(*proceed, *confirmation)) {
    return failed(UpdateCommandError::not_waiting());
  }
  return value_reply(nlohmann::ordered_json(nullptr));
}

namespace {

// Check and install run as tasks because they wait for the network. The confirm command must not
// queue behind the install it answers, so it runs on the window thread.
constexpr std::array<Command, 4> kCommands{{
    {"app_update_get_state", Runs::window_thread, app_update_get_state},
    {"app_update_check", Runs::task, app_update_check},
    {"app_update_install", Runs::task, app_update_install},
    {"app_update_confirm_install", Runs::window_thread, app_update_confirm_install},
}};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

// Sets just the feed, the key and the two platform functions; the other settings, such as time
// limits and cache folder, keep the defaults of UpdaterFacility.
std::shared_ptr<UpdaterFacility> make_built_in_facility() {
  auto facility = std::make_shared<UpdaterFacility>();
  facility->settings.feed_url = std::string(built_in_feed_url());
  facility->settings.public_key = std::string(built_in_public_key());
  facility->start_installer = platform::start_detached;
  facility->program_arguments = platform::own_arguments;
  return facility;
}

}  // namespace vrel::updater
