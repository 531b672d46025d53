/*
 * Opens, reads, saves and closes documents, keeping for each open one an entry in the store with
 * its path, its last known fingerprint and its unsaved actions. The fingerprint ties the steps
 * together: a read or save compares it with the file's content and refuses when another program
 * changed it. Entries are copied out under the store's lock, the slow file work runs without it,
 * and results are written back in a second locked step. Failures are returned as a
 * FileSessionError, a fixed code with a Chinese message, which the JSON functions pass on.
 */
#include "file_session/file_session.hpp"

#include <algorithm>

#include "common/random_id.hpp"
#include "common/text.hpp"
#include "file_session/document_rules.hpp"
#include "file_session/file_system.hpp"
#include "file_session/safe_save.hpp"
#include "file_session/session_store.hpp"

namespace vrel::file_session {

namespace {

constexpr std::uint64_t kLimitMiB = kMaxDocumentBytes >> 20;

FileSessionError make(std::string code, std::string message) { return {std::move(code), std::move(message)}; }

// Gives back a copy, so the caller can work on files without the lock; the copy does not follow
// later changes to the entry. The two checks differ: the outer one means the store could not be
// used, the inner one that no entry has this id.
Result<SessionEntry, FileSessionError> get_file_session(FileSessionStore& store, const std::string& session_id) {
  auto found = store.with_entries([&](FileSessionStore::Map& map) -> std::optional<SessionEntry> {
    const auto it = map.find(session_id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!found) return unexpected(found.error());
  if (!*found) return unexpected(FileSessionError::session_not_found());
  return std::move(**found);
}

}  // namespace

FileSessionError FileSessionError::unsupported_file_type() {
  return make("unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。");
}
FileSessionError FileSessionError::not_a_file() { return make("not_a_file", "选择的路径不是普通文件。"); }
// Shares its code with content_too_large and differs in the sentence alone, so a caller that tests
// for file_too_large catches both.
FileSessionError FileSessionError::file_too_large_on_open() {
  return make("file_too_large", "DOCX 文件超过 " + std::to_string(kLimitMiB) + " MiB 的安全上限。");
}
FileSessionError FileSessionError::content_too_large() {
  return make("file_too_large", "保存内容超过 " + std::to_string(kLimitMiB) + " MiB 的安全上限。");
}
FileSessionError FileSessionError::invalid_docx() { return make("invalid_docx", "保存内容不是有效的 DOCX/ZIP 数据。"); }
FileSessionError FileSessionError::invalid_docx_on_open(bool compound_file) {
  return make("invalid_docx", compound_file ? "文档已加密，Vrel Office 无法打开受密码保护的文档。"
                                            : "文件不是有效的 Word 文档（DOCX），无法打开。");
}
FileSessionError FileSessionError::session_store_unavailable() {
  return make("session_store_unavailable", "文件会话状态不可用。");
}
FileSessionError FileSessionError::session_not_found() {
  return make("session_not_found", "文件会话不存在或已经关闭。");
}
FileSessionError FileSessionError::missing_header(std::string_view name) {
  return make("missing_header", "缺少请求头 " + std::string(name) + "。");
}
FileSessionError FileSessionError::invalid_header(std::string_view name) {
  return make("invalid_header", "请求头 " + std::string(name) + " 无效。");
}
FileSessionError FileSessionError::raw_body_required() {
  return make("raw_body_required", "保存 DOCX 必须使用二进制请求体。");
}
FileSessionError FileSessionError::stale_session() {
  return make("stale_session", "当前页面持有的文件版本已经过期，请重新打开文档。");
}
FileSessionError FileSessionError::external_change_on_read() {
  return make("external_file_change", "文件在打开后已被其他程序修改，请重新打开文档。");
}
FileSessionError FileSessionError::external_change_on_save() {
  return make("external_file_change", "文件已被其他程序修改，Vrel Office 未覆盖外部更改。");
}
FileSessionError FileSessionError::io_error(std::string_view action, std::string_view error_text) {
  return make("io_error", std::string(action) + "失败：" + std::string(error_text));
}

FileSessionError FileSessionError::invalid_action_record() {
  return make("invalid_action_record", "文档修改记录无效，未能记下这次修改。");
}

std::shared_ptr<FileSessionStore> make_file_session_store() { return std::make_shared<FileSessionStore>(); }

nlohmann::ordered_json to_json(const FileSession& s) {
  return {{"sessionId", s.session_id}, {"path", s.path},          {"name", s.name},
          {"size", s.size},            {"fingerprint", s.fingerprint}, {"modifiedUnixMs", s.modified_unix_ms}};
}

nlohmann::ordered_json to_json(const FileSessionSaveResult& r) {
  return {{"sessionId", r.session_id},   {"path", r.path},
          {"size", r.size},              {"fingerprint", r.fingerprint},
          {"modifiedUnixMs", r.modified_unix_ms}, {"unchanged", r.unchanged}};
}

nlohmann::ordered_json to_json(const FileSessionConflictResult& r) {
  return {{"conflict", r.conflict},
          {"expectedFingerprint", r.expected_fingerprint},
          {"actualFingerprint", r.actual_fingerprint}};
}

nlohmann::ordered_json to_json(const FileSessionError& e) {
  // Error replies list their members sorted by name; code < message.
  return {{"code", e.code}, {"message", e.message}};
}

// Checks go from cheap to costly, and the file is hashed only when it has no session yet. Opening
// a path that is already open returns the stored record as it is, without looking at the content
// again; a change made since then shows up at the next read or save.
Result<FileSession, FileSessionError> file_session_open(FileSessionStore& store, const std::string& path) {
  // The system stops a path at its first NUL, the extension test would not:
  // "notes.txt\0.docx" would open notes.txt.
  if (path.find('\0') != std::string::npos) return unexpected(FileSessionError::unsupported_file_type());
  if (!has_docx_extension(path)) return unexpected(FileSessionError::unsupported_file_type());

  auto canonical = canonical_path(path);
  if (!canonical) return unexpected(FileSessionError::io_error("解析文件路径", canonical.error().text()));

  auto metadata = file_metadata(*canonical);
  if (!metadata) return unexpected(FileSessionError::io_error("读取文件信息", metadata.error().text()));
  if (!S_ISREG(metadata->st_mode)) return unexpected(FileSessionError::not_a_file());
  if (static_cast<std::uint64_t>(metadata->st_size) > kMaxDocumentBytes)
    return unexpected(FileSessionError::file_too_large_on_open());
  // What a save of this document left when it was killed goes now, not only
  // at its next save: a document that is only read would keep it for ever.
  remove_leftover_temporary_files(*canonical);

  // A file that is open already keeps its session, record and all.
  auto existing = store.with_entries([&](FileSessionStore::Map& map) -> std::optional<FileSession> {
    // The map is keyed by session id, so finding a path means going through the entries. The
    // resolved path is compared, not the text the caller passed.
    for (const auto& [id, entry] : map)
      if (entry.canonical_path == *canonical) return entry.record;
    return std::nullopt;
  });
  if (!existing) return unexpected(existing.error());
  if (*existing) return std::move(**existing);

  auto recorded = file_metadata(*canonical);
  if (!recorded) return unexpected(FileSessionError::io_error("读取文件信息", recorded.error().text()));

  auto fingerprint = fingerprint_file(*canonical);
  if (!fingerprint) return unexpected(fingerprint.error());

  FileSession record;
  record.session_id = random_uuid_v4();
  // The record goes out as JSON, which must be valid UTF-8, so its path and name are repaired. The
  // entry keeps the path unrepaired, as repaired text might no longer name the file.
  record.path = text::repair_utf8(*canonical);
  const std::string name = final_component(*canonical);
  record.name = name.empty() ? std::string("未命名文档.docx") : text::repair_utf8(name);
  record.size = static_cast<std::uint64_t>(recorded->st_size);
  record.fingerprint = std::move(*fingerprint);
  record.modified_unix_ms = unix_millis(recorded->st_mtim);

  auto inserted = store.with_entries([&](FileSessionStore::Map& map) {
    SessionEntry entry{*canonical, record, std::nullopt};
    // One more than the highest number in use puts the new session last: with 0, 1, 3 and 4 open
    // it gets 5. The gap a closed session leaves in the middle is not filled, so the order holds.
    for (const auto& [id, other] : map) entry.opened = std::max(entry.opened, other.opened + 1);
    map.insert_or_assign(record.session_id, std::move(entry));
  });
  if (!inserted) return unexpected(inserted.error());
  return record;
}

Result<std::vector<std::uint8_t>, FileSessionError> file_session_read(FileSessionStore& store,
                                                                      const std::string& session_id) {
  auto entry = get_file_session(store, session_id);
  if (!entry) return unexpected(entry.error());
  auto bytes = read_document(entry->canonical_path);
  if (!bytes) return unexpected(bytes.error());
  if (auto valid = validate_docx_bytes_for_open(*bytes); !valid) return unexpected(valid.error());
  // Hashes the very bytes that are returned, so no change to the file can slip in between the
  // check and the data. Content that is no DOCX at all is reported as such first, even when an
  // outside change made it so.
  if (fingerprint_bytes(*bytes) != entry->record.fingerprint)
    return unexpected(FileSessionError::external_change_on_read());
  return std::move(*bytes);
}

Result<FileSessionSaveResult, FileSessionError> file_session_save(FileSessionStore& store,
                                                                 const FileSessionSaveRequest& request) {
  return file_session_save_with(store, request, nullptr);
}

// The order of the checks sets the answer: body format, session, base fingerprint, then the file
// on disk. Only when all of them pass does the save either find the content already there or write
// it.
Result<FileSessionSaveResult, FileSessionError> file_session_save_with(FileSessionStore& store,
                                                                       const FileSessionSaveRequest& request,
                                                                       const SafeSaveFaultHook* faults) {
  const std::string& session_id = request.session_id;
  const std::string& base_fingerprint = request.base_fingerprint;
  const std::span<const std::uint8_t> body = request.bytes;
  if (auto valid = validate_docx_bytes(body); !valid) return unexpected(valid.error());

  auto entry = get_file_session(store, session_id);
  if (!entry) return unexpected(entry.error());
  // After a save whose directory sync failed, the page still holds the old fingerprint, because it
  // got an error and not the new one. With old A and new B, the record says B while the page says
  // A; both are accepted until a save goes through.
  const bool from_unsynced_base = entry->unsynced_base && base_fingerprint == *entry->unsynced_base;
  if (base_fingerprint != entry->record.fingerprint && !from_unsynced_base)
    return unexpected(FileSessionError::stale_session());

  // Before comparing with the body: a file changed on disk is reported even
  // when the body happens to equal its new content.
  auto on_disk = fingerprint_file_with_identity(entry->canonical_path);
  if (!on_disk) return unexpected(on_disk.error());
  if (on_disk->fingerprint != entry->record.fingerprint)
    return unexpected(FileSessionError::external_change_on_save());

  const std::string body_fingerprint = fingerprint_bytes(body);
  if (body_fingerprint == on_disk->fingerprint) {
    if (entry->unsynced_base) {
      // The bytes are in place from a save whose rename was not yet durable:
      // finish that save instead of calling it done.
      if (auto synced = sync_parent_directory(entry->canonical_path); !synced)
        return unexpected(FileSessionError::io_error("替换 DOCX", synced.error().text()));
    }
    // The page's document is the file's: nothing it changed is unsaved.
    auto settled = store.with_entries([&](FileSessionStore::Map& map) {
      // Looked up afresh: the entry above is a copy, and the lock was free since, so the session
      // may be closed by now.
      if (auto it = map.find(session_id); it != map.end()) {
        it->second.unsynced_base.reset();
        it->second.actions.clear();
      }
    });
    if (!settled) return unexpected(settled.error());
    return FileSessionSaveResult{session_id, entry->record.path, entry->record.size, body_fingerprint,
                                 entry->record.modified_unix_ms, true};
  }

  // The version just checked is the one the rename may replace; another
  // program's write since then fails the save instead of being lost.
  auto written = save_file_atomically(entry->canonical_path, body, faults, on_disk->identity);
  // A failed directory sync comes after the rename: the file holds the body,
  // so the session must vouch for the body, or every later save would be
  // refused as an outside change. The failure is still the answer.
  const bool bytes_in_place = written || written.error().stage == SafeSaveStage::sync_directory;
  // Failures at the earlier stages leave the entry and its actions as they were, so the page can
  // try again with the same base.
  if (!bytes_in_place) return unexpected(to_file_session_error(written.error()));

  auto metadata = file_metadata(entry->canonical_path);
  if (!metadata) return unexpected(FileSessionError::io_error("读取保存结果", metadata.error().text()));

  // The actions applied before the save are in the file now: none is kept.
  SessionEntry updated{entry->canonical_path, entry->record, std::nullopt};
  // The whole entry is replaced below, so its place in the list has to be carried over by hand.
  updated.opened = entry->opened;
  updated.record.session_id = session_id;
  updated.record.size = static_cast<std::uint64_t>(metadata->st_size);
  updated.record.modified_unix_ms = unix_millis(metadata->st_mtim);
  updated.record.fingerprint = body_fingerprint;
  // Remembers the base for the retry: with it set, the next save of the same bytes syncs the
  // directory before it reports success.
  if (!written) updated.unsynced_base = base_fingerprint;

  FileSessionSaveResult result{updated.record.session_id, updated.record.path,
                               updated.record.size,       updated.record.fingerprint,
                               updated.record.modified_unix_ms, false};
  auto replaced = store.with_entries(
      [&](FileSessionStore::Map& map) { map.insert_or_assign(session_id, std::move(updated)); });
  if (!replaced) return unexpected(replaced.error());
  // Answered only after the store holds the new fingerprint; returning earlier would leave the
  // record on the old one while the file has the new bytes.
  if (!written) return unexpected(to_file_session_error(written.error()));
  return result;
}

// Erasing an id that is not there does nothing, so closing a session twice is no error. The kept
// actions go with the entry.
Result<void, FileSessionError> file_session_close(FileSessionStore& store, const std::string& session_id) {
  return store.with_entries([&](FileSessionStore::Map& map) { map.erase(session_id); });
}

// Reports and changes nothing: neither the recorded fingerprint nor the actions move, so a
// conflict is reported again for as long as the file and the session stay as they are.
Result<FileSessionConflictResult, FileSessionError> file_session_check_conflict(FileSessionStore& store,
                                                                                const std::string& session_id) {
  auto entry = get_file_session(store, session_id);
  if (!entry) return unexpected(entry.error());
  auto actual = fingerprint_file(entry->canonical_path);
  if (!actual) return unexpected(actual.error());
  return FileSessionConflictResult{*actual != entry->record.fingerprint, entry->record.fingerprint, *actual};
}

}  // namespace vrel::file_session

namespace vrel {

// This JSON type sorts its members by name, which puts code before message, the same order as in
// the ordered version above.
nlohmann::json file_session_error_to_json(file_session::FileSessionError error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  return value;
}

}  // namespace vrel
