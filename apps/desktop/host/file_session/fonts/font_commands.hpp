#pragma once
// The entry point of system_fonts_list.
#include <span>

#include "common/command/command.hpp"

namespace vrel::file_session {

std::span<const Command> font_commands();

}  // namespace vrel::file_session
