#include "lib/run.hpp"

#include <cstdlib>

namespace vrel {

void run(std::span<const std::string_view>) { std::exit(0); }

}  // namespace vrel
