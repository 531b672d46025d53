#pragma once
#include <memory>
#include <span>
#include <string_view>

namespace vrel::updater {
struct UpdaterFacility;
}

namespace vrel {

// The host's entry: assembles the application, runs the window event loop and
// never returns. `args` are the command-line arguments after the program name.
// `updater_facility` replaces the built-in updater facility (a test build's own).
[[noreturn]] void run(std::span<const std::string_view> args,
                      std::shared_ptr<updater::UpdaterFacility> updater_facility = nullptr);

}  // namespace vrel
