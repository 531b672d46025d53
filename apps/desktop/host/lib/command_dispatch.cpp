#include "lib/command_dispatch.hpp"

namespace vrel {

bool command_dispatch(AppHandle&, CommandCall&, ReplyFn&) { return false; }

}  // namespace vrel
