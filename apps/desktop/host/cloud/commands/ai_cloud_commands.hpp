#pragma once
// The assistant's cloud queries as the command layer calls them. Each runs
// as a task of its own and blocks on the network.
#include "common/bridge_call.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "common/command/app_handle.hpp"

namespace vrel::cloud {

// Argument: manager (state). Answers the AiModelCatalog.
CommandReply ai_get_model_catalog(AppHandle& app, const CommandCall& call);
// Argument: manager (state). Answers the AiKnowledgeBaseList.
CommandReply ai_list_knowledge_bases(AppHandle& app, const CommandCall& call);
// Arguments: manager (state), request (AiKnowledgeSearchRequest). Answers the
// AiKnowledgeSearchResponse.
CommandReply ai_search_knowledge(AppHandle& app, const CommandCall& call);

}  // namespace vrel::cloud
