/*
 * Stores the exit status and restart flag before posting to the window thread, which destroys the
 * window or, without one, quits the GTK loop. finish_after_event_loop then reads both and
 * re-executes the program or exits.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/installer_start.hpp"
#include "platform/linux/shell_linux.hpp"
#include "platform/window_shell.hpp"

namespace vrel::platform {

using namespace linux_backend;

namespace {

std::atomic<int> g_leave_status{0};
std::atomic<bool> g_restart{false};

}  // namespace

void leave_application(int status, bool restart) {
  g_leave_status.store(status);
  g_restart.store(restart);
  post_to_window_thread([] {
    if (g_shell && g_shell->window) destroy_window(g_shell);
    else gtk_main_quit();
  });
}

void linux_backend::finish_after_event_loop() {
  if (g_restart.load()) {
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A successful execv discards unflushed stdio buffers; a failed one returns, and the process
    // exits below.
    std::fflush(nullptr);
    ::execv(self.c_str(), argv.data());
  }
  exit_process(g_leave_status.load());
}

}  // namespace vrel::platform
