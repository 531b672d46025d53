// The unsaved actions of each session, for a page that comes back after its
// web process ended (file_session/action_record.hpp).
#include <algorithm>
#include <utility>

#include "file_session/file_session.hpp"
#include "file_session/session_store.hpp"

namespace vrel::file_session {

// The map has no order of its own, so pointers to its entries are sorted by `opened`, which puts
// the session opened first at the front. The result is copied inside the callback because those
// pointers hold only while the store's lock does.
Result<std::vector<OpenSessionRecord>, FileSessionError> file_session_list(FileSessionStore& store) {
  return store.with_entries([](FileSessionStore::Map& map) {
    std::vector<const SessionEntry*> entries;
    entries.reserve(map.size());
    for (const auto& [id, entry] : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const SessionEntry* a, const SessionEntry* b) { return a->opened < b->opened; });
    std::vector<OpenSessionRecord> sessions;
    sessions.reserve(entries.size());
    for (const SessionEntry* entry : entries) {
      OpenSessionRecord out{entry->record, {}, entry->actions.complete()};
      for (const KeptAction& action : entry->actions.kept()) out.actions.push_back(action.text);
      sessions.push_back(std::move(out));
    }
    return sessions;
  });
}

// Checks sizes before the lock is taken, so a refused call leaves the store untouched. `record`
// may be absent, but one that is present must not be empty.
Result<void, FileSessionError> file_session_record_action(FileSessionStore& store, const std::string& session_id,
                                                          std::string action_id, std::optional<std::string> record) {
  if (action_id.empty() || action_id.size() > kMaxActionIdBytes ||
      (record && (record->empty() || record->size() > kMaxActionRecordBytes)))
    return unexpected(FileSessionError::invalid_action_record());
  auto found = store.with_entries([&](FileSessionStore::Map& map) {
    const auto it = map.find(session_id);
    if (it == map.end()) return false;
    // Summed afresh on each call, so there is no running total to keep in step when a session goes
    // away.
    std::size_t kept_elsewhere = 0;
    for (const auto& [id, entry] : map)
      if (id != session_id) kept_elsewhere += entry.actions.bytes();
    const std::size_t own = it->second.actions.bytes();
    // The bytes this session may still add: the smaller of what its own limit and the shared limit
    // leave. With limits of 50 and 100, 20 bytes here and 70 elsewhere, that is min(30, 10) = 10.
    // The inner min stops the unsigned subtraction from wrapping once the total passes the shared
    // limit; the first subtraction relies on `own` staying within the session's limit.
    const std::size_t room =
        std::min(kMaxKeptActionBytesPerSession - own, kMaxKeptActionBytes - std::min(kMaxKeptActionBytes, kept_elsewhere + own));
    if (record)
      it->second.actions.applied(std::move(action_id), std::move(*record), room);
    else
      it->second.actions.applied(std::move(action_id), {}, 0);
    return true;
  });
  // The outer result fails when the store is unusable; the bool inside it is false when the
  // session is not in the map.
  if (!found) return unexpected(found.error());
  if (!*found) return unexpected(FileSessionError::session_not_found());
  return {};
}

// Succeeds whenever the session exists, whatever undone() made of the id.
Result<void, FileSessionError> file_session_record_undo(FileSessionStore& store, const std::string& session_id,
                                                        const std::string& action_id) {
  if (action_id.empty() || action_id.size() > kMaxActionIdBytes) return unexpected(FileSessionError::invalid_action_record());
  auto found = store.with_entries([&](FileSessionStore::Map& map) {
    const auto it = map.find(session_id);
    if (it == map.end()) return false;
    it->second.actions.undone(action_id);
    return true;
  });
  if (!found) return unexpected(found.error());
  if (!*found) return unexpected(FileSessionError::session_not_found());
  return {};
}

// The list is checked whole before the lock, so one bad id refuses the call with nothing changed.
// An empty list passes these checks.
Result<void, FileSessionError> file_session_record_restored(FileSessionStore& store, const std::string& session_id,
                                                            const std::vector<std::string>& action_ids) {
  if (action_ids.size() > kMaxKeptActionsPerSession) return unexpected(FileSessionError::invalid_action_record());
  for (const std::string& id : action_ids)
    if (id.empty() || id.size() > kMaxActionIdBytes) return unexpected(FileSessionError::invalid_action_record());
  // Three outcomes share this value: nullopt for an unknown session, false when the record refuses
  // the ids, true when it takes them. The checks below must unwrap them in that order.
  auto found = store.with_entries([&](FileSessionStore::Map& map) -> std::optional<bool> {
    const auto it = map.find(session_id);
    if (it == map.end()) return std::nullopt;
    return it->second.actions.restored(action_ids);
  });
  if (!found) return unexpected(found.error());
  if (!*found) return unexpected(FileSessionError::session_not_found());
  if (!**found) return unexpected(FileSessionError::invalid_action_record());
  return {};
}

// Each kept text must be valid JSON, since parse throws on anything else. ordered_json keeps the
// keys in the order written here.
nlohmann::ordered_json to_json(const std::vector<OpenSessionRecord>& sessions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const OpenSessionRecord& entry : sessions) {
    nlohmann::ordered_json actions = nlohmann::ordered_json::array();
    // Kept as the page's JSON text, read back as it was written.
    for (const std::string& text : entry.actions) actions.push_back(nlohmann::ordered_json::parse(text));
    nlohmann::ordered_json item = {
        {"session", to_json(entry.session)}, {"actions", std::move(actions)}, {"actionsComplete", entry.actions_complete}};
    list.push_back(std::move(item));
  }
  return {{"sessions", std::move(list)}};
}

}  // namespace vrel::file_session
