#pragma once
// Shared by the assistant's tests: a page channel that records events, a
// token source that counts refreshes, and a valid chat request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/ai/ai_stream_events.hpp"
#include "cloud/auth/authorized_call.hpp"
#include "cloud/client/cloud_client.hpp"

namespace vrel::ai::testing {

// Records the events of one run; `deliverable` events are taken, later ones
// are refused as by a page that has gone away.
class EventLog {
 public:
  explicit EventLog(std::size_t deliverable = SIZE_MAX) : deliverable_(deliverable) {}

  AiEventSink sink() {
    return [this](const std::string& event) {
      std::lock_guard lock(mutex_);
      ++attempts_;
      if (events_.size() >= deliverable_) return false;
      events_.push_back(event);
      changed_.notify_all();
      return true;
    };
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(nlohmann::json::parse(e).at("type"));
    return out;
  }
  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // Waits until an event of a type in `types` has arrived.
  bool wait_for_type(std::initializer_list<const char*> types,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        const std::string type = nlohmann::json::parse(e).at("type");
        for (const char* t : types)
          if (type == t) return true;
      }
      return false;
    });
  }
  bool wait_for_end(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for_type({"done", "cancelled", "error"}, timeout);
  }

 private:
  const std::size_t deliverable_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::size_t attempts_ = 0;
};

// "token-1" until a forced refresh, which posts /auth/refresh to the fake
// (so the fake sees it) and hands out the token it answers.
class CountingTokens {
 public:
  CountingTokens(std::shared_ptr<cloud::CloudClient> client, bool signed_in = true)
      : client_(std::move(client)), signed_in_(signed_in) {}

  cloud::AccessTokenSource source() {
    return [this](bool force) -> Result<std::string, cloud::CloudError> {
      if (!signed_in_) return unexpected(cloud::CloudError::login_required());
      if (!force) {
        ++plain;
        return current_;
      }
      ++forced;
      auto answer = client_->post_json_value("/auth/refresh", std::nullopt, R"({"refreshToken":"r"})");
      if (!answer) return unexpected(std::move(answer.error()));
      current_ = answer->value("accessToken", "");
      return current_;
    };
  }

  std::atomic<int> plain{0};
  std::atomic<int> forced{0};

 private:
  std::shared_ptr<cloud::CloudClient> client_;
  bool signed_in_;
  std::string current_ = "token-1";
};

inline nlohmann::ordered_json valid_request(std::string run_id = "run_1") {
  return {
      {"runId", run_id},
      {"conversationId", "conv_1"},
      {"messageId", "msg_1"},
      {"model", "vrel-chat"},
      {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", "你好"}}})},
  };
}

}  // namespace vrel::ai::testing
