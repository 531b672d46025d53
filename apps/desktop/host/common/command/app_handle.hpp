#pragma once
// The running application as commands see it: its managed states, the task
// runtime and the application context. Created by run() and alive until exit.
#include <functional>
#include <memory>
#include <string>

#include "common/command/managed_states.hpp"

namespace vrel {

class TaskRuntime;          // common/command/task_runtime.hpp
struct ApplicationContext;  // start-up's record (lib/app_context.hpp)

struct AppHandle {
  ManagedStates states;
  std::shared_ptr<TaskRuntime> tasks;
  std::shared_ptr<const ApplicationContext> context;
  // The running application's version text ("0.1.0").
  std::string version;
  // Ends the application as a closed window does (the page's storage is
  // written out first), with `status`. Any thread.
  std::function<void(int status)> exit;
  // Ends the application the same way and starts it again with the same
  // arguments. Any thread.
  std::function<void()> restart;
};

}  // namespace vrel
