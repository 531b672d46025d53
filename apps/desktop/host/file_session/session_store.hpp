#pragma once
// The store behind FileSessionStore. Private to the folder (tests use it).
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "file_session/action_record.hpp"
#include "file_session/file_session.hpp"
#include "file_session/safe_save.hpp"

namespace vrel::file_session {

struct SessionEntry {
  // The path as realpath returned it, bytes unchanged; every file operation
  // of the session uses it.
  std::string canonical_path;
  FileSession record;
  // Set when the last save renamed its bytes into place but could not make
  // the rename durable: the record holds the new bytes' fingerprint, and the
  // page, told that its save failed, still holds this one as its base. A
  // retry from that base is accepted (and syncs again) until a save succeeds.
  std::optional<std::string> unsynced_base;
  // Counts up with every session opened: the order of the page's tabs.
  std::uint64_t opened = 0;
  // The confirmed actions applied since the document was last saved.
  ActionRecord actions;
};

class FileSessionStore {
 public:
  using Map = std::unordered_map<std::string, SessionEntry>;

  // Runs `work` on the map under the lock and returns its result. A `work`
  // that throws (an allocation failure while copying) leaves the map in a
  // state nobody vouches for: the store is then unusable for good and this
  // and every later call fail with session_store_unavailable.
  template <class Work>
  auto with_entries(Work&& work) -> Result<decltype(work(std::declval<Map&>())), FileSessionError> {
    using Value = decltype(work(std::declval<Map&>()));
    std::lock_guard lock(mutex_);
    if (unusable_) return unexpected(FileSessionError::session_store_unavailable());
    try {
      if constexpr (std::is_void_v<Value>) {
        work(entries_);
        return {};
      } else {
        return work(entries_);
      }
    } catch (...) {
      unusable_ = true;
      return unexpected(FileSessionError::session_store_unavailable());
    }
  }

 private:
  std::mutex mutex_;
  bool unusable_ = false;
  Map entries_;
};

// file_session_save with a fault seam for the safe save (tests only).
Result<FileSessionSaveResult, FileSessionError> file_session_save_with(FileSessionStore&,
                                                                       const FileSessionSaveRequest& request,
                                                                       const SafeSaveFaultHook* faults);

}  // namespace vrel::file_session
