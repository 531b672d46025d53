#include "lib/command_dispatch.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/command/command_reply.hpp"
#include "common/command/task_runtime.hpp"

namespace vrel {

namespace {

// The command's reply; a command that throws still answers its call.
CommandReply run_command(const Command& command, AppHandle& app, const CommandCall& call) {
  try {
    return command.run(app, call);
  } catch (const std::exception& e) {
    return text_error_reply("command " + std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    return text_error_reply("command " + std::string(command.name) + " failed");
  }
}

}  // namespace

Result<CommandTable, std::string> CommandTable::merge(std::span<const std::span<const Command>> lists) {
  CommandTable table;
  std::unordered_set<std::string_view> names;
  for (const auto& list : lists) {
    for (const Command& command : list) {
      if (command.name.empty() || command.run == nullptr)
        return unexpected(std::string("a command without a name or entry point is listed"));
      if (!names.insert(command.name).second)
        return unexpected("command " + std::string(command.name) + " is listed twice");
      table.rows_.push_back(command);
    }
  }
  if (!table.rows_.empty()) {
    const auto [shortest, longest] = std::minmax_element(
        table.rows_.begin(), table.rows_.end(),
        [](const Command& a, const Command& b) { return a.name.size() < b.name.size(); });
    table.shortest_ = shortest->name.size();
    table.longest_ = longest->name.size();
  }
  return table;
}

Result<CommandTable, std::string> CommandTable::merge(std::initializer_list<std::span<const Command>> lists) {
  return merge(std::span<const std::span<const Command>>(lists.begin(), lists.size()));
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() < shortest_ || name.size() > longest_) return nullptr;
  for (const auto& command : rows_)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

bool command_dispatch(const CommandTable& table, AppHandle& app, CommandCall& call, ReplyFn& reply) {
  const Command* command = table.find(call.name);
  if (!command) return false;

  if (command->runs == Runs::window_thread) {
    reply(run_command(*command, app, call));
    return true;
  }

  // The runtime is created on first need. The window thread does no more for
  // this call: the task reads the arguments, runs and answers.
  if (!app.tasks) app.tasks = TaskRuntime::create();
  struct Pending {
    CommandCall call;
    ReplyFn reply;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(call), std::move(reply)});
  AppHandle* handle = &app;
  // Rows live as long as the table, which start-up keeps until exit.
  bool started = app.tasks->spawn([handle, command, pending] {
    pending->reply(run_command(*command, *handle, pending->call));
  });
  if (!started)
    pending->reply(text_error_reply("command " + std::string(command->name) +
                                    " cannot run: the application is shutting down"));
  return true;
}

}  // namespace vrel
