#pragma once
// The entry points of the assistant's stream commands, ai_stream_chat and
// ai_cancel_run.
#include <span>

#include "cloud/client/cloud_error.hpp"
#include "common/command/command.hpp"

namespace vrel::ai {

std::span<const Command> ai_commands();

// The answer of the assistant's cloud commands while the assistant's cloud
// side is not in this build: a CloudError that says so.
cloud::CloudError assistant_feature_unavailable();

}  // namespace vrel::ai
