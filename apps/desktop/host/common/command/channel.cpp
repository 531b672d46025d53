#include "common/command/channel.hpp"

#include <charconv>
#include <mutex>

namespace vrel {

std::optional<std::uint64_t> parse_channel_handle(std::string_view handle) {
  if (!handle.starts_with(kChannelHandlePrefix)) return std::nullopt;
  auto digits = handle.substr(kChannelHandlePrefix.size());
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (id > (std::uint64_t{1} << 53) - 1) return std::nullopt;
  return id;
}

namespace {

// JSON text is a JavaScript expression, except that older engines refuse raw
// U+2028 and U+2029 inside string literals; they can only occur inside
// strings, so escaping them everywhere is exact.
std::string as_script_value(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

template <class Json>
std::string dump(const Json& value) {
  // Invalid UTF-8 in an event becomes U+FFFD instead of losing the event.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

class ChannelSender::State {
 public:
  State(std::uint64_t id, std::shared_ptr<PageLink> page) : id_(id), page_(std::move(page)) {}

  ~State() {
    if (page_) page_->evaluate("window.__VREL_IPC__.__channelEnd(" + std::to_string(id_) + ", " +
                               std::to_string(next_index_) + ")");
  }

  bool send(std::string_view event_json) {
    if (!page_ || !page_->alive()) return false;
    std::string value = as_script_value(event_json);
    // Taking the index and handing the script over under one lock keeps the
    // scripts in index order, so the page seldom has to hold any back.
    std::lock_guard lock(mutex_);
    std::string script = "window.__VREL_IPC__.__channel(" + std::to_string(id_) + ", " +
                         std::to_string(next_index_++) + ", " + value + ")";
    page_->evaluate(std::move(script));
    return true;
  }

  std::uint64_t id() const { return id_; }

 private:
  const std::uint64_t id_;
  const std::shared_ptr<PageLink> page_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

ChannelSender::ChannelSender(std::uint64_t id, std::shared_ptr<PageLink> page)
    : state_(std::make_shared<State>(id, std::move(page))) {}

std::uint64_t ChannelSender::id() const { return state_->id(); }

bool ChannelSender::send(const nlohmann::json& event) const { return state_->send(dump(event)); }

bool ChannelSender::send(const nlohmann::ordered_json& event) const { return state_->send(dump(event)); }

bool ChannelSender::send_json(std::string_view event_json) const { return state_->send(event_json); }

}  // namespace vrel
