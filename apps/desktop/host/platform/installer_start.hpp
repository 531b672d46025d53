#pragma once
// Starting a downloaded, verified installer apart from this process, and the
// arguments this process was started with (handed on to the installer).
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vrel::platform {

// Starts `program` with `args` in a session of its own, its standard streams
// on /dev/null and no descriptor of ours open, so it outlives this process.
// Returns once the program runs (an exec failure is reported). Any thread.
Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& args);

// This process's command-line arguments after the program name.
std::vector<std::string> own_arguments();

}  // namespace vrel::platform
