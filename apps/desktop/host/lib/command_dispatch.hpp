#pragma once
// The one door through which the page reaches the application's commands.
// The dispatcher knows no subsystem: start-up hands it every subsystem's
// rows, merged into one table.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bridge_call.hpp"
#include "common/command/app_handle.hpp"
#include "common/command/command.hpp"
#include "common/result.hpp"

namespace vrel {

class CommandTable {
 public:
  // The rows of every list, in order. Refused, with a text naming it, when a
  // name is listed twice or is empty.
  static Result<CommandTable, std::string> merge(std::span<const std::span<const Command>> lists);
  static Result<CommandTable, std::string> merge(std::initializer_list<std::span<const Command>> lists);

  // Exact, case-sensitive; no prefix or case variant matches.
  const Command* find(std::string_view name) const;

  std::span<const Command> rows() const { return rows_; }
  // The lengths of the shortest and longest names: anything outside them is
  // answered without a search.
  std::size_t shortest_name() const { return shortest_; }
  std::size_t longest_name() const { return longest_; }

 private:
  std::vector<Command> rows_;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

// GTK main thread. Returns false, leaving `call` and `reply` untouched, when
// the name is not in `table`; the bridge then answers with its own
// command-not-found text. Otherwise the call is answered through `reply`,
// at once (window-thread commands) or later from a task.
bool command_dispatch(const CommandTable& table, AppHandle& app, CommandCall& call, ReplyFn& reply);

}  // namespace vrel
