#pragma once
// The assistant's chat commands as the command layer calls them. Both run on
// the thread that delivers commands and answer at once.
#include "common/bridge_call.hpp"
#include "lib/app_handle.hpp"

namespace vrel::ai {

// Arguments: request (AiStreamChatRequest), onEvent (channel). Checks the
// request, registers the run and starts its stream task; answers {runId}.
CommandReply ai_stream_chat(AppHandle& app, const CommandCall& call);
// Arguments: registry (state), runId. Answers {runId, cancelled}; never fails.
CommandReply ai_cancel_run(AppHandle& app, const CommandCall& call);

}  // namespace vrel::ai
