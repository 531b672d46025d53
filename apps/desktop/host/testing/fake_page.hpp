#pragma once
// Test doubles of the bridge: a page that records the scripts it is given,
// and a reply sink that records replies from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bridge_call.hpp"

namespace vrel::testing {

class FakePage : public PageLink {
 public:
  void evaluate(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  bool alive() const override { return true; }
  std::string window_label() const override { return "main"; }

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

struct RecordedReply {
  CommandReply reply;
  std::thread::id thread;
};

class ReplySink {
 public:
  // A ReplyFn that records its reply under `tag`.
  ReplyFn reply_fn(std::string tag) {
    return [this, tag = std::move(tag)](CommandReply reply) {
      {
        std::lock_guard lock(mutex_);
        tags_.push_back(tag);
        replies_.push_back({std::move(reply), std::this_thread::get_id()});
      }
      arrived_.notify_all();
    };
  }

  // Waits until `count` replies arrived (at most 10 s); false on time-out.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return replies_.size() >= count; });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }
  std::vector<std::string> tags() const {
    std::lock_guard lock(mutex_);
    return tags_;
  }
  RecordedReply at(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return replies_.at(i);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> tags_;
  std::vector<RecordedReply> replies_;
};

}  // namespace vrel::testing
