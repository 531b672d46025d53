// Placeholder until the file sessions are built: every command reports that
// the feature is not available yet.
#include "file_session/file_session.hpp"
#include "file_session/system_fonts.hpp"

namespace vrel::file_session {

// Empty because no operation here keeps anything. The header only declares the class, so
// make_shared needs this definition first.
class FileSessionStore {};
std::shared_ptr<FileSessionStore> make_file_session_store() { return std::make_shared<FileSessionStore>(); }

namespace {
// The one error that the session operations here share; being an ordinary FileSessionError, it
// reaches the page as code and message.
FileSessionError unavailable() { return {"not_available", "文件会话功能尚不可用。"}; }
}  // namespace

// No operation here yields a record, so the record forms are bare objects. Only the error's form
// carries data.
nlohmann::ordered_json to_json(const FileSession&) { return nlohmann::ordered_json::object(); }
nlohmann::ordered_json to_json(const FileSessionSaveResult&) { return nlohmann::ordered_json::object(); }
nlohmann::ordered_json to_json(const FileSessionConflictResult&) { return nlohmann::ordered_json::object(); }
nlohmann::ordered_json to_json(const FileSessionError& e) { return {{"code", e.code}, {"message", e.message}}; }
nlohmann::ordered_json to_json(const SystemFontFace&) { return nlohmann::ordered_json::object(); }

// The parameters stay unnamed because the answer does not depend on them; even close fails.
Result<FileSession, FileSessionError> file_session_open(FileSessionStore&, const std::string&) { return unexpected(unavailable()); }
Result<std::vector<std::uint8_t>, FileSessionError> file_session_read(FileSessionStore&, const std::string&) { return unexpected(unavailable()); }
Result<FileSessionSaveResult, FileSessionError> file_session_save(FileSessionStore&, const CommandCall&) { return unexpected(unavailable()); }
Result<void, FileSessionError> file_session_close(FileSessionStore&, const std::string&) { return unexpected(unavailable()); }
Result<FileSessionConflictResult, FileSessionError> file_session_check_conflict(FileSessionStore&, const std::string&) { return unexpected(unavailable()); }
// The return type has no room for an error, so an empty list is the answer.
std::vector<SystemFontFace> system_fonts_list() { return {}; }

}  // namespace vrel::file_session
