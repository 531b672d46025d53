#pragma once
// The managed update state: the update found by the last check, and a busy
// flag that keeps a check and an install from running at the same time.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace vrel::updater {

// What a successful check found and an install will fetch.
struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
};

struct AppUpdateState {
  // Guards `pending` only; never held across network work.
  std::mutex pending_mutex;
  std::optional<AvailableUpdate> pending;
  // Set while a check or an install runs.
  std::atomic<bool> busy{false};
};

}  // namespace vrel::updater
