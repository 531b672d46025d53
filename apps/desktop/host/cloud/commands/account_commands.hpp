#pragma once
// The entry points of the account commands (auth_*).
#include <span>

#include "common/command/command.hpp"

namespace vrel::cloud {

std::span<const Command> account_commands();

}  // namespace vrel::cloud
