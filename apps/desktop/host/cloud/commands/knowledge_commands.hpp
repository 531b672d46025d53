#pragma once
// The entry points of the assistant's cloud queries: the model catalogue and
// the knowledge bases.
#include <span>

#include "common/command/command.hpp"

namespace vrel::cloud {

std::span<const Command> knowledge_commands();

}  // namespace vrel::cloud
