#pragma once
// Every command of the application: each subsystem's rows, merged.
#include <string>

#include "common/result.hpp"
#include "lib/command_dispatch.hpp"

namespace vrel {

Result<CommandTable, std::string> application_command_table();

}  // namespace vrel
