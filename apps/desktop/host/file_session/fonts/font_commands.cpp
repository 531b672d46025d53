#include "file_session/fonts/font_commands.hpp"

#include <array>

#include "common/command/command_reply.hpp"
#include "file_session/fonts/system_fonts.hpp"

namespace vrel::file_session {

namespace {

CommandReply list_command(AppHandle&, const CommandCall&) {
  // The font list keeps its own once-per-process copy; this only converts it.
  auto list = nlohmann::ordered_json::array();
  for (const auto& face : system_fonts_list()) list.push_back(to_json(face));
  return value_reply(list);
}

constexpr std::array<Command, 1> kCommands{{
    {"system_fonts_list", Runs::window_thread, list_command},
}};

}  // namespace

std::span<const Command> font_commands() { return kCommands; }

}  // namespace vrel::file_session
