#pragma once
// Channels: an ordered one-way stream of JSON event records from a running
// command to the page, bound to one call. The page creates the channel and
// sends its handle ("__CHANNEL__:" and the callback id in decimal) as the
// argument `onEvent`; the host turns it into a ChannelSender.
//
// Each event is delivered with a running index from 0; the page hands them to
// its handler strictly in index order. When the last copy of a sender goes
// away, an end marker carrying the next index is delivered, and the page
// closes the channel once every earlier event has been handled.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bridge_call.hpp"

namespace vrel {

inline constexpr std::string_view kChannelHandlePrefix = "__CHANNEL__:";

// The callback id of a channel handle, or nothing when `handle` is not
// "__CHANNEL__:" followed by a decimal number (digits only, at most 2^53 - 1,
// the largest id the page can hold exactly).
std::optional<std::uint64_t> parse_channel_handle(std::string_view handle);

// Copyable; all copies share one index and one end marker. Thread-safe: any
// thread may send, and events reach the page in the order their send() calls
// returned. Delivery goes through the calling page's PageLink, which drops
// everything once the web view is gone.
class ChannelSender {
 public:
  ChannelSender(std::uint64_t id, std::shared_ptr<PageLink> page);

  std::uint64_t id() const;
  // False when the event was not handed to the page: the web view is gone
  // (or there is none). Nothing is retried.
  bool send(const nlohmann::json& event) const;
  bool send(const nlohmann::ordered_json& event) const;
  // `event_json` must be one JSON value.
  bool send_json(std::string_view event_json) const;

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace vrel
