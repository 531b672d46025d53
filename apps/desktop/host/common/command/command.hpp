#pragma once
// One row of the command table: a command's name, the thread it runs on and
// its entry point. Each subsystem lists the rows of the commands it owns;
// start-up merges the lists and hands them to the dispatcher.
#include <cstddef>
#include <string_view>

#include "common/bridge_call.hpp"
#include "common/command/app_handle.hpp"

namespace vrel {

enum class Runs {
  // Answered by the window thread before the dispatcher returns.
  window_thread,
  // Read, run and answered by a task of the task runtime.
  task,
};

// Reads the call's arguments, runs the command and gives its reply. A
// command that throws is still answered (by the dispatcher).
using CommandEntry = CommandReply (*)(AppHandle&, const CommandCall&);

// The largest request body a command takes unless its row says otherwise;
// the bridge stops reading a body past its command's limit.
inline constexpr std::size_t kDefaultLargestBody = std::size_t(1) << 20;

struct Command {
  std::string_view name;
  Runs runs;
  CommandEntry run;
  std::size_t largest_body = kDefaultLargestBody;
  // The reply is raw bytes (on success): the page sends such a call by the
  // bridge's way that carries bytes.
  bool answers_bytes = false;
  // A body past `largest_body` reaches the command, without its bytes and
  // marked CommandCall::body_over_limit, instead of being refused by the
  // bridge: the command answers it with its own error value.
  bool answers_oversized_body = false;
};

}  // namespace vrel

// Each command reads its arguments in its own order; the first that cannot
// be read answers the call and the command does not run.
#define VREL_READ(var, expr)                                     \
  auto var = (expr);                                             \
  if (!var) return text_error_reply(var.error().text)
