#pragma once
// The application's merged command table, for tests that drive commands
// through the real dispatcher as the page does.
#include "lib/app_commands.hpp"
#include "lib/command_dispatch.hpp"

namespace vrel::testing {

inline const CommandTable& application_commands() {
  static const CommandTable table = *application_command_table();
  return table;
}

}  // namespace vrel::testing
