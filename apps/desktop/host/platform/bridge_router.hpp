#pragma once
// The seam between the window shell's transport and the bridge's rules. The
// shell translates each page call into a BridgeRequest and a CallPort and
// hands both to the BridgeRouter it was given; the router decides what
// becomes of the call (dropped, refused, routed to the application's
// dispatcher or to the window layer) and answers it through the port. The
// window layer's own effects (minimise, dialogs, the close request's event)
// go back to the shell through WindowActions. Plain C++, window thread only
// unless a function says otherwise.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bridge_call.hpp"

namespace vrel::platform {

// Where page calls go on the page's origin: POST <origin>/ipc/<name>.
inline constexpr std::string_view kIpcPrefix = "/ipc/";

// The page's second way in, for small calls with JSON arguments: a script
// message with reply, `window.webkit.messageHandlers.<name>.postMessage(text)`,
// the text being "<key>\n<percent-encoded name>\n<JSON body>". The reply is
// "v" or "e" followed by the JSON text of a value or an error value, sent as
// the message of the Error the page's promise is rejected with. Bodies
// (and byte replies) go by the scheme; the page half picks the way.
inline constexpr std::string_view kMessageHandlerName = "vrelIpc";

// One page call as the transport received it, body not yet read. A script
// message comes in the same form: its key, the page's origin and a JSON
// content type and length stand in the headers, so that every rule of the
// scheme holds for it as well.
struct BridgeRequest {
  // The path after kIpcPrefix, still percent-encoded.
  std::string encoded_name;
  // Sent by the application's own web view while it is alive.
  bool from_app_view = false;
  std::optional<std::string> method;
  // Names in lower case; the first of repeated headers only.
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class BodyRead { complete, failed, too_large };

// The outcome of reading a body, and the body when it is complete (empty
// otherwise). Window thread.
using BodyDone = std::function<void(BodyRead, std::vector<std::uint8_t>)>;

// The transport's half of one call. Kept alive by the router until the call
// is answered or dropped.
class CallPort {
 public:
  virtual ~CallPort() = default;
  // Reads the whole body, at most `limit` bytes, without holding the window
  // thread while the bytes come in; `expected_size` is what the call
  // announced (room is made for it up front). A body that goes on past the
  // limit is too_large and its rest is never read. `done` runs once, on the
  // window thread, possibly before read_body returns.
  virtual void read_body(std::size_t expected_size, std::size_t limit, BodyDone done) = 0;
  // Fails the page's call as a network error: the call is not answered.
  virtual void drop() = 0;
  // The call's one reply; answers `if_unanswered` should the last copy of
  // the ReplyFn go away unused. Taken at most once, and not after drop().
  virtual ReplyFn open_reply(CommandReply if_unanswered) = 0;
};

// The open-file dialog as the page asked for it.
struct OpenDialogFilter {
  std::optional<std::string> name;
  // File name patterns ("*.[dD][oO][cC][xX]").
  std::vector<std::string> patterns;
};
struct OpenDialogRequest {
  std::string title;
  std::vector<OpenDialogFilter> filters;
};

// What the window shell carries out for the window layer's commands.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  // Moves the window with the pointer until the button is let go.
  virtual void start_dragging() = 0;
  // Ends the window (and with it the process); at most once.
  virtual void destroy() = 0;
  // The same, once the reply now being sent has gone out.
  virtual void destroy_after_reply() = 0;
  // Shows the dialog; `chosen` gets the chosen file's path, or nothing when
  // the user cancels.
  virtual void show_open_dialog(OpenDialogRequest request, std::function<void(std::optional<std::string>)> chosen) = 0;
  // Runs `script` in the page's top frame; `on_run`, when given, runs once
  // the page has run it to its end, told whether its value was true.
  virtual void run_in_page(std::string script, std::function<void(bool value)> on_run) = 0;
  // Loads the application's page again, as the host's own load (a page
  // replaced without a load is not the application any more).
  virtual void load_page_again() = 0;
  // False while WebKit counts the web process as not responding.
  virtual bool web_process_responsive() const = 0;
  // The native question whether to keep waiting for the page or to close
  // anyway; its answer comes back through BridgeRouter::stop_waiting_answered.
  // Shown again (brought to the front) while it is up.
  virtual void ask_whether_to_stop_waiting() = 0;
  virtual void dismiss_stop_waiting_question() = 0;
};

class BridgeRouter {
 public:
  virtual ~BridgeRouter() = default;
  // The page half of the bridge, the first script of every document.
  virtual std::string page_script() const = 0;
  // The window whose page calls come through here, and the page in it.
  virtual void attach(WindowActions& window, std::shared_ptr<PageLink> page) = 0;
  // One page call: answered or dropped through `port`, now or later.
  virtual void route(const BridgeRequest& request, std::shared_ptr<CallPort> port) = 0;
  // A close request from the window manager (the page's own comes as a call).
  virtual void request_close_from_window_manager() = 0;
  // The answer to the question whether to stop waiting.
  virtual void stop_waiting_answered(bool force_close) = 0;
  // The page's frame took a new document by a load: the old page's
  // listeners are gone, and the new one's page half will say it started.
  virtual void page_replaced() = 0;
  virtual void web_process_ended() = 0;
};

}  // namespace vrel::platform
