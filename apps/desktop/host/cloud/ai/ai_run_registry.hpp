#pragma once
// The managed table of running assistant streams: one mutex around a map from
// run id to the run's cancel signal. The lock is held only for lookup, insert
// and remove, never while a stream waits or does network work.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vrel::ai {

// Raised once by ai_cancel_run; the run's stream task waits on it or has it
// wake the read it is blocked in. Any thread.
class CancelSignal {
 public:
  void raise();
  bool raised() const;
  // Waits at most `timeout`; true when the signal is (or becomes) raised.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // `wake` runs once when the signal is raised, at once if it already is, so
  // a raise that comes before the waiter is never lost. It runs under the
  // signal's lock and must not call back into the signal. After
  // clear_on_raise() returns it is not running and never runs.
  void on_raise(std::function<void()> wake);
  void clear_on_raise();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
  std::function<void()> wake_;
};

class AiRunRegistry {
 public:
  // Registers a run under `run_id` exactly as the page sent it. Null when a
  // run with that id is already registered (the new one must not start).
  std::shared_ptr<CancelSignal> register_run(const std::string& run_id);
  // Called when a run's task ends, whatever the reason. Removes the entry
  // only if it still belongs to `signal`, so a finished run never takes a
  // newer run's entry with it.
  void finish_run(const std::string& run_id, const std::shared_ptr<CancelSignal>& signal);
  // Raises the signal of the run registered under `run_id`; false when none is.
  bool cancel(const std::string& run_id);
  // Raises every registered run's signal (the page that started them is
  // gone); how many there were.
  std::size_t cancel_all();
  bool contains(const std::string& run_id) const;
  bool contains_any() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> runs_;
};

struct AiCancelRunResponse {
  std::string run_id;  // the trimmed id that was looked up
  bool cancelled = false;
};

// {runId, cancelled}
nlohmann::ordered_json to_json(const AiCancelRunResponse&);

// Trims white space (Unicode White_Space) from both ends of `run_id`, then
// raises that run's cancel signal when it is registered. Never fails.
// GTK main thread (any thread works; it takes only the registry's lock).
AiCancelRunResponse ai_cancel_run(AiRunRegistry& registry, std::string_view run_id);

}  // namespace vrel::ai
