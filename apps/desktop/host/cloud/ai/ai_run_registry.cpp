#include "cloud/ai/ai_run_registry.hpp"

#include <array>
#include <cstdint>

namespace vrel::ai {

void CancelSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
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
    signal = it->second;
  }
  signal->raise();
  return true;
}

bool AiRunRegistry::contains(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  return runs_.contains(run_id);
}

nlohmann::ordered_json to_json(const AiCancelRunResponse& response) {
  return {{"runId", response.run_id}, {"cancelled", response.cancelled}};
}

namespace {

// Length in bytes of the White_Space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) return 1;
  if (text.size() >= 2 && byte == 0xc2) {
    auto next = static_cast<unsigned char>(text[1]);
    return next == 0x85 || next == 0xa0 ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  std::uint32_t cp = (byte & 0x0fu) << 12 | (static_cast<unsigned char>(text[1]) & 0x3fu) << 6 |
                     (static_cast<unsigned char>(text[2]) & 0x3fu);
  if ((byte & 0xf0u) != 0xe0u) return 0;
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202f || cp == 0x205f || cp == 0x3000;
  return space ? 3 : 0;
}

// Length in bytes of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t width : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (text.size() < width) break;
    if (leading_space(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

AiCancelRunResponse ai_cancel_run(AiRunRegistry& registry, std::string_view run_id) {
  std::string trimmed(trim(run_id));
  bool cancelled = registry.cancel(trimmed);
  return {std::move(trimmed), cancelled};
}

}  // namespace vrel::ai
