#pragma once
// The call types of the command bridge: what the platform's web view layer
// hands to the command layer for one page call, and how the command layer
// answers it. Plain C++; the platform layer fills these in from WebKit.
//
// Transport (page side): each call is a same-origin POST to
// "app://localhost/ipc/<command>" carrying the per-launch key in the header
// "x-vrel-ipc-key". A JSON body ("content-type: application/json") holds the
// named arguments, nested at most 128 levels deep; an
// "application/octet-stream" body is raw bytes; a call of any other type, or
// with a body longer than its command accepts, is refused with an error text
// before the body is read (a command that has its own error for a body too
// large gets the call instead, without the body). A reply is
//   200 + application/json           -> the page's call resolves with the value
//   200 + application/octet-stream   -> the page's call resolves with an ArrayBuffer
//   400 + application/json           -> the page's call fails with the value
// Calls without the key, or from another origin or frame, are dropped: the
// page's fetch fails as a network error and the host logs the command name
// (never the arguments). The key header is removed before a call reaches a
// command. A Blob body never reaches the host (it takes WebKitGTK down); the
// page's wrapper sends its bytes instead. A call whose ReplyFn is dropped
// unanswered is finished with an error text, so the page never waits forever.
//
// Calls with JSON arguments come as script messages instead (cheaper than a
// fetch; see platform/bridge_router.hpp): the key, the page's origin and the
// body's type and length are checked as for the scheme, and the same replies
// come back. Calls are taken in the order they arrive over either way; a
// body is read without holding the window thread, and later calls wait
// behind it.
// Names the host does not know are answered with the text
// "command <name> not found"; window-layer names not granted to the window
// with "command <name> is not allowed", granted ones this shell does not carry
// out with "command <name> is not available".
//
// Names with a "|" ("window|minimize", "event|listen", "dialog|open") belong
// to the window layer: the bridge router (lib/bridge_router.hpp) grants and
// answers them, the platform carries out their effects; every other name
// goes to command_dispatch.
//
// Host -> page, run in the page's top frame through PageLink::evaluate:
//   window.__VREL_IPC__.__channel(<callback id>, <index>, <JSON message>)
//   window.__VREL_IPC__.__channelEnd(<callback id>, <next index>)
//   window.__VREL_IPC__.__event("<event name>", <JSON payload>)
// A channel handle is "__CHANNEL__:" followed by the callback id in decimal.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrel {

// The web view a call came from. Channels and events reach the page through
// it. Safe to use from any thread: the implementation hands the script to the
// GTK main thread, and drops it once the web view is gone.
class PageLink {
 public:
  virtual ~PageLink() = default;
  // Runs `script` in the page's top frame. Never blocks; never fails loudly.
  virtual void evaluate(std::string script) = 0;
  // False once the web view has been destroyed.
  virtual bool alive() const = 0;
  // The label of the window that holds the web view ("main").
  virtual std::string window_label() const = 0;
};

struct CommandReply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  // JSON text for Kind::json and Kind::error.
  std::string json;
  // Raw bytes for Kind::bytes.
  std::vector<std::uint8_t> bytes;

  static CommandReply value(std::string json_text) { return {Kind::json, std::move(json_text), {}}; }
  static CommandReply raw(std::vector<std::uint8_t> data) { return {Kind::bytes, {}, std::move(data)}; }
  static CommandReply error(std::string json_text) { return {Kind::error, std::move(json_text), {}}; }
};

// Answers a call. Must be called exactly once, from any thread; the platform
// layer finishes the request on the GTK main thread, and drops the reply if
// the web view went away meanwhile.
using ReplyFn = std::function<void(CommandReply)>;

struct CommandCall {
  // The command name exactly as the page sent it (after percent-decoding).
  std::string name;
  // True when the body is a JSON record of named arguments.
  bool json_body = true;
  // The body: JSON text or raw bytes. Empty JSON bodies mean "{}".
  std::vector<std::uint8_t> body;
  // True when the body went past the command's limit and the command
  // answers that with an error of its own: `body` is then empty, the bytes
  // having been neither read whole nor kept.
  bool body_over_limit = false;
  // Request headers, names in lower case; the first of repeated headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // The calling web view.
  std::shared_ptr<PageLink> page;

  std::optional<std::string_view> header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
      if (name == lower_name) return std::string_view(value);
    return std::nullopt;
  }
};

}  // namespace vrel
