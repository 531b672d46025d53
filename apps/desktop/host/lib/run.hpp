#pragma once
#include <span>
#include <string_view>

namespace vrel {

// The host's entry: assembles the application, runs the window event loop and
// never returns. `args` are the command-line arguments after the program name.
[[noreturn]] void run(std::span<const std::string_view> args);

}  // namespace vrel
