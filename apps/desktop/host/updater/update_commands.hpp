#pragma once
// The entry points of the update commands (app_update_*).
#include <span>

#include "common/command/command.hpp"

namespace vrel::updater {

std::span<const Command> update_commands();

}  // namespace vrel::updater
