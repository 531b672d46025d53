#pragma once
// The four update commands as the command layer calls them, and the
// updater facility of this build.
#include <memory>

#include "common/bridge_call.hpp"
#include <span>

#include "common/command/app_handle.hpp"
#include "common/command/command.hpp"
#include "updater/updater.hpp"

namespace vrel::updater {

// The rows of the update commands.
std::span<const Command> update_commands();

// Window thread. {currentVersion, configured, pending}.
CommandReply app_update_get_state(AppHandle& app, const CommandCall& call);
// Task. The overview after asking the feed.
CommandReply app_update_check(AppHandle& app, const CommandCall& call);
// Task. Progress on `onEvent`; on success the installer runs and the
// application ends, so the page's call is not answered.
CommandReply app_update_install(AppHandle& app, const CommandCall& call);
// Window thread. The page's word (`proceed`) on starting the installer of the
// install that waits for it, with the `confirmation` its `installing` event
// carried; null once taken.
CommandReply app_update_confirm_install(AppHandle& app, const CommandCall& call);

// The built-in channel, the platform's detached start and this process's
// own arguments: what start-up registers as managed state.
std::shared_ptr<UpdaterFacility> make_built_in_facility();

}  // namespace vrel::updater
