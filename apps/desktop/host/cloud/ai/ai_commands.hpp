#pragma once
// The assistant's chat commands. Both run on the thread that delivers
// commands and answer at once.
#include <span>

#include "common/bridge_call.hpp"
#include "common/command/app_handle.hpp"
#include "common/command/command.hpp"

namespace vrel::ai {

std::span<const Command> ai_commands();

// Arguments: request (AiStreamChatRequest), onEvent (channel). Checks the
// request, registers the run and starts its stream task; answers {runId}.
CommandReply ai_stream_chat(AppHandle& app, const CommandCall& call);
// Arguments: registry (state), runId. Answers {runId, cancelled}; never fails.
CommandReply ai_cancel_run(AppHandle& app, const CommandCall& call);

}  // namespace vrel::ai
