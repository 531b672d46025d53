#pragma once
// The running application as commands see it: its managed states, the task
// runtime and the application context. Created by run() and alive until exit.
#include <functional>
#include <memory>

#include "common/command/managed_states.hpp"

namespace vrel {

class TaskRuntime;          // common/command/task_runtime.hpp
struct ApplicationContext;  // start-up's record (lib/app_context.hpp)

struct AppHandle {
  ManagedStates states;
  std::shared_ptr<TaskRuntime> tasks;
  std::shared_ptr<const ApplicationContext> context;
  // Ends the process (used by an update install). Any thread.
  std::function<void(int status)> exit;
};

}  // namespace vrel
