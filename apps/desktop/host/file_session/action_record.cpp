#include "file_session/action_record.hpp"

#include <utility>

namespace vrel::file_session {

namespace {

std::size_t size_of(const KeptAction& action) { return action.action_id.size() + action.text.size(); }

}  // namespace

void ActionRecord::applied(std::string action_id, std::string text, std::size_t room_bytes) {
  if (given_up_) return;
  KeptAction action{std::move(action_id), std::move(text)};
  // Once one action is not kept, none after it is: the kept ones stay a
  // beginning that can be applied again on its own.
  const std::size_t size = size_of(action);
  if (not_kept_ > 0 || kept_.size() >= kMaxKeptActionsPerSession || size > room_bytes) {
    ++not_kept_;
    return;
  }
  kept_.push_back(std::move(action));
  bytes_ += size;
}

void ActionRecord::undone(std::string_view action_id) {
  if (given_up_) return;
  if (not_kept_ > 0) {
    --not_kept_;
    return;
  }
  if (!kept_.empty() && kept_.back().action_id == action_id) {
    bytes_ -= size_of(kept_.back());
    kept_.pop_back();
    return;
  }
  kept_.clear();
  bytes_ = 0;
  given_up_ = true;
}

bool ActionRecord::restored(std::span<const std::string> action_ids) {
  if (action_ids.size() > kept_.size()) return false;
  kept_.resize(action_ids.size());
  bytes_ = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    kept_[i].action_id = action_ids[i];
    bytes_ += size_of(kept_[i]);
  }
  not_kept_ = 0;
  given_up_ = false;
  return true;
}

void ActionRecord::clear() { *this = ActionRecord{}; }

}  // namespace vrel::file_session
