/*
 * Builds the single command table of the program from the rows of the file session, font, updater,
 * AI, knowledge and account subsystems; a failed merge reaches the caller as an error text.
 */
#include "lib/app_commands.hpp"

#include "cloud/ai/ai_commands.hpp"
#include "cloud/commands/account_commands.hpp"
#include "cloud/commands/knowledge_commands.hpp"
#include "file_session/file_session_commands.hpp"
#include "file_session/fonts/font_commands.hpp"
#include "updater/commands/update_commands.hpp"

namespace vrel {

Result<CommandTable, std::string> application_command_table() {
  return CommandTable::merge({
      file_session::file_session_commands(),
      file_session::font_commands(),
      updater::update_commands(),
      ai::ai_commands(),
      cloud::knowledge_commands(),
      cloud::account_commands(),
  });
}

}  // namespace vrel
