#pragma once
// The managed update state: the update found by the last check, a busy
// flag that keeps a check and an install from running at the same time, and
// the page's word that a verified installer may start.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/update_command_error.hpp"

namespace vrel::updater {

// What a successful check found and an install will fetch.
struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  std::chrono::milliseconds download_timeout{600'000};
};

struct AppUpdateState {
  // Guards `pending` and `broken` only; never held across network work.
  std::mutex pending_mutex;
  std::optional<AvailableUpdate> pending;
  // Set when a holder of the lock ended by an exception; from then on the
  // pending update is never read again in this process.
  bool broken = false;
  // Set while a check or an install runs.
  std::atomic<bool> busy{false};

  // Runs `fn(pending)` under the lock; "update_state_unavailable" once broken.
  template <class Fn>
  auto with_pending(Fn fn) -> Result<decltype(fn(pending)), UpdateCommandError> {
    std::lock_guard lock(pending_mutex);
    if (broken) return unexpected(UpdateCommandError::state_unavailable());
    try {
      if constexpr (std::is_void_v<decltype(fn(pending))>) {
        fn(pending);
        return {};
      } else {
        return fn(pending);
      }
    } catch (...) {
      broken = true;
      return unexpected(UpdateCommandError::state_unavailable());
    }
  }

  // The page's word on starting a verified installer. Starting it ends the
  // application, and documents may have become unsaved while the package
  // downloaded, so the install asks the page last and waits for its answer.
  // The question carries a confirmation that only the install's own channel
  // delivers: a word counts only while an install waits, and only with that
  // confirmation, so no other caller, and no word sent before the question
  // was seen, can start an installer.
  // `page` is page() as it was when the install began: a page gone since
  // then cannot answer, and the question is answered "no" at once.
  void await_word(std::string confirmation, std::uint64_t page) {
    std::lock_guard lock(word_mutex_);
    awaiting_word_ = true;
    confirmation_ = std::move(confirmation);
    word_.reset();
    if (page != page_) word_ = false;
  }
  // False when no install waits for a word, it has one already, or the
  // confirmation is not the one the install sent.
  bool give_word(bool proceed, std::string_view confirmation) {
    {
      std::lock_guard lock(word_mutex_);
      if (!awaiting_word_ || word_ || confirmation_.empty() || confirmation != confirmation_) return false;
      word_ = proceed;
    }
    word_given_.notify_all();
    return true;
  }
  // The page that the install's channel reaches; counts up each time a
  // page ends or is replaced.
  std::uint64_t page() {
    std::lock_guard lock(word_mutex_);
    return page_;
  }
  // The page ended or was replaced: its channel is gone with it, and with
  // it the only way the word can come. An install waiting for it, or still
  // fetching, is answered "no" and keeps the update for another try.
  void page_gone() {
    {
      std::lock_guard lock(word_mutex_);
      ++page_;
      if (!awaiting_word_ || word_) return;
      word_ = false;
    }
    word_given_.notify_all();
  }
  // The word given within `limit`; none when no answer came.
  std::optional<bool> take_word(std::chrono::milliseconds limit) {
    std::unique_lock lock(word_mutex_);
    word_given_.wait_for(lock, limit, [this] { return word_.has_value(); });
    const std::optional<bool> word = word_;
    awaiting_word_ = false;
    confirmation_.clear();
    word_.reset();
    return word;
  }

 private:
  std::mutex word_mutex_;
  std::condition_variable word_given_;
  bool awaiting_word_ = false;
  std::string confirmation_;
  std::optional<bool> word_;
  std::uint64_t page_ = 0;
};

// Holds `busy` for one check or install: taken by compare-and-set, given back
// on every path out.
class BusyHold {
 public:
  explicit BusyHold(AppUpdateState& state) : state_(state) {
    bool expected = false;
    held_ = state_.busy.compare_exchange_strong(expected, true);
  }
  ~BusyHold() {
    if (held_) state_.busy.store(false);
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  bool held() const { return held_; }

 private:
  AppUpdateState& state_;
  bool held_ = false;
};

}  // namespace vrel::updater
