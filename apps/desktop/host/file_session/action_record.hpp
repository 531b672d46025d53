#pragma once
// What a session's page changed since its document was last saved: the
// confirmed document actions it applied, in order, as the page wrote them.
// A page whose web process ends loses its document model with every unsaved
// change; the page that comes back reads the file again and applies these
// once more. Memory only, and only what fits: an action that does not fit is
// counted, not kept, so the page learns that the record no longer covers
// everything. Plain values; the store's lock guards it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vrel::file_session {

// One session keeps at most this many actions and this many bytes of them;
// all sessions together at most kMaxKeptActionBytes.
inline constexpr std::size_t kMaxKeptActionsPerSession = 128;
inline constexpr std::size_t kMaxKeptActionBytesPerSession = std::size_t(16) << 20;
inline constexpr std::size_t kMaxKeptActionBytes = std::size_t(64) << 20;
// One action's record as the page sends it, and its id.
inline constexpr std::size_t kMaxActionRecordBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxActionIdBytes = 256;

struct KeptAction {
  std::string action_id;
  // The page's record of the action, compact JSON text.
  std::string text;
};

class ActionRecord {
 public:
  // An action applied after those before it. Kept while it fits in
  // `room_bytes` (what the session and the whole store have left) and the
  // session's count; otherwise only counted.
  void applied(std::string action_id, std::string text, std::size_t room_bytes);
  // The undo of `action_id`, which the engine allows only for the latest
  // action applied. When that is not what the record holds as its latest,
  // the record no longer says what the document holds: it is given up.
  void undone(std::string_view action_id);
  // A page that came back applied the first `action_ids.size()` kept actions
  // again, under these new ids, and no more: what the document holds now.
  // False, and nothing changed, when there are not that many kept.
  bool restored(std::span<const std::string> action_ids);
  // The document was saved (or the session closed): nothing is unsaved.
  void clear();

  std::span<const KeptAction> kept() const { return kept_; }
  // Whether the kept actions are every action applied since the last save.
  bool complete() const { return !given_up_ && not_kept_ == 0; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<KeptAction> kept_;
  std::size_t bytes_ = 0;
  // Applied after the kept ones, and not kept: the record's tail.
  std::size_t not_kept_ = 0;
  bool given_up_ = false;
};

}  // namespace vrel::file_session
