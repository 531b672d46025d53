#pragma once
// The window shell: the event loop, the one application window with its web
// view, the page's custom-scheme origin and the transport half of the command
// bridge. Plain C++; the Linux backend (GTK 3 + WebKitGTK 4.1) lives in
// platform/linux. Everything here runs on the window thread (the GTK main
// thread) unless a function says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bridge_call.hpp"
#include "platform/bridge_router.hpp"
#include "common/result.hpp"

namespace vrel::platform {

// The page's origin and the address of its first page.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/index.html";

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorated = false;
  // A shadow around the undecorated window, where the display draws one.
  bool shadow = true;
  // "light" or "dark": the program's own native parts (the file chooser, the
  // native question, the window manager's stand-in frame) follow it, not the
  // desktop's theme. Empty: the desktop's.
  std::string theme;
  Rgba background;
  // Square icon of `icon_size` pixels, straight RGBA, row by row.
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 0;
  std::string url;  // under kAppOrigin
  // Names the per-user data folders (local storage survives restarts).
  std::string data_identifier;
  // Scripts run at document start in the top frame, after the bridge's own
  // page half (the dialog facility's alert and confirm replacement).
  std::vector<std::string> start_scripts;
  // Lets WebKitWebDriver drive the window (command-line flag --automation).
  bool automation = false;
};

// One answer of the page's origin for a path that is not a command.
struct SchemeResponse {
  int status = 200;  // 200, or 404 with `error_text`
  std::string media_type;
  std::vector<std::uint8_t> body;
  std::string error_text;
  // Sent as the Content-Security-Policy header when not empty.
  std::string content_security_policy;
};

struct ShellHooks {
  // Answers a request of the page's origin (a path, query and fragment cut).
  std::function<SchemeResponse(std::string_view path)> serve;
  // Decides every page call (POST <origin>/ipc/<name>) and the close
  // request; the shell only carries requests, replies and effects.
  std::shared_ptr<BridgeRouter> router;
};

// Builds the event loop (connects to the display). Any failure is described.
Result<void, std::string> init_event_loop();

// Runs the event loop; `on_ready` runs once, first thing, when the loop is
// ready. Never returns: destroying the window ends the process with status 0.
[[noreturn]] void run_event_loop(std::function<void()> on_ready);

// Creates the window and its web view and starts loading `spec.url`.
Result<void, std::string> create_window(const WindowSpec& spec, ShellHooks hooks);

// The one way across threads: runs `task` on the window thread. Any thread;
// from the window thread itself the task runs at once.
void post_to_window_thread(std::function<void()> task);

// Ends the process with `status` (any thread).
[[noreturn]] void exit_process(int status);

// Ends the application as a closed window does: on the window thread the
// window is destroyed (the page's storage is written out) and the event loop
// left; then the process ends with `status`, or, with `restart`, the program
// starts again in its place with the same arguments. Any thread.
void leave_application(int status, bool restart);

}  // namespace vrel::platform
