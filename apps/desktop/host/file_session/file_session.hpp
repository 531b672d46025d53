#pragma once
// File sessions: the only way the page reaches document files. The session
// operations and their records, in plain values; the commands' entry points
// are in file_session_commands.hpp, the safe save in safe_save.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vrel::file_session {

// The error value of the file-session commands: a fixed ASCII code and the Chinese
// sentence the page shows.
struct FileSessionError {
  std::string code;
  std::string message;

  static FileSessionError unsupported_file_type();
  static FileSessionError not_a_file();
  static FileSessionError file_too_large_on_open();
  static FileSessionError content_too_large();
  static FileSessionError invalid_docx();
  // The same code for a document the user is opening: the save's text would
  // speak of saving. An OLE compound file is what an encrypted document is.
  static FileSessionError invalid_docx_on_open(bool compound_file);
  static FileSessionError session_store_unavailable();
  static FileSessionError session_not_found();
  static FileSessionError missing_header(std::string_view name);
  static FileSessionError invalid_header(std::string_view name);
  static FileSessionError raw_body_required();
  static FileSessionError stale_session();
  static FileSessionError external_change_on_read();
  static FileSessionError external_change_on_save();
  // "{action}失败：{error text}"
  static FileSessionError io_error(std::string_view action, std::string_view error_text);
  // An action's id or record that is empty or too large to be one.
  static FileSessionError invalid_action_record();
};

// Documents larger than this are neither hashed, returned nor written.
inline constexpr std::uint64_t kMaxDocumentBytes = 256ull << 20;

struct FileSession {
  std::string session_id;
  // The canonical path as text; bytes that are not UTF-8 become U+FFFD. The
  // store keeps the path's own bytes beside the record for file access.
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::string fingerprint;
  std::uint64_t modified_unix_ms = 0;
};

struct FileSessionSaveResult {
  std::string session_id;
  std::string path;
  std::uint64_t size = 0;
  std::string fingerprint;
  std::uint64_t modified_unix_ms = 0;
  bool unchanged = false;
};

// What a save carries: the session, the fingerprint the page's bytes were
// made from, and the bytes themselves (borrowed for the call).
struct FileSessionSaveRequest {
  std::string session_id;
  std::string base_fingerprint;
  std::span<const std::uint8_t> bytes;
};

struct FileSessionConflictResult {
  bool conflict = false;
  std::string expected_fingerprint;
  std::string actual_fingerprint;
};

// The managed table of open documents: one mutex around a map from session
// id, held only for map operations, never across file work.
class FileSessionStore;
std::shared_ptr<FileSessionStore> make_file_session_store();

// JSON forms, keys in the records' own order.
nlohmann::ordered_json to_json(const FileSession&);
nlohmann::ordered_json to_json(const FileSessionSaveResult&);
nlohmann::ordered_json to_json(const FileSessionConflictResult&);
// {code, message}
nlohmann::ordered_json to_json(const FileSessionError&);

// The commands. Each runs on the GTK main thread.
Result<FileSession, FileSessionError> file_session_open(FileSessionStore&, const std::string& path);
Result<std::vector<std::uint8_t>, FileSessionError> file_session_read(FileSessionStore&, const std::string& session_id);
Result<FileSessionSaveResult, FileSessionError> file_session_save(FileSessionStore&, const FileSessionSaveRequest& request);
Result<void, FileSessionError> file_session_close(FileSessionStore&, const std::string& session_id);
Result<FileSessionConflictResult, FileSessionError> file_session_check_conflict(FileSessionStore&, const std::string& session_id);

// A page that comes back after its web process ended asks for the documents
// it had open, in the order they were opened (its tabs' order), each with the
// confirmed actions applied to it since its last save; the commands below
// keep those (file_session/action_record.hpp). Window thread.
struct OpenSessionRecord {
  FileSession session;
  // The page's records of the kept actions, JSON text, oldest first.
  std::vector<std::string> actions;
  // False when they are not every action applied since the last save.
  bool actions_complete = true;
};
Result<std::vector<OpenSessionRecord>, FileSessionError> file_session_list(FileSessionStore&);
// `record` absent: the page applied the action but could not give its
// record (the record then says that it is not whole).
Result<void, FileSessionError> file_session_record_action(FileSessionStore&, const std::string& session_id,
                                                          std::string action_id, std::optional<std::string> record);
Result<void, FileSessionError> file_session_record_undo(FileSessionStore&, const std::string& session_id,
                                                        const std::string& action_id);
// The page that came back applied the session's first kept actions again,
// under these new ids (ActionRecord::restored); at most the kept count.
Result<void, FileSessionError> file_session_record_restored(FileSessionStore&, const std::string& session_id,
                                                            const std::vector<std::string>& action_ids);
// {sessions: [{session, actions, actionsComplete}]}; each action record as
// the page sent it.
nlohmann::ordered_json to_json(const std::vector<OpenSessionRecord>&);

}  // namespace vrel::file_session

namespace vrel {

// The record as a command's error reply: {code, message}.
nlohmann::json file_session_error_to_json(file_session::FileSessionError error);

}  // namespace vrel
