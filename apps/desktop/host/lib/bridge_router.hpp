#pragma once
// The bridge's rules for every page call, apart from any web view: which
// calls are the page's own (the per-launch key, the web view, the method
// and the origin), which body a call may carry and how large, where a name
// goes (no "|": the application's dispatcher; with one: the window layer,
// if the window is granted it), the window layer's arguments and replies,
// and the close request: who listens for it and when the window may go
// without the page's word. The window shell only translates requests and
// replies (platform/bridge_router.hpp). Window thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bridge_call.hpp"
#include "common/result.hpp"
#include "platform/bridge_router.hpp"

namespace vrel {

// The page half of the bridge (page_bridge.js), compiled in.
extern const std::string_view kPageBridgeScript;

namespace bridge {

inline constexpr std::string_view kKeyHeader = "x-vrel-ipc-key";
inline constexpr std::string_view kCloseRequested = "close-requested";
// The page half's word, from every document of the top frame, that it
// started: the bridge's own call, keyed like every other, granted to no one.
inline constexpr std::string_view kPageStarted = "page|started";
// A close request the page has not taken within this time counts as
// unanswered: a second close from the window manager then asks the user
// whether to keep waiting or to close anyway.
inline constexpr std::int64_t kPageAnswerTimeoutUs = 3'000'000;
// The open dialog's answer for a chosen file whose path is not UTF-8 text.
inline constexpr std::string_view kUnnamablePathMessage =
    "无法打开所选文件：它的名称或所在文件夹的名称不是有效的 UTF-8 文本。请重命名后重试。";
// The largest body of a call when the application sets no limit of its own.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t(1) << 20;

// The command name of a call's path: percent-decoded; nothing when an
// escape is not two hexadecimal digits or the name would hold U+0000.
std::optional<std::string> decoded_name(std::string_view encoded);

// "*.docx" as a pattern that also matches "*.DOCX": file choosers compare
// patterns case-sensitively. Wildcards in the extension match one
// character rather than acting as wildcards.
std::string case_blind_pattern(std::string_view extension);

// The open-file dialog's arguments; what is not of the expected shape is
// left out rather than refused.
platform::OpenDialogRequest open_dialog_request(const nlohmann::json& args);

}  // namespace bridge

struct BridgeRouterSetup {
  // An application command (a name without "|"): false, leaving both
  // untouched, for a name it does not know (the router then answers with
  // its command-not-found text); otherwise it answers through the ReplyFn
  // exactly once, now or later from any thread.
  std::function<bool(CommandCall&, ReplyFn&)> dispatch;
  // Whether the window layer's command `name` is granted to `window_label`
  // for the application's own content. Without it, nothing is.
  std::function<bool(std::string_view window_label, std::string_view name)> granted;
  // The largest body a call of `name` may carry. Without it, kDefaultBodyLimit.
  std::function<std::size_t(std::string_view name)> body_limit;
  // Whether command `name` answers a body past its limit itself: its call is
  // then dispatched marked CommandCall::body_over_limit, without the body.
  // Without it, every such call gets the bridge's text.
  std::function<bool(std::string_view name)> answers_oversized_body;
  // The page ended or was replaced: what it started and still waits for
  // (assistant runs, an install asking for its word) is no one's any more.
  std::function<void()> page_gone;
  // One line of the log. Without it, the error stream.
  std::function<void(const std::string&)> log;
  // A monotonic clock in microseconds. Without it, the steady clock.
  std::function<std::int64_t()> now_us;
  // This launch's key. Empty: drawn from the random generator.
  std::string key;
  // Application commands that answer with bytes: the page half sends them
  // by the scheme, which carries bytes, never as script messages.
  std::vector<std::string> byte_reply_commands;
};

class AppBridgeRouter final : public platform::BridgeRouter, public std::enable_shared_from_this<AppBridgeRouter> {
 public:
  // Fails only when no random key can be drawn.
  static Result<std::shared_ptr<AppBridgeRouter>, std::string> create(BridgeRouterSetup setup);

  // The page half with this launch's key bound in, run only on the
  // application's origin.
  std::string page_script() const override;

  void attach(platform::WindowActions& window, std::shared_ptr<PageLink> page) override;
  // Calls are taken in the order they arrive: while one call's body is read
  // (without holding the window thread), later calls wait behind it, so
  // that commands still run one after another in arrival order.
  void route(const platform::BridgeRequest& request, std::shared_ptr<platform::CallPort> port) override;
  void request_close_from_window_manager() override { request_close(true); }
  void stop_waiting_answered(bool force_close) override;
  void page_replaced() override;
  void web_process_ended() override;

  explicit AppBridgeRouter(BridgeRouterSetup setup);

 private:
  void drop(platform::CallPort& port, const std::string& name, const char* why);
  struct Waiting;
  void body_past_limit(Waiting& waiting);
  // A call that passed the checks on its headers, waiting for its turn.
  struct Waiting {
    std::shared_ptr<platform::CallPort> port;
    CommandCall call;
    ReplyFn reply;
    std::size_t expected_size = 0;
    std::size_t limit = 0;
    // Set when the call is refused without its body being read; answered
    // in its turn all the same.
    std::optional<CommandReply> refusal;
    bool read = false;
  };
  // Reads the first waiting call's body, then answers or runs each call
  // whose turn has come.
  void take_turns();
  void body_read(platform::BodyRead outcome, std::vector<std::uint8_t> body);
  void run_call(Waiting waiting);
  void run_window_command(const std::string& name, const nlohmann::json& args, ReplyFn reply);
  // A close request, from the page ("window|close") or the window manager.
  void request_close(bool from_window_manager);
  void close_request_run(bool taken);
  // A document of the top frame started (kPageStarted).
  void page_started();
  // The page is gone: its listeners, its close waits and what it started.
  void forget_page();

  BridgeRouterSetup setup_;
  std::deque<Waiting> waiting_;
  bool reading_ = false;
  bool taking_turns_ = false;
  platform::WindowActions* window_ = nullptr;
  std::shared_ptr<PageLink> page_;
  // What the calls of the page now in the view run their scripts through
  // (channel messages): it runs none once that page is gone, so what a
  // run of an old page still sends never reaches the page that replaced it,
  // whose channel ids count from the start again.
  class DocumentLink;
  std::shared_ptr<DocumentLink> document_;
  void new_document();
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  bool web_process_gone_ = false;
  // Set by a load's new document until its page half says it started; a
  // start without it is a page a script replaced.
  bool start_expected_ = false;
  // When the oldest close request still unconfirmed by the page was sent;
  // 0 when none is.
  std::int64_t close_unanswered_since_ = 0;
};

}  // namespace vrel
