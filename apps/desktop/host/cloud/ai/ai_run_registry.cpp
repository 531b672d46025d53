/*
 * Cancels running assistant streams by run id. A run gets a shared CancelSignal when it registers;
 * a cancel looks that signal up and raises it, which sets a flag, calls the stored wake-up and
 * notifies threads in wait_for. Raising leaves the entry in the map until finish_run removes it.
 * The registry's lock is released before a signal is raised, so a slow wake-up cannot hold up
 * other lookups.
 */
#include "cloud/ai/ai_run_registry.hpp"

#include <vector>

#include "common/text.hpp"

namespace vrel::ai {

void CancelSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    if (!raised_ && wake_) wake_();
    raised_ = true;
  }
  changed_.notify_all();
}

// Shares the lock with raise(), which leaves no gap between them: either raise() finds the stored
// callback, or this call finds the flag set and runs the callback itself.
void CancelSignal::on_raise(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (raised_) {
    wake();
    return;
  }
  wake_ = std::move(wake);
}

// Taking the lock waits out a callback that raise() is running, so what the callback refers to may
// be destroyed after this returns.
void CancelSignal::clear_on_raise() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

bool CancelSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return raised_; });
}

std::shared_ptr<CancelSignal> AiRunRegistry::register_run(const std::string& run_id) {
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard lock(mutex_);
  if (!runs_.try_emplace(run_id, signal).second) return nullptr;
  return signal;
}

void AiRunRegistry::finish_run(const std::string& run_id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  if (it != runs_.end() && it->second == signal) runs_.erase(it);
}

bool AiRunRegistry::cancel(const std::string& run_id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return false;
    // The copied pointer keeps the signal alive if finish_run erases the entry before raise() is
    // called.
    signal = it->second;
  }
  signal->raise();
  return true;
}

std::size_t AiRunRegistry::cancel_all() {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(mutex_);
    signals.reserve(runs_.size());
    for (const auto& [id, signal] : runs_) signals.push_back(signal);
  }
  // Raised outside the lock, as one run's cancel is.
  for (const auto& signal : signals) signal->raise();
  return signals.size();
}

bool AiRunRegistry::contains(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  return runs_.contains(run_id);
}

bool AiRunRegistry::contains_any() const {
  std::lock_guard lock(mutex_);
  return !runs_.empty();
}

nlohmann::ordered_json to_json(const AiCancelRunResponse& response) {
  return {{"runId", response.run_id}, {"cancelled", response.cancelled}};
}

AiCancelRunResponse ai_cancel_run(AiRunRegistry& registry, std::string_view run_id) {
  std::string trimmed(text::trim_white_space(run_id));
  bool cancelled = registry.cancel(trimmed);
  return {std::move(trimmed), cancelled};
}

}  // namespace vrel::ai
