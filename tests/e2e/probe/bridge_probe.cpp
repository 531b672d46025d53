// A test-only host around the real window shell: its commands answer from
// worker threads and send channel messages from several threads at once, so
// the end-to-end tests can watch the transport cross threads. Not shipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge_router.hpp"
#include "platform/window_shell.hpp"

namespace {

using nlohmann::json;
using vrel::CommandCall;
using vrel::CommandReply;
using vrel::ReplyFn;

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bridge Probe</title></head>"
    "<body><p>probe</p></body></html>";

// The thread is detached and nothing waits for it, so the work must own whatever it uses. The
// callers therefore capture by value, never by reference to their locals.
void later(int ms, std::function<void()> work) {
  std::thread([ms, work = std::move(work)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    work();
  }).detach();
}

// Returns true once a command is recognised, even if its answer comes later from another thread,
// and false for an unknown name, leaving the reply untouched.
bool dispatch(CommandCall& call, ReplyFn& reply) {
  // A call without a JSON body gets an empty object, so the defaults below apply, such as a 20 ms
  // delay or 100 messages.
  json args = call.json_body && !call.body.empty() ? json::parse(call.body.begin(), call.body.end(), nullptr, false)
                                                   : json::object();
  if (call.name == "probe_worker_reply") {
    int delay = args.value("delayMs", 20);
    later(delay, [reply, args] { reply(CommandReply::value(json{{"from", "worker"}, {"echo", args.value("n", 0)}}.dump())); });
  } else if (call.name == "probe_worker_bytes") {
    std::size_t size = args.value("size", 16);
    later(5, [reply, size] {
      std::vector<std::uint8_t> bytes(size);
      // A predictable pattern that wraps at 256: index 9 gives 279, stored as 23.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
      reply(CommandReply::raw(std::move(bytes)));
    });
  } else if (call.name == "probe_worker_error") {
    later(5, [reply] { reply(CommandReply::error(json{{"code", "probe"}, {"message", "失败"}}.dump())); });
  } else if (call.name == "probe_never_answered") {
    // The ReplyFn goes away unanswered: the bridge must still finish the call.
  } else if (call.name == "probe_channel") {
    // Several threads send interleaved, out-of-order indexes; then the end.
    std::string handle = args.value("onEvent", "");
    int count = args.value("count", 100);
    auto page = call.page;
    // Keeps what follows the first colon, so "a:7" gives "7". Without a colon, npos + 1 wraps to 0
    // and the whole text is kept.
    std::string id = handle.substr(handle.find(':') + 1);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
      senders.emplace_back([page, id, count, t] {
        // Each thread counts down in steps of four from its own start, so every index is sent
        // exactly once. With a count of 10, thread 0 sends 9, 5, 1 and thread 3 sends 6, 2.
        for (int i = count - 1 - t; i >= 0; i -= 4)
          page->evaluate("window.__VREL_IPC__.__channel(" + id + ", " + std::to_string(i) + ", " +
                         json{{"i", i}}.dump() + ")");
      });
    // All senders must finish before the end is announced, or a message could be issued after it.
    // The joins block the calling thread until then.
    for (auto& s : senders) s.join();
    page->evaluate("window.__VREL_IPC__.__channelEnd(" + id + ", " + std::to_string(count) + ")");
    reply(CommandReply::value("null"));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (auto loop = vrel::platform::init_event_loop(); !loop) {
    std::fprintf(stderr, "bridge probe: %s\n", loop.error().c_str());
    return 1;
  }
  vrel::platform::run_event_loop([automation] {
    vrel::platform::WindowSpec spec;
    spec.label = "main";
    spec.title = "Bridge Probe";
    spec.width = 800;
    spec.height = 600;
    spec.min_width = 200;
    spec.min_height = 200;
    spec.url = "app://localhost/index.html";
    spec.data_identifier = "com.vrel.office.bridge-probe";
    spec.automation = automation;
    vrel::platform::ShellHooks hooks;
    // The requested address is ignored, so every path gets the same page.
    hooks.serve = [](std::string_view) {
      return vrel::platform::SchemeResponse{200, "text/html; charset=utf-8",
                                            std::vector<std::uint8_t>(kPage.begin(), kPage.end()), {}};
    };
    vrel::BridgeRouterSetup bridge;
    bridge.dispatch = dispatch;
    bridge.granted = [](std::string_view label, std::string_view name) {
      // Both conditions must hold: "window|x" passes from the main window but not from a window
      // with another label.
      return label == "main" && (name.starts_with("window|") || name.starts_with("event|"));
    };
    auto router = vrel::AppBridgeRouter::create(std::move(bridge));
    if (!router) {
      std::fprintf(stderr, "bridge probe: %s\n", router.error().c_str());
      // The callback returns nothing to main, so a failure has to end the process from here to
      // give exit code 1.
      vrel::platform::exit_process(1);
    }
    // The router must be in the hooks before they are moved into the new window.
    hooks.router = std::move(*router);
    if (auto created = vrel::platform::create_window(spec, std::move(hooks)); !created) {
      std::fprintf(stderr, "bridge probe: %s\n", created.error().c_str());
      vrel::platform::exit_process(1);
    }
  });
}
