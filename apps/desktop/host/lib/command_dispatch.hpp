#pragma once
// The one door through which the page reaches the application's 22 commands.
#include "common/bridge_call.hpp"
#include "lib/app_handle.hpp"

namespace vrel {

// GTK main thread. Returns false, leaving `call` and `reply` untouched, when the
// name is none of the 22 commands; the bridge then answers with its own
// command-not-found text. Otherwise the call is answered through `reply`,
// at once (window-thread commands) or later from a task.
bool command_dispatch(AppHandle& app, CommandCall& call, ReplyFn& reply);

}  // namespace vrel
