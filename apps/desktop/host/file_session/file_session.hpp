#pragma once
// File sessions: the only way the page reaches document files. The five
// commands and their records; the safe save lives in safe_save.hpp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bridge_call.hpp"
#include "common/result.hpp"

namespace vrel::file_session {

struct FileSessionError {
  std::string code;
  std::string message;
};

struct FileSession {
  std::string session_id;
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

struct FileSessionConflictResult {
  bool conflict = false;
  std::string expected_fingerprint;
  std::string actual_fingerprint;
};

// The managed table of open documents: one mutex around a map from session id.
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
// Takes the whole call: its raw body and the headers x-vrel-session-id and
// x-vrel-base-fingerprint.
Result<FileSessionSaveResult, FileSessionError> file_session_save(FileSessionStore&, const CommandCall& call);
Result<void, FileSessionError> file_session_close(FileSessionStore&, const std::string& session_id);
Result<FileSessionConflictResult, FileSessionError> file_session_check_conflict(FileSessionStore&, const std::string& session_id);

}  // namespace vrel::file_session
